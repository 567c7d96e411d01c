/*
 * Sender of the fingerprint modules on a serial line. It writes one frame,
 * then reads the answer frame in three reads: the sync bytes, the rest of
 * the header, and the payload with its CRC. The overload with a parser
 * repeats an exchange whose answer did not decrypt (up to 3 times) or that
 * the module asks to be sent again (confirmation code 0xFF, up to 10 times).
 *
 * A serial line keeps what nobody read: a late answer, the rest of a broken
 * one, noise. Before a command is written, whatever waits on the line is
 * discarded; and when an answer does not start with the sync bytes, they are
 * looked for in the bytes that follow, within the time the read of the sync
 * bytes was given, so that one stray byte costs no command.
 */
#ifndef COSAPI_BASEAPIEX_SERIALFPMODULE_H
#define COSAPI_BASEAPIEX_SERIALFPMODULE_H

#include "senders/BaseAPIEx.h"
#include "protocol/CmdProtocal_SerialFPModule.h"
#include "protocol/RecvParser_SModule.h"

class BaseAPIEx_SerialFPModule : public BaseAPIEx {
public:
    BaseAPIEx_SerialFPModule();
    ~BaseAPIEx_SerialFPModule() override;

    uint32_t sendCommand(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt, CmdControlParam *control,
                         ProtocalParam *param, CmdSet *request, CmdSet *response);
    uint32_t sendCommand(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt, CmdControlParam *control,
                         ProtocalParam *param, CmdSet *request, CmdSet *response, RecvParser_SModule *parser);
    uint32_t sendOutput(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt, CmdControlParam *control,
                        ProtocalParam *param, CmdSet *request);
    uint32_t sendInput(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt, CmdControlParam *control,
                       ProtocalParam *param, CmdSet *response);

    static const unsigned kMaxCryptoRepeats = 3;
    static const unsigned kMaxResendRepeats = 10;
    /* How long the discarding read waits for a byte before the line counts
     * as empty, and how many bytes it (or the search for the sync bytes)
     * takes at most in one go: a line that never falls quiet cannot hold a
     * command up for ever. */
    static constexpr uint64_t kDiscardWaitMs = 2;
    static constexpr uint64_t kMaxSkippedBytes = 102400;
    /* Budget of the search for the sync bytes when the caller set no
     * time-out: what the serial transport gives a short read. */
    static constexpr int64_t kDefaultSyncBudgetMs = 5000;

    /* Reads and drops what waits on the line (bounded by kMaxSkippedBytes). */
    static void discardInput(void *devHandle, const _deviceContext *ctx);

    CmdProtocal_SerialFPModule *protocal;
    CmdCryptParam cryptParam;
    CmdCryptParam *sessionCrypt;
    COSFeature_FPModule *feature;

private:
    /* Reads the syncLen sync bytes into window, skipping bytes before them
     * within the read's budget: the first read's failure when nothing came,
     * RECEIVE_DATA_INVALID when bytes came but not the sync bytes. */
    uint32_t readSyncBytes(void *devHandle, const _deviceContext *context, uint8_t *window, uint64_t syncLen);
};

#endif
