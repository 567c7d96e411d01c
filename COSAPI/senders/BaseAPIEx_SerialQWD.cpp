/*
 * Sends the serial loader's text lines and reads each answer one byte at a time until the line
 * end. Every public call runs its body through SerialLine::run with ownLine, which passes the
 * SerialLine to a lambda. In it, writeCommand writes the request and readAnswer reads the reply.
 * readAnswer then reports the outcome to line.answerRead, passing readOwedLine as the way an owed
 * answer is read later.
 */
#include "senders/BaseAPIEx_SerialQWD.h"

#include "COSAPI.h"
#include "common/COSCommon.h"

/* Out of line: the class's type information and virtual table live in the
   library. */
BaseAPIEx_SerialQWD::~BaseAPIEx_SerialQWD() = default;

uint32_t BaseAPIEx_SerialQWD::sendCommand(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt, CmdControlParam *,
                                          ProtocalParam *param, CmdSet *request, CmdSet *response)
{
    // Checked before run, so no request is written when there is no set to take its answer.
    if (response == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    /* The request line and its answer are one exchange under the Hold of
     * the port's record: no other connection's line comes between them. */
    return SerialLine::run(devHandle, ownLine, [&](const SerialLine &line) {
        const uint32_t rc = line.writeCommand(*this, protocal, devHandle, ctx, crypt, param, request, receiveBuffer());
        if (rc != COSAPI_RET_OK)
            return rc;
        // Reached only when the whole request went out; a failed write returns its code and no
        // answer is read.
        return readAnswer(devHandle, ctx, crypt, param, response, line);
    });
}

uint32_t BaseAPIEx_SerialQWD::sendOutput(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt, CmdControlParam *,
                                         ProtocalParam *param, CmdSet *request)
{
    return SerialLine::run(devHandle, ownLine, [&](const SerialLine &line) {
        return line.writeCommand(*this, protocal, devHandle, ctx, crypt, param, request, receiveBuffer());
    });
}

uint32_t BaseAPIEx_SerialQWD::sendInput(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt, CmdControlParam *,
                                        ProtocalParam *param, CmdSet *response)
{
    return SerialLine::run(devHandle, ownLine, [&](const SerialLine &line) {
        return readAnswer(devHandle, ctx, crypt, param, response, line);
    });
}

uint32_t BaseAPIEx_SerialQWD::readLine(void *devHandle, const _deviceContext *ctx, uint8_t *line, uint64_t *count,
                                       bool *begun)
{
    if (line == nullptr)
        return COSAPI_RET_HOST_MEMORY;
    _deviceContext block;
    makeSerialTransferContext(ctx, DEVCTX_RECEIVE_ONLY, &block);
    *count = 0;
    // At most CMDSET_BUFFER_SIZE bytes are read; a full buffer without the line end falls through
    // to RECEIVE_DATA_INVALID.
    while (*count < CMDSET_BUFFER_SIZE) {
        uint64_t one = 1;
        // One byte per receive-only transfer: one carries the length asked for in and the count
        // delivered out.
        int32_t io = DeviceIo_SendCmd_Ex(devHandle, &block, nullptr, 0, line + *count, &one);
        if (io != DEVIO_RET_OK)
            return COSCommon_DeviceIoRetConvert(io);
        /* A read that reports no byte delivered nothing: the line ends
         * there without its line feed. */
        if (one != 1)
            return COSAPI_RET_RECEIVE_DATA_INVALID;
        *begun = true;
        // The line end is counted: three bytes ending with it leave *count at 3, and all three go
        // to unwrapCmd.
        ++*count;
        if (line[*count - 1] == (uint8_t)QWD_LINE_END)
            return COSAPI_RET_OK;
    }
    return COSAPI_RET_RECEIVE_DATA_INVALID;
}

// Adapts readLine to the owed-answer reader's signature: the length is dropped, and skipped is
// never set because a line skips nothing.
uint32_t BaseAPIEx_SerialQWD::readOwedLine(void *devHandle, const _deviceContext *ctx, uint8_t *line, bool *,
                                           bool *begun)
{
    uint64_t count = 0;
    return readLine(devHandle, ctx, line, &count, begun);
}

uint32_t BaseAPIEx_SerialQWD::readAnswer(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt,
                                         ProtocalParam *param, CmdSet *response, const SerialLine &line)
{
    if (protocal == nullptr || response == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    uint8_t *answer = receiveBuffer();
    uint64_t count = 0;
    bool begun = false;
    uint32_t rc = readLine(devHandle, ctx, answer, &count, &begun);
    if (rc == COSAPI_RET_OK)
        rc = protocal->unwrapCmd(crypt, param, answer, count, response);
    // Runs on failure too, with the code and whether any byte came, so the line can tell a cut
    // answer from a silent one.
    line.answerRead(ctx, rc, false, begun, readOwedLine);
    return rc;
}
