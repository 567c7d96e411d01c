#include "protocol/CmdProtocal_BHolmModule.h"

#include <string.h>

#include <new>
#include <vector>

#include "COSAPI.h"

namespace {
/* Command block of a write (0x01) or a read (0x02). */
void putHead(uint8_t *head, uint8_t op)
{
    memset(head, 0, BHOLM_REQUEST_HEAD);
    head[0] = (uint8_t)BHOLM_CDB_LEN;
    head[1] = 0xEF;
    head[2] = op;
}

uint32_t readRequest(uint8_t *out, uint64_t *outLen)
{
    uint8_t head[BHOLM_REQUEST_HEAD];
    putHead(head, 0x02);
    return CmdProtocal::putOutput(head, sizeof(head), out, outLen);
}

/* Frame writer: with out null reports the frame length. */
template <typename Set>
using FrameWriter = uint32_t (*)(CmdCryptParam *, ProtocalParam *, Set *, uint8_t *, uint64_t *);

template <typename Set>
uint32_t writeRequest(FrameWriter<Set> writer, CmdCryptParam *crypt, Set *request, uint8_t *out, uint64_t *outLen)
{
    uint64_t frameLen = 0;
    uint32_t rc = writer(crypt, nullptr, request, nullptr, &frameLen);
    if (rc != COSAPI_RET_OK)
        return rc;
    std::vector<uint8_t> req;
    try {
        req.resize(BHOLM_REQUEST_HEAD + frameLen);
    } catch (const std::bad_alloc &) {
        return COSAPI_RET_HOST_MEMORY;
    }
    putHead(req.data(), 0x01);
    uint64_t written = frameLen;
    rc = writer(crypt, nullptr, request, req.data() + BHOLM_REQUEST_HEAD, &written);
    if (rc != COSAPI_RET_OK)
        return rc;
    return CmdProtocal::putOutput(req.data(), BHOLM_REQUEST_HEAD + written, out, outLen);
}
}  // namespace

CmdProtocal_BHolmModule::CmdProtocal_BHolmModule() {}
CmdProtocal_BHolmModule::~CmdProtocal_BHolmModule() {}

uint32_t CmdProtocal_BHolmModule::wrapCmd(CmdCryptParam *crypt, ProtocalParam *param, CmdSet *request, uint8_t *out,
                                          uint64_t *outLen)
{
    if (request == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    ProtocalParam_BHolmModule *p = dynamic_cast<ProtocalParam_BHolmModule *>(param);
    const std::string &name = request->getName();
    if (name == CMDSET_NAME_SMODULE)
        return wrapCmd_SModule(crypt, p, dynamic_cast<CmdSet_SModule *>(request), out, outLen);
    if (name == CMDSET_NAME_SMODULEBIN)
        return wrapCmd_SModuleBin(crypt, p, dynamic_cast<CmdSet_SModuleBin *>(request), out, outLen);
    return COSAPI_RET_CMDSET_UNSUPPORTED;
}

uint32_t CmdProtocal_BHolmModule::unwrapCmd(CmdCryptParam *crypt, ProtocalParam *param, const uint8_t *data,
                                            uint64_t len, CmdSet *response)
{
    if (response == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    ProtocalParam_BHolmModule *p = dynamic_cast<ProtocalParam_BHolmModule *>(param);
    const std::string &name = response->getName();
    if (name == CMDSET_NAME_SMODULE)
        return unwrapCmd_SModule(crypt, p, data, len, dynamic_cast<CmdSet_SModule *>(response));
    if (name == CMDSET_NAME_SMODULEBIN)
        return unwrapCmd_SModuleBin(crypt, p, data, len, dynamic_cast<CmdSet_SModuleBin *>(response));
    return COSAPI_RET_CMDSET_UNSUPPORTED;
}

uint32_t CmdProtocal_BHolmModule::wrapCmd_SModule(CmdCryptParam *crypt, ProtocalParam_BHolmModule *param,
                                                  CmdSet_SModule *request, uint8_t *out, uint64_t *outLen)
{
    if (request == nullptr || param == nullptr || (request->dataLen > 0 && request->data == nullptr) ||
        outLen == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    if (param->direction == 0)
        return readRequest(out, outLen);
    return writeRequest<CmdSet_SModule>(CmdProtocal::wrapCmd_SModule, crypt, request, out, outLen);
}

uint32_t CmdProtocal_BHolmModule::wrapCmd_SModuleBin(CmdCryptParam *crypt, ProtocalParam_BHolmModule *param,
                                                     CmdSet_SModuleBin *request, uint8_t *out, uint64_t *outLen)
{
    if (request == nullptr || param == nullptr || (request->dataLen > 0 && request->data == nullptr) ||
        outLen == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    if (param->direction == 0)
        return readRequest(out, outLen);
    if (request->data == nullptr || request->dataLen < 9)
        return COSAPI_RET_ARGUMENTBAD;
    return writeRequest<CmdSet_SModuleBin>(CmdProtocal::wrapCmd_SModuleBin, crypt, request, out, outLen);
}

namespace {
/* Frame reader: the framer's unwrap of one module frame. */
template <typename Set>
using FrameReader = uint32_t (*)(CmdCryptParam *, ProtocalParam *, const uint8_t *, uint64_t, Set *);

/* The module's answer sits at the front of a fixed-size read; the declared
 * payload and its CRC must have arrived, and what follows them is filler.
 * The frame is cut at its own length, as for a composed command: otherwise
 * the CRC would be looked for at the end of the filler. */
template <typename Set>
uint32_t readAnswer(FrameReader<Set> reader, CmdCryptParam *crypt, ProtocalParam_BHolmModule *param,
                    const uint8_t *data, uint64_t len, Set *response)
{
    if (data == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    if (len <= MODULE_FRAME_OVERHEAD)
        return COSAPI_RET_RECEIVE_DATA_INVALID;
    if (response == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    const uint64_t n = ((uint64_t)data[6] << 8) | data[7];
    if (n > len - MODULE_FRAME_OVERHEAD)
        return COSAPI_RET_RECEIVE_DATA_INVALID;
    return reader(crypt, param, data, n + MODULE_FRAME_OVERHEAD, response);
}
}  // namespace

uint32_t CmdProtocal_BHolmModule::unwrapCmd_SModule(CmdCryptParam *crypt, ProtocalParam_BHolmModule *param,
                                                    const uint8_t *data, uint64_t len, CmdSet_SModule *response)
{
    return readAnswer<CmdSet_SModule>(CmdProtocal::unwrapCmd_SModule, crypt, param, data, len, response);
}

uint32_t CmdProtocal_BHolmModule::unwrapCmd_SModuleBin(CmdCryptParam *crypt, ProtocalParam_BHolmModule *param,
                                                       const uint8_t *data, uint64_t len, CmdSet_SModuleBin *response)
{
    return readAnswer<CmdSet_SModuleBin>(CmdProtocal::unwrapCmd_SModuleBin, crypt, param, data, len, response);
}
