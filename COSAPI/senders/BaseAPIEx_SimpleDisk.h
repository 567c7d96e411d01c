/*
 * Sender of RUV commands: sendOutput sends one data-out command, sendInput
 * one data-in command composed into the response set and hands the raw
 * answer to it. No key, no polling, no retry.
 */
#ifndef COSAPI_BASEAPIEX_SIMPLEDISK_H
#define COSAPI_BASEAPIEX_SIMPLEDISK_H

#include "senders/BaseAPIEx_Framed.h"
#include "protocol/CmdProtocal_SimpleDisk.h"

class BaseAPIEx_SimpleDisk : public BaseAPIEx_Framed<CmdProtocal_SimpleDisk> {
public:
    ~BaseAPIEx_SimpleDisk() override;

    uint32_t sendOutput(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt, CmdControlParam *control,
                        ProtocalParam_SimpleDisk *param, CmdSet *request);
    /* Asks the disk for param->answerLength bytes; more than the 102400-byte
     * receive buffer is ARGUMENTBAD. */
    uint32_t sendInput(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt, CmdControlParam *control,
                       ProtocalParam_SimpleDisk *param, CmdSet *response);
    /* NOT_SUPPORTED: callers use the two halves. */
    uint32_t sendCommand(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt, CmdControlParam *control,
                         ProtocalParam_SimpleDisk *param, CmdSet *request, CmdSet *response);
};

#endif
