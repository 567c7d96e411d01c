/*
 * Framer of the serial loader's text lines: a request is 'U', the command
 * text (or its bytes as upper-case hexadecimal digits) and a line feed; an
 * answer line carries hexadecimal digits whose last two bytes are the
 * status word.
 */
#ifndef COSAPI_CMDPROTOCAL_SERIALQWD_H
#define COSAPI_CMDPROTOCAL_SERIALQWD_H

#include "protocol/CmdProtocal.h"
#include "protocol/CmdSet_QWDBinCmd.h"
#include "protocol/CmdSet_QWDTextCmd.h"

/* No fields; passed through and never read. */
class ProtocalParam_SerialQWD : public ProtocalParam {};

#define QWD_LINE_START '\x55' /* 'U' */
#define QWD_LINE_END   '\x0A'
#define QWD_MIN_ANSWER 6u /* 'U', four digits, line feed */
/* A line, either way, is at most the send and receive buffers' size: a
   text command of up to QWD_MAX_LINE - 2 characters, a binary command of
   up to (QWD_MAX_LINE - 2) / 2 bytes (two digits each). */
#define QWD_MAX_LINE CMDSET_BUFFER_SIZE

class CmdProtocal_SerialQWD : public CmdProtocal {
public:
    uint32_t wrapCmd(CmdCryptParam *crypt, ProtocalParam *param, CmdSet *request, uint8_t *out,
                     uint64_t *outLen) override;
    uint32_t unwrapCmd(CmdCryptParam *crypt, ProtocalParam *param, const uint8_t *data, uint64_t len,
                       CmdSet *response) override;

    static uint32_t wrapCmd_QWDTextCmd(CmdCryptParam *crypt, ProtocalParam *param, CmdSet_QWDTextCmd *request,
                                       uint8_t *out, uint64_t *outLen);
    static uint32_t unwrapCmd_QWDTextCmd(CmdCryptParam *crypt, ProtocalParam *param, const uint8_t *data, uint64_t len,
                                         CmdSet_QWDTextCmd *response);
    static uint32_t wrapCmd_QWDBinCmd(CmdCryptParam *crypt, ProtocalParam *param, CmdSet_QWDBinCmd *request,
                                      uint8_t *out, uint64_t *outLen);
    static uint32_t unwrapCmd_QWDBinCmd(CmdCryptParam *crypt, ProtocalParam *param, const uint8_t *data, uint64_t len,
                                        CmdSet_QWDBinCmd *response);

private:
    /* Checks and decodes an answer line, stores the status word in *sw
     * and then hands the data before it to response. Every malformed line
     * is ARGUMENTBAD. */
    static uint32_t unwrapLine(const uint8_t *data, uint64_t len, CmdSet *response, uint16_t *sw);
};

#endif
