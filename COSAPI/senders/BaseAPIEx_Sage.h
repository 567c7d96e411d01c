/*
 * Sender of the disks built on the Sage controller: the safe-disk sender's
 * design with the Sage framer, the Sage channel key, and polling: while
 * polling is on, a read whose answer is still pending is repeated at once
 * until the disk answers or 15000 ms have passed.
 */
#ifndef COSAPI_BASEAPIEX_SAGE_H
#define COSAPI_BASEAPIEX_SAGE_H

#include "senders/BaseAPIEx_Framed.h"
#include "protocol/CmdProtocal_Sage.h"

/* A data-in command asks for one block unless the record says otherwise. */
#define SAGE_DEFAULT_ANSWER_LENGTH 512u
/* How long a pending answer is polled for. */
#define SAGE_POLL_LIMIT_MS 15000

class BaseAPIEx_Sage : public BaseAPIEx_Framed<CmdProtocal_Sage> {
public:
    BaseAPIEx_Sage();
    ~BaseAPIEx_Sage() override;

    uint32_t sendOutput(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt, CmdControlParam *control,
                        ProtocalParam_Sage *param, CmdSet *request);
    /* answerLength above the 102400-byte receive buffer is ARGUMENTBAD. */
    uint32_t sendInputCore(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt, CmdControlParam *control,
                           ProtocalParam_Sage *param, CmdSet *response, uint8_t *answer, uint64_t *answerLen);
    /* Polls while control is null or its pollWhileBusy is set; DEV_TIMEOUT
     * after the limit. */
    uint32_t sendInput(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt, CmdControlParam *control,
                       ProtocalParam_Sage *param, CmdSet *response);
    uint32_t sendCommand(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt, CmdControlParam *control,
                         ProtocalParam_Sage *param, CmdSet *request, CmdSet *response);

    /* The vendor buffer command blocks (the safe disk's). */
    static const uint8_t (&m_thirdPartyWrite)[16];
    static const uint8_t (&m_thirdPartyRead)[16];

    CmdCryptParam cryptParam;

    /* Millisecond clock of the polling loop (a monotonic clock); a test may
     * put a clock of its own here. */
    int64_t (*tickCount)(void);
};

/* The Sage disks' channel key (AES-256, the 32 characters are the key
 * bytes). It is what the disks speak; it is never logged. */
extern const char kSageChannelKey[33];

#endif
