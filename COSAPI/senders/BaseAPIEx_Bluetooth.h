/*
 * Sender of the Bluetooth keyboard: one transport exchange per command,
 * the caller's transfer block passed through unchanged.
 */
#ifndef COSAPI_BASEAPIEX_BLUETOOTH_H
#define COSAPI_BASEAPIEX_BLUETOOTH_H

#include "senders/BaseAPIEx_OneExchange.h"
#include "protocol/CmdProtocal_Bluetooth.h"

class BaseAPIEx_Bluetooth : public BaseAPIEx_OneExchange<CmdProtocal_Bluetooth> {
public:
    ~BaseAPIEx_Bluetooth() override;
};

#endif
