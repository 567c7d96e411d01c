#include "protocol/CmdProtocal_SerialQWD.h"

#include <string.h>

#include <new>
#include <vector>

#include "COSAPI.h"
#include "common/COSCommon.h"
#include "CommUtil.h"

using F = CmdProtocal_SerialQWD;
/* The kinds this framer handles, in the order their names are compared. */
constexpr CmdProtocal::Kind kKinds[] = {
    CmdProtocal::kind<F::wrapCmd_QWDTextCmd, F::unwrapCmd_QWDTextCmd>(CMDSET_NAME_QWDTEXTCMD),
    CmdProtocal::kind<F::wrapCmd_QWDBinCmd, F::unwrapCmd_QWDBinCmd>(CMDSET_NAME_QWDBINCMD),
};

CMDPROTOCAL_DISPATCH(CmdProtocal_SerialQWD, kKinds)

uint32_t CmdProtocal_SerialQWD::wrapCmd_QWDTextCmd(CmdCryptParam *, ProtocalParam *, CmdSet_QWDTextCmd *request,
                                                   uint8_t *out, uint64_t *outLen)
{
    if (request == nullptr || request->data == nullptr || outLen == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    std::vector<uint8_t> line;
    try {
        line.resize(request->dataLen + 2);
    } catch (const std::bad_alloc &) {
        return COSAPI_RET_HOST_MEMORY;
    }
    line[0] = QWD_LINE_START;
    if (request->dataLen > 0)
        memcpy(line.data() + 1, request->data, request->dataLen);
    line[request->dataLen + 1] = QWD_LINE_END;
    return putOutput(line.data(), line.size(), out, outLen);
}

uint32_t CmdProtocal_SerialQWD::wrapCmd_QWDBinCmd(CmdCryptParam *, ProtocalParam *, CmdSet_QWDBinCmd *request,
                                                  uint8_t *out, uint64_t *outLen)
{
    if (request == nullptr || request->data == nullptr || outLen == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    uint64_t textLen = 0;
    uint32_t cu = CommUtil_Hex2String(request->data, request->dataLen, nullptr, &textLen, 1);
    if (cu != COMMUTIL_RET_OK)
        return COSCommon_CommUtilRetConvert(cu);
    std::vector<char> text;
    try {
        text.resize(textLen);
    } catch (const std::bad_alloc &) {
        return COSAPI_RET_HOST_MEMORY;
    }
    cu = CommUtil_Hex2String(request->data, request->dataLen, text.data(), &textLen, 1);
    if (cu != COMMUTIL_RET_OK)
        return COSCommon_CommUtilRetConvert(cu);
    uint64_t digits = 2 * request->dataLen; /* textLen counts the NUL as well */
    std::vector<uint8_t> line(digits + 2);
    line[0] = QWD_LINE_START;
    memcpy(line.data() + 1, text.data(), digits);
    line[digits + 1] = QWD_LINE_END;
    return putOutput(line.data(), line.size(), out, outLen);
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
