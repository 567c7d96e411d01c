/*
 * Wraps APDUs, streams and module frames for the WBF keys as prefix, two-byte big-endian body
 * length, body. wrapEnvelope measures the body through a writer, fills a buffer and copies it out;
 * openEnvelope checks the received prefix and that the announced body arrived. The unwrappers then
 * split off the status word or pass the module frame on. Each parameter record owns heap copies of
 * both prefixes.
 */
#include "protocol/CmdProtocal_WBFKey.h"

#include <string.h>

#include <new>
#include <vector>

#include "COSAPI.h"

namespace {
// The default prefix, installed as both the send and the receive prefix of each new record.
const uint8_t kWbfPrefix[5] = {'T', 'Q', 'R', 'N', 0xC0};

// A fresh new[] copy per call, so each record frees only its own buffers.
uint8_t *copyPrefix()
{
    uint8_t *p = new uint8_t[sizeof(kWbfPrefix)];
    memcpy(p, kWbfPrefix, sizeof(kWbfPrefix));
    return p;
}

/* Body writer: with out null reports the body length. */
typedef uint32_t (*BodyWriter)(CmdSet *request, CmdCryptParam *crypt, uint8_t *out, uint64_t *len);

/* prefix, length, body: asks the writer for the length, then for the bytes. */
uint32_t wrapEnvelope(const ProtocalParam_WBFKey *param, CmdSet *request, CmdCryptParam *crypt, BodyWriter writer,
                      uint8_t *out, uint64_t *outLen)
{
    // First pass: a null out makes the writer report the body length, and any failure ends the
    // wrap before allocating.
    uint64_t bodyLen = 0;
    uint32_t rc = writer(request, crypt, nullptr, &bodyLen);
    if (rc != COSAPI_RET_OK)
        return rc;
    if (bodyLen > WBF_MAX_BODY)
        return COSAPI_RET_DATA_LEN_ERROR;
    std::vector<uint8_t> frame;
    try {
        frame.resize(param->sendPrefixLen + 2 + bodyLen);
    } catch (const std::bad_alloc &) {
        return COSAPI_RET_HOST_MEMORY;
    }
    memcpy(frame.data(), param->sendPrefix, param->sendPrefixLen);
    uint8_t *body = frame.data() + param->sendPrefixLen + 2;
    // An empty body skips the second pass. Otherwise the writer may report fewer bytes than
    // measured, and that count is what the frame carries.
    if (bodyLen > 0) {
        uint64_t written = bodyLen;
        rc = writer(request, crypt, body, &written);
        if (rc != COSAPI_RET_OK)
            return rc;
        bodyLen = written;
    }
    // The length is written last, since it depends on the second pass. A 300-byte body gives 01
    // 2C, and with the five-byte prefix the frame is 307 bytes.
    frame[param->sendPrefixLen] = (uint8_t)(bodyLen >> 8);
    frame[param->sendPrefixLen + 1] = (uint8_t)bodyLen;
    return CmdProtocal::putOutput(frame.data(), param->sendPrefixLen + 2 + bodyLen, out, outLen);
}

uint32_t apduBody(CmdSet *request, CmdCryptParam *, uint8_t *out, uint64_t *len)
{
    return static_cast<CmdSet_UKeyEx *>(request)->serialize(out, len);
}

uint32_t streamBody(CmdSet *request, CmdCryptParam *, uint8_t *out, uint64_t *len)
{
    CmdSet_BinStream *s = static_cast<CmdSet_BinStream *>(request);
    if (out != nullptr && s->dataLen > 0)
        memcpy(out, s->data, s->dataLen);
    *len = s->dataLen;
    return COSAPI_RET_OK;
}

// No parameter record is passed, so the envelope wraps a complete module frame built by the base
// framer.
uint32_t moduleBody(CmdSet *request, CmdCryptParam *crypt, uint8_t *out, uint64_t *len)
{
    return CmdProtocal::wrapCmd_SModule(crypt, nullptr, static_cast<CmdSet_SModule *>(request), out, len);
}
}  // namespace

ProtocalParam_WBFKey::ProtocalParam_WBFKey()
    : sendPrefix(copyPrefix()), sendPrefixLen(sizeof(kWbfPrefix)), recvPrefix(copyPrefix()),
      recvPrefixLen(sizeof(kWbfPrefix))
{}

ProtocalParam_WBFKey::~ProtocalParam_WBFKey()
{
    delete[] sendPrefix;
    delete[] recvPrefix;
    sendPrefix = nullptr;
    recvPrefix = nullptr;
}

using F = CmdProtocal_WBFKey;
/* The kinds this framer handles, in the order their names are compared. */
constexpr CmdProtocal::Kind kKinds[] = {
    CmdProtocal::kind<F::wrapCmd_UKeyEx, F::unwrapCmd_UKeyEx>(CMDSET_NAME_UKEYEX),
    CmdProtocal::kind<F::wrapCmd_BinStream, F::unwrapCmd_BinStream>(CMDSET_NAME_BINSTREAM),
    CmdProtocal::kind<F::wrapCmd_SModuleBin, F::unwrapCmd_SModuleBin>(CMDSET_NAME_SMODULEBIN),
    CmdProtocal::kind<F::wrapCmd_SModule, F::unwrapCmd_SModule>(CMDSET_NAME_SMODULE),
};

CMDPROTOCAL_DISPATCH(CmdProtocal_WBFKey, kKinds)

uint32_t CmdProtocal_WBFKey::wrapCmd_UKeyEx(CmdCryptParam *crypt, ProtocalParam_WBFKey *param, CmdSet_UKeyEx *request,
                                            uint8_t *out, uint64_t *outLen)
{
    if (param == nullptr || param->sendPrefix == nullptr || request == nullptr || outLen == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    return wrapEnvelope(param, request, crypt, apduBody, out, outLen);
}

uint32_t CmdProtocal_WBFKey::wrapCmd_BinStream(CmdCryptParam *crypt, ProtocalParam_WBFKey *param,
                                               CmdSet_BinStream *request, uint8_t *out, uint64_t *outLen)
{
    // Unlike the APDU path, a stream needs a data pointer even when dataLen is 0.
    if (param == nullptr || param->sendPrefix == nullptr || request == nullptr || request->data == nullptr ||
        outLen == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    return wrapEnvelope(param, request, crypt, streamBody, out, outLen);
}

// Caller-built module frames go straight to the base framer, with no WBF prefix or length.
uint32_t CmdProtocal_WBFKey::wrapCmd_SModuleBin(CmdCryptParam *crypt, ProtocalParam_WBFKey *param,
                                                CmdSet_SModuleBin *request, uint8_t *out, uint64_t *outLen)
{
    return CmdProtocal::wrapCmd_SModuleBin(crypt, param, request, out, outLen);
}

uint32_t CmdProtocal_WBFKey::wrapCmd_SModule(CmdCryptParam *crypt, ProtocalParam_WBFKey *param, CmdSet_SModule *request,
                                             uint8_t *out, uint64_t *outLen)
{
    if (param == nullptr || param->sendPrefix == nullptr || request == nullptr || outLen == nullptr ||
        (request->dataLen > 0 && request->data == nullptr))
        return COSAPI_RET_ARGUMENTBAD;
    return wrapEnvelope(param, request, crypt, moduleBody, out, outLen);
}

uint32_t CmdProtocal_WBFKey::openEnvelope(const ProtocalParam_WBFKey *param, const uint8_t *data, uint64_t len,
                                          uint64_t minLen, const uint8_t **body, uint64_t *bodyLen)
{
    // minLen is tested first, so the prefix comparison and the two length bytes stay inside data.
    // Every caller passes at least the prefix length plus two.
    if (len < minLen || memcmp(data, param->recvPrefix, param->recvPrefixLen) != 0)
        return COSAPI_RET_RECEIVE_DATA_INVALID;
    uint64_t head = param->recvPrefixLen + 2;
    // Comparing against len - head avoids adding to l. Bytes after the announced body are
    // accepted.
    uint64_t l = ((uint64_t)data[param->recvPrefixLen] << 8) | data[param->recvPrefixLen + 1];
    /* The announced body must have arrived. */
    if (l > len - head)
        return COSAPI_RET_RECEIVE_DATA_INVALID;
    *body = data + head;
    *bodyLen = l;
    return COSAPI_RET_OK;
}

// Missing record, prefix or data is ARGUMENTBAD, under 2 bytes is RECEIVE_DATA_INVALID, and only
// then is a null response refused.
uint32_t CmdProtocal_WBFKey::openAnswer(const ProtocalParam_WBFKey *param, const uint8_t *data, uint64_t len,
                                        const CmdSet *response, uint64_t minAfterPrefix, const uint8_t **body,
                                        uint64_t *bodyLen)
{
    if (param == nullptr || param->recvPrefix == nullptr || data == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    if (len < 2)
        return COSAPI_RET_RECEIVE_DATA_INVALID;
    if (response == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    return openEnvelope(param, data, len, param->recvPrefixLen + minAfterPrefix, body, bodyLen);
}

uint32_t CmdProtocal_WBFKey::unwrapCmd_UKeyEx(CmdCryptParam *, ProtocalParam_WBFKey *param, const uint8_t *data,
                                              uint64_t len, CmdSet_UKeyEx *response)
{
    const uint8_t *body = nullptr;
    uint64_t bodyLen = 0;
    // Four bytes after the prefix: the length field and a status word.
    uint32_t rc = openAnswer(param, data, len, response, 4, &body, &bodyLen);
    if (rc != COSAPI_RET_OK)
        return rc;
    if (bodyLen < 2)
        return COSAPI_RET_RECEIVE_DATA_INVALID;
    // The status word is read from the last two bytes received, and the payload is the body minus
    // its last two bytes.
    response->sw = (uint16_t)((data[len - 2] << 8) | data[len - 1]);
    return putAnswer(response, body, bodyLen - 2);
}

uint32_t CmdProtocal_WBFKey::unwrapCmd_BinStream(CmdCryptParam *, ProtocalParam_WBFKey *param, const uint8_t *data,
                                                 uint64_t len, CmdSet_BinStream *response)
{
    const uint8_t *body = nullptr;
    uint64_t bodyLen = 0;
    // Only the length field is required, so an empty body becomes an empty answer.
    uint32_t rc = openAnswer(param, data, len, response, 2, &body, &bodyLen);
    return rc != COSAPI_RET_OK ? rc : putAnswer(response, body, bodyLen);
}

uint32_t CmdProtocal_WBFKey::unwrapCmd_SModuleBin(CmdCryptParam *crypt, ProtocalParam_WBFKey *param,
                                                  const uint8_t *data, uint64_t len, CmdSet_SModuleBin *response)
{
    return CmdProtocal::unwrapCmd_SModuleBin(crypt, param, data, len, response);
}

uint32_t CmdProtocal_WBFKey::unwrapCmd_SModule(CmdCryptParam *crypt, ProtocalParam_WBFKey *param, const uint8_t *data,
                                               uint64_t len, CmdSet_SModule *response)
{
    if (param == nullptr || param->recvPrefix == nullptr || data == nullptr || response == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    const uint8_t *body = nullptr;
    uint64_t bodyLen = 0;
    // The length must be read before openEnvelope is called, so that bodies no larger than the
    // module frame overhead can be refused.
    if (len < param->recvPrefixLen + 2 || memcmp(data, param->recvPrefix, param->recvPrefixLen) != 0)
        return COSAPI_RET_RECEIVE_DATA_INVALID;
    uint64_t l = ((uint64_t)data[param->recvPrefixLen] << 8) | data[param->recvPrefixLen + 1];
    if (l <= MODULE_FRAME_OVERHEAD)
        return COSAPI_RET_RECEIVE_DATA_INVALID;
    uint32_t rc = openEnvelope(param, data, len, param->recvPrefixLen + 2, &body, &bodyLen);
    if (rc != COSAPI_RET_OK)
        return rc;
    (void)bodyLen;
    /* The module frame runs from the body to the last byte received: its
     * CRC is the last two bytes, and its own length field is checked
     * against what arrived. */
    return CmdProtocal::unwrapCmd_SModule(crypt, param, body, len - (body - data), response);
}
