/*
 * Sender of the WBF family: the framed command and its answer move in one
 * transport exchange (vendor bulk or HID), the caller's transfer block
 * passed through unchanged.
 */
#ifndef COSAPI_BASEAPIEX_WBFKEY_H
#define COSAPI_BASEAPIEX_WBFKEY_H

#include "senders/BaseAPIEx_OneExchange.h"
#include "protocol/CmdProtocal_WBFKey.h"

class BaseAPIEx_WBFKey : public BaseAPIEx_OneExchange<CmdProtocal_WBFKey> {
public:
    ~BaseAPIEx_WBFKey() override;

    COSFeature_FPModule *feature = nullptr; /* the module's feature record; not owned, never read here */
};

#endif
