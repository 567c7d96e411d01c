/*
 * Sender of the fingerprint modules on a serial line. It writes one frame,
 * then reads the answer frame in three reads: the sync bytes, the rest of
 * the header, and the payload with its CRC. The overload with a parser
 * repeats an exchange whose answer did not decrypt (up to 3 times) or that
 * the module asks to be sent again (confirmation code 0xFF, up to 10 times).
 *
 * What an exchange leaves on the line, and the rule each exchange keeps with
 * it (the owed answer of a cut exchange awaited and dropped, a dirty line
 * read until it falls quiet, before each command; the port's record shared
 * by every connection and by the loader's text-line sender), are
 * SerialLine's (SerialLine.h); an answer owed here is a whole frame. When an
 * answer does not start with the sync bytes, they are looked for in the
 * bytes that follow, within the time the read of the sync bytes was given,
 * so that one stray byte costs no command.
 *
 * A call bound that the caller opened (COSAPI_BeginCallBound) covers all of
 * a call's exchanges and repeats: once it has passed, no command is written
 * and the call answers DEV_TIMEOUT. An answer that comes later than it is
 * awaited reaches the next exchanges: taken for their answers, it would
 * answer the wrong command. One in the channel is known for what it is when
 * the exchange that meets it is plain (a new connection's first ones are),
 * and is dropped.
 */
#ifndef COSAPI_BASEAPIEX_SERIALFPMODULE_H
#define COSAPI_BASEAPIEX_SERIALFPMODULE_H

#include "senders/BaseAPIEx_Framed.h"
#include "protocol/CmdProtocal_SerialFPModule.h"
#include "protocol/RecvParser_SModule.h"
#include "senders/SerialLine.h"

class BaseAPIEx_SerialFPModule : public BaseAPIEx_Framed<CmdProtocal_SerialFPModule> {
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
    /* The line's budgets (SerialLine.h), by the names the module sender
     * has always given them. */
    static constexpr uint64_t kDiscardWaitMs = SerialLine::kDiscardWaitMs;
    static constexpr uint64_t kMaxSkippedBytes = SerialLine::kMaxSkippedBytes;
    static constexpr int64_t kDefaultSyncBudgetMs = SerialLine::kDefaultSyncBudgetMs;
    static constexpr uint64_t kLookMs = SerialLine::kLookMs;
    static constexpr int64_t kHandOverMs = SerialLine::kHandOverMs;

    CmdCryptParam cryptParam;
    CmdCryptParam *sessionCrypt;
    COSFeature_FPModule *feature;

    /* What the line owes when the connection's line has no port record (a
     * line behind another transport, a port whose node could not be
     * examined): then it stays the connection's. */
    SerialLineDebt ownLine;

private:
    /* Reads one whole answer frame with the module framer: how an owed frame
     * is read, whichever sender settles it (a SerialAnswerReader). */
    static uint32_t readOwedFrame(void *devHandle, const _deviceContext *ctx, uint8_t *frame, bool *skipped,
                                  bool *begun);
    /* The body of sendInput. */
    uint32_t readAnswer(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt, ProtocalParam *param,
                        CmdSet *response, const SerialLine &line);
    /* Reads the syncLen sync bytes into window, skipping bytes before them
     * within the read's budget and one look past it (*skipped set when it
     * did): the first read's failure when nothing came, RECEIVE_DATA_INVALID
     * when bytes came but not the sync bytes. */
    static uint32_t readSyncBytes(CmdProtocal *framer, void *devHandle, const _deviceContext *context, uint8_t *window,
                                  uint64_t syncLen, bool *skipped);
    /* The three reads of one answer frame into frame (the receive buffer),
     * with framer's sync bytes; *begun set once its sync bytes came. */
    static uint32_t readFrame(CmdProtocal *framer, void *devHandle, const _deviceContext *ctx, uint8_t *frame,
                              bool *skipped, bool *begun);
};

#endif
