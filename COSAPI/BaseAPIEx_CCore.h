/*
 * Sender of the TF-card security module: one transport exchange per
 * command, the caller's transfer block passed through unchanged.
 *
 * The two roads of this pass-through sender are shared by the other
 * senders: sendFramed() (wrap into a fresh buffer, one DeviceIo_SendCmd_Ex)
 * by every sender, exchange() (sendFramed, then unwrap) by those that move
 * a command in a single transport call.
 */
#ifndef COSAPI_BASEAPIEX_CCORE_H
#define COSAPI_BASEAPIEX_CCORE_H

#include "BaseAPIEx.h"
#include "CmdProtocal_CCore.h"

class BaseAPIEx_CCore : public BaseAPIEx {
public:
    BaseAPIEx_CCore();
    ~BaseAPIEx_CCore() override;

    uint32_t sendCommand(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt, CmdControlParam *control,
                         ProtocalParam *param, CmdSet *request, CmdSet *response);
    /* NOT_SUPPORTED: the exchange is one transport call. */
    uint32_t sendOutput(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt, CmdControlParam *control,
                        ProtocalParam *param, CmdSet *request);
    uint32_t sendInput(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt, CmdControlParam *control,
                       ProtocalParam *param, CmdSet *response);

    /* Wraps request with framer into a 102400-byte buffer, sends it with ctx
     * in one exchange that receives up to 102400 bytes, and unwraps the
     * bytes received into response. A null framer is ARGUMENTBAD; a
     * received count beyond the buffer is RECEIVE_DATA_INVALID. */
    static uint32_t exchange(CmdProtocal *framer, void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt,
                             ProtocalParam *param, CmdSet *request, CmdSet *response);

    /* Wraps set with framer into a 102400-byte buffer and sends it with the
     * transfer block as given; the transport receives into answer with the
     * capacity in *answerLen and reports the count there. A null framer is
     * ARGUMENTBAD; a count beyond the capacity is RECEIVE_DATA_INVALID;
     * transport codes are converted. */
    static uint32_t sendFramed(CmdProtocal *framer, void *devHandle, _deviceContext *block, CmdCryptParam *crypt,
                               ProtocalParam *param, CmdSet *set, uint8_t *answer, uint64_t *answerLen);

    CmdProtocal_CCore *protocal;
    CmdCryptParam *sessionCrypt;
    CmdCryptParam cryptParam;
};

#endif
