/*
 * Sender of the serial loader's text lines: writes the request line in one
 * send-only transfer, then reads the answer one byte per receive-only
 * transfer until the line feed.
 */
#ifndef COSAPI_BASEAPIEX_SERIALQWD_H
#define COSAPI_BASEAPIEX_SERIALQWD_H

#include "senders/BaseAPIEx_Framed.h"
#include "protocol/CmdProtocal_SerialQWD.h"

class BaseAPIEx_SerialQWD : public BaseAPIEx_Framed<CmdProtocal_SerialQWD> {
public:
    ~BaseAPIEx_SerialQWD() override;

    /* sendOutput, then sendInput when the write succeeded. */
    uint32_t sendCommand(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt, CmdControlParam *control,
                         ProtocalParam *param, CmdSet *request, CmdSet *response);
    uint32_t sendOutput(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt, CmdControlParam *control,
                        ProtocalParam *param, CmdSet *request);
    /* A line of 102400 bytes without a line feed is RECEIVE_DATA_INVALID. */
    uint32_t sendInput(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt, CmdControlParam *control,
                       ProtocalParam *param, CmdSet *response);
};

#endif
