/*
 * Adds only the sync-byte rules to a framer whose wrap and unwrap work comes from the three
 * inherited kinds routed through CMDPROTOCAL_DISPATCH.
 */
#include "protocol/CmdProtocal_SerialFPModule.h"

#include "COSAPI.h"

using F = CmdProtocal_SerialFPModule;
/* The kinds this framer handles, in the order their names are compared. */
constexpr CmdProtocal::Kind kKinds[] = {
    CmdProtocal::kind<F::wrapCmd_SModule, F::unwrapCmd_SModule>(CMDSET_NAME_SMODULE),
    CmdProtocal::kind<F::wrapCmd_BinStream, F::unwrapCmd_BinStream>(CMDSET_NAME_BINSTREAM),
    CmdProtocal::kind<F::wrapCmd_SModuleBin, F::unwrapCmd_SModuleBin>(CMDSET_NAME_SMODULEBIN),
};

uint32_t CmdProtocal_SerialFPModule::getSyncByteLen(uint64_t *outLen)
{
    if (outLen == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    *outLen = 2;
    return COSAPI_RET_OK;
}

uint32_t CmdProtocal_SerialFPModule::checkSyncBytes(const uint8_t *data, uint64_t len)
{
    // The null and length tests run first, so the two bytes are read only when both exist. A
    // single byte is ARGUMENTBAD, even when it is EF.
    if (data == nullptr || len < 2 || data[0] != 0xEF || data[1] != 0x01)
        return COSAPI_RET_ARGUMENTBAD;
    return COSAPI_RET_OK;
}

CMDPROTOCAL_DISPATCH(CmdProtocal_SerialFPModule, kKinds)
