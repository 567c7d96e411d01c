/*
 * Sender of the serial loader's text lines: writes the request line in one
 * send-only transfer, then reads the answer one byte per receive-only
 * transfer until the line feed.
 *
 * It keeps the serial line's rule (SerialLine.h) as the module sender does,
 * on the same port record: before a line is written, the answer that a cut
 * exchange of any connection left owed on the port (a whole text line, or a
 * whole frame of the module sender) is awaited and dropped and the line
 * cleared, so that no line's status is read from another line's answer. An
 * answer owed here is a whole line, up to its line feed.
 */
#ifndef COSAPI_BASEAPIEX_SERIALQWD_H
#define COSAPI_BASEAPIEX_SERIALQWD_H

#include "senders/BaseAPIEx_Framed.h"
#include "protocol/CmdProtocal_SerialQWD.h"
#include "senders/SerialLine.h"

class BaseAPIEx_SerialQWD : public BaseAPIEx_Framed<CmdProtocal_SerialQWD> {
public:
    ~BaseAPIEx_SerialQWD() override;

    /* sendOutput, then sendInput when the write succeeded, as one exchange
     * on the port. */
    uint32_t sendCommand(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt, CmdControlParam *control,
                         ProtocalParam *param, CmdSet *request, CmdSet *response);
    uint32_t sendOutput(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt, CmdControlParam *control,
                        ProtocalParam *param, CmdSet *request);
    /* A line of 102400 bytes without a line feed is RECEIVE_DATA_INVALID. */
    uint32_t sendInput(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt, CmdControlParam *control,
                       ProtocalParam *param, CmdSet *response);

    /* What the line owes when the connection's line has no port record (a
     * line behind another transport, a port whose node could not be
     * examined): then it stays the connection's. */
    SerialLineDebt ownLine;

private:
    /* The body of sendInput. */
    uint32_t readAnswer(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt, ProtocalParam *param,
                        CmdSet *response, const SerialLine &line);
    /* Reads one line into line (the receive buffer), up to and with its line
     * feed: its length in *count, *begun set once its first byte came. */
    static uint32_t readLine(void *devHandle, const _deviceContext *ctx, uint8_t *line, uint64_t *count, bool *begun);
    /* readLine as an owed line is read, whichever sender settles it (a
     * SerialAnswerReader). */
    static uint32_t readOwedLine(void *devHandle, const _deviceContext *ctx, uint8_t *line, bool *skipped, bool *begun);
};

#endif
