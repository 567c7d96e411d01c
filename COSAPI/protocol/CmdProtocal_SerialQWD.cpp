#include "protocol/CmdProtocal_SerialQWD.h"

#include <string.h>

#include <new>
#include <vector>

#include "COSAPI.h"
#include "common/CallerLength.h"
#include "common/COSCommon.h"
#include "CommUtil.h"

using F = CmdProtocal_SerialQWD;
/* The kinds this framer handles, in the order their names are compared. */
constexpr CmdProtocal::Kind kKinds[] = {
    CmdProtocal::kind<F::wrapCmd_QWDTextCmd, F::unwrapCmd_QWDTextCmd>(CMDSET_NAME_QWDTEXTCMD),
    CmdProtocal::kind<F::wrapCmd_QWDBinCmd, F::unwrapCmd_QWDBinCmd>(CMDSET_NAME_QWDBINCMD),
};

CMDPROTOCAL_DISPATCH(CmdProtocal_SerialQWD, kKinds)

namespace {
/* A request line under the output rule: 'U', a body of count request
 * bytes of width characters each that writeBody puts in place, a line
 * feed. A request that no line carries is ARGUMENTBAD and one beyond the
 * room given BUFFER_TOO_SMALL, both before any of its bytes is read and
 * without a copy of it. */
template <class WriteBody>
uint32_t putLine(uint64_t count, uint64_t width, uint8_t *out, uint64_t *outLen, WriteBody writeBody)
{
    if (!CallerLength_Fits(0, count, (QWD_MAX_LINE - 2) / width))
        return COSAPI_RET_ARGUMENTBAD;
    const uint64_t lineLen = 2 + count * width;
    bool write = false;
    uint32_t rc = CmdProtocal::prepareOutput(lineLen, out, outLen, &write);
    if (rc != COSAPI_RET_OK || !write)
        return rc;
    out[0] = QWD_LINE_START;
    rc = writeBody(out + 1);
    if (rc != COSAPI_RET_OK)
        return rc;
    out[lineLen - 1] = QWD_LINE_END;
    *outLen = lineLen;
    return COSAPI_RET_OK;
}
}  // namespace

uint32_t CmdProtocal_SerialQWD::wrapCmd_QWDTextCmd(CmdCryptParam *, ProtocalParam *, CmdSet_QWDTextCmd *request,
                                                   uint8_t *out, uint64_t *outLen)
{
    if (request == nullptr || request->data == nullptr || outLen == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    return putLine(request->dataLen, 1, out, outLen, [request](uint8_t *body) -> uint32_t {
        if (request->dataLen > 0)
            memcpy(body, request->data, request->dataLen);
        return COSAPI_RET_OK;
    });
}

uint32_t CmdProtocal_SerialQWD::wrapCmd_QWDBinCmd(CmdCryptParam *, ProtocalParam *, CmdSet_QWDBinCmd *request,
                                                  uint8_t *out, uint64_t *outLen)
{
    if (request == nullptr || request->data == nullptr || outLen == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    /* The conversion's own refusals (an empty command) come first. */
    uint64_t textLen = 0;
    uint32_t cu = CommUtil_Hex2String(request->data, request->dataLen, nullptr, &textLen, 1);
    if (cu != COMMUTIL_RET_OK)
        return COSCommon_CommUtilRetConvert(cu);
    return putLine(request->dataLen, 2, out, outLen, [request](uint8_t *body) -> uint32_t {
        /* The digits and the conversion's terminator, which the line feed
         * then replaces. */
        uint64_t room = 2 * request->dataLen + 1;
        const uint32_t rc =
            CommUtil_Hex2String(request->data, request->dataLen, reinterpret_cast<char *>(body), &room, 1);
        return rc == COMMUTIL_RET_OK ? COSAPI_RET_OK : COSCommon_CommUtilRetConvert(rc);
    });
}

uint32_t CmdProtocal_SerialQWD::unwrapLine(const uint8_t *data, uint64_t len, CmdSet *response, uint16_t *sw)
{
    if (data == nullptr || len < QWD_MIN_ANSWER || data[0] != (uint8_t)QWD_LINE_START ||
        data[len - 1] != (uint8_t)QWD_LINE_END)
        return COSAPI_RET_ARGUMENTBAD;
    uint64_t bodyLen = len - 2;
    /* A NUL byte would end the text early: it is no digit either. */
    if (memchr(data + 1, 0, bodyLen) != nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    std::vector<char> text;
    std::vector<uint8_t> bytes;
    try {
        text.assign(data + 1, data + 1 + bodyLen);
        text.push_back('\0');
        bytes.resize(bodyLen / 2 + 1);
    } catch (const std::bad_alloc &) {
        return COSAPI_RET_HOST_MEMORY;
    }
    uint64_t count = bytes.size();
    uint32_t cu = CommUtil_String2Hex(text.data(), bytes.data(), &count);
    if (cu != COMMUTIL_RET_OK)
        return COSCommon_CommUtilRetConvert(cu);
    if (count < 2)
        return COSAPI_RET_ARGUMENTBAD;
    *sw = (uint16_t)((bytes[count - 2] << 8) | bytes[count - 1]);
    return putAnswer(response, bytes.data(), count - 2);
}

uint32_t CmdProtocal_SerialQWD::unwrapCmd_QWDTextCmd(CmdCryptParam *, ProtocalParam *, const uint8_t *data,
                                                     uint64_t len, CmdSet_QWDTextCmd *response)
{
    if (response == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    return unwrapLine(data, len, response, &response->sw);
}

uint32_t CmdProtocal_SerialQWD::unwrapCmd_QWDBinCmd(CmdCryptParam *, ProtocalParam *, const uint8_t *data, uint64_t len,
                                                    CmdSet_QWDBinCmd *response)
{
    if (response == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    return unwrapLine(data, len, response, &response->sw);
}
