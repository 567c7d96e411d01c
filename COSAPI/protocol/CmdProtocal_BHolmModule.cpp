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

/* The read command block when the record says read, else the write command
 * block and the writer's module frame (whose own checks refuse a malformed
 * set). */
template <typename Set>
uint32_t moduleRequest(FrameWriter<Set> writer, CmdCryptParam *crypt, const ProtocalParam_BHolmModule *param,
                       Set *request, uint8_t *out, uint64_t *outLen)
{
    if (request == nullptr || param == nullptr || (request->dataLen > 0 && request->data == nullptr) ||
        outLen == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    if (param->direction == 0)
        return readRequest(out, outLen);
    return writeRequest<Set>(writer, crypt, request, out, outLen);
}
}  // namespace

using F = CmdProtocal_BHolmModule;
/* The kinds this framer handles, in the order their names are compared. */
constexpr CmdProtocal::Kind kKinds[] = {
    CmdProtocal::kind<F::wrapCmd_SModule, F::unwrapCmd_SModule>(CMDSET_NAME_SMODULE),
    CmdProtocal::kind<F::wrapCmd_SModuleBin, F::unwrapCmd_SModuleBin>(CMDSET_NAME_SMODULEBIN),
};

CMDPROTOCAL_DISPATCH(CmdProtocal_BHolmModule, kKinds)

uint32_t CmdProtocal_BHolmModule::wrapCmd_SModule(CmdCryptParam *crypt, ProtocalParam_BHolmModule *param,
                                                  CmdSet_SModule *request, uint8_t *out, uint64_t *outLen)
{
    return moduleRequest<CmdSet_SModule>(CmdProtocal::wrapCmd_SModule, crypt, param, request, out, outLen);
}

uint32_t CmdProtocal_BHolmModule::wrapCmd_SModuleBin(CmdCryptParam *crypt, ProtocalParam_BHolmModule *param,
                                                     CmdSet_SModuleBin *request, uint8_t *out, uint64_t *outLen)
{
    return moduleRequest<CmdSet_SModuleBin>(CmdProtocal::wrapCmd_SModuleBin, crypt, param, request, out, outLen);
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
    uint32_t rv = CmdProtocal::checkModuleAnswer(data, len, response);
    if (rv != COSAPI_RET_OK)
        return rv;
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
