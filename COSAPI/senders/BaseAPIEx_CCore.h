/*
 * Sender of the TF-card security module: one transport exchange per
 * command (BaseAPIEx::exchange), the caller's transfer block passed through
 * unchanged.
 */
#ifndef COSAPI_BASEAPIEX_CCORE_H
#define COSAPI_BASEAPIEX_CCORE_H

#include "senders/BaseAPIEx_OneExchange.h"
#include "protocol/CmdProtocal_CCore.h"

class BaseAPIEx_CCore : public BaseAPIEx_OneExchange<CmdProtocal_CCore> {
public:
    ~BaseAPIEx_CCore() override;
};

#endif
