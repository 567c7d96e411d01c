/*
 * Sender of the fingerprint module behind USB mass storage: every command
 * is a write exchange (command block and module frame as data-out) followed
 * by a read exchange (command block, answer as data-in).
 *
 * On the bulk-only transport both exchanges of a command run under the
 * hold of the device's record, so that no other connection's command comes
 * between them. A command whose write went out while its read exchange was
 * not made or was cut (by the call bound, or by a time-out) leaves the
 * module holding its answer: that is kept on the device's record, and the
 * next module command of any connection first fetches and drops it, within
 * its own bound (a module that has nothing left fails that read, which does
 * not fail the command); what cannot be fetched in time stays for the next.
 *
 * A module that fails the read exchange of a command has no answer to hand
 * (it lost it, or has none yet): the command answers DEV_TIMEOUT, as one
 * whose module does not answer in time on the other roads, never a refusal.
 * A failed write exchange is the module's refusal of the command.
 */
#ifndef COSAPI_BASEAPIEX_BHOLMMODULE_H
#define COSAPI_BASEAPIEX_BHOLMMODULE_H

#include "senders/BaseAPIEx_Framed.h"
#include "protocol/CmdProtocal_BHolmModule.h"

/* Bytes read for an answer unless the caller asks for another count. */
#define BHOLM_DEFAULT_ANSWER_LENGTH 1000u

class BHolmOwedAnswer;

class BaseAPIEx_BHolmModule : public BaseAPIEx_Framed<CmdProtocal_BHolmModule> {
public:
    ~BaseAPIEx_BHolmModule() override;

    /* The answer an earlier command left (above), then the write exchange,
     * then the read exchange when the write succeeded. param: a
     * ProtocalParam_BHolmModule or null (defaults); it is never changed. A
     * missing request or response is ARGUMENTBAD before anything is sent. */
    uint32_t sendCommand(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt, CmdControlParam *control,
                         ProtocalParam *param, CmdSet *request, CmdSet *response);
    /* A command written alone, whose answer is not read (the switch to the
     * loader): the answer an earlier command left, then the write exchange. */
    uint32_t sendOutput(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt, CmdControlParam *control,
                        ProtocalParam *param, CmdSet *request);
    /* A read exchange alone: it takes what the module holds. An explicit
     * answer length above the 102400-byte receive buffer is ARGUMENTBAD. */
    uint32_t sendInput(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt, CmdControlParam *control,
                       ProtocalParam *param, CmdSet *response);

    CmdCryptParam cryptParam;
    CmdCryptParam *sessionCrypt = nullptr;

private:
    /* The write exchange of request (when given), then, when it succeeded,
     * the read exchange into response (when given). */
    uint32_t exchanges(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt, ProtocalParam *param,
                       CmdSet *request, CmdSet *response);
    /* The read exchange and the unwrap; owed (the device's, or null off the
     * bulk-only transport) is settled once the read ended with a status. A
     * read the module failed (it held no answer) is DEV_TIMEOUT: no answer
     * of the device was had. */
    uint32_t readExchange(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt, ProtocalParam *param,
                          CmdSet *response, BHolmOwedAnswer *owed);
    /* The answer an earlier command left with the module, read and dropped;
     * under the record's hold. */
    uint32_t fetchOwedAnswer(BHolmOwedAnswer &owed, void *devHandle, _deviceContext *ctx);
};

#endif
