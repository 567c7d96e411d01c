/*
 * Adapts the Sage exchange record to the shared disk framer. Each entry point checks its
 * arguments, copies the record's mode, command block and direction into a DiskExchange, and passes
 * the work to CmdProtocal_SafeDisk's wrapDisk or unwrapDisk with the Sage flavour. The kinds table
 * pairs the Meriva name with these two functions for CMDPROTOCAL_DISPATCH.
 */
#include "protocol/CmdProtocal_Sage.h"

#include "COSAPI.h"

static DiskExchange exchangeOf(const ProtocalParam_Sage *p)
{
    // answerLength and explicitAnswerLength are not carried over, so the shared framer sees only
    // these four fields.
    return DiskExchange{p->rawMode, p->cdb, p->cdbLen, p->direction};
}

using F = CmdProtocal_Sage;
/* The kinds this framer handles, in the order their names are compared. */
constexpr CmdProtocal::Kind kKinds[] = {
    CmdProtocal::kind<F::wrapCmd_Meriva, F::unwrapCmd_Meriva>(CMDSET_NAME_MERIVA),
};

uint32_t CmdProtocal_Sage::wrapCmd_Meriva(const CmdCryptParam *crypt, ProtocalParam_Sage *param,
                                          const CmdSet_Meriva *request, uint8_t *out, uint64_t *outLen)
{
    // The data pointer and length must agree: both set or both empty.
    if (request != nullptr && ((request->data != nullptr) != (request->dataLen != 0)))
        return COSAPI_RET_ARGUMENTBAD;
    if (param == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    DiskExchange ex = exchangeOf(param);
    return CmdProtocal_SafeDisk::wrapDisk(DISK_FLAVOUR_SAGE, crypt, &ex, request, out, outLen);
}

uint32_t CmdProtocal_Sage::unwrapCmd_Meriva(const CmdCryptParam *crypt, ProtocalParam_Sage *param, const uint8_t *data,
                                            uint64_t len, CmdSet_Meriva *response)
{
    if (param == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    DiskExchange ex = exchangeOf(param);
    return CmdProtocal_SafeDisk::unwrapDisk(DISK_FLAVOUR_SAGE, crypt, &ex, data, len, response);
}

CMDPROTOCAL_DISPATCH(CmdProtocal_Sage, kKinds)
