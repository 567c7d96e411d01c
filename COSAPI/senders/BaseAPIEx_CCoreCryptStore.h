/*
 * Sender of the block-encrypting TF-card disk: one transport call with no
 * request and no answer bytes, steered only by the caller's transfer block
 * (sub-operation and its parameter block).
 */
#ifndef COSAPI_BASEAPIEX_CCORECRYPTSTORE_H
#define COSAPI_BASEAPIEX_CCORECRYPTSTORE_H

#include "senders/BaseAPIEx_OneExchange.h"
#include "protocol/CmdProtocal_CCoreCryptStore.h"

class BaseAPIEx_CCoreCryptStore : public BaseAPIEx_OneCall<CmdProtocal_CCoreCryptStore> {
public:
    ~BaseAPIEx_CCoreCryptStore() override;

    /* The command sets, crypt, control and param are not used. */
    uint32_t sendCommand(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt, CmdControlParam *control,
                         ProtocalParam *param, CmdSet *request, CmdSet *response);
};

#endif
