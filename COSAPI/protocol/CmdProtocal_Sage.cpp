#include "protocol/CmdProtocal_Sage.h"

#include "COSAPI.h"

static DiskExchange exchangeOf(const ProtocalParam_Sage *p)
{
    return DiskExchange{p->rawMode, p->cdb, p->cdbLen, p->direction};
}

CmdProtocal_Sage::CmdProtocal_Sage() {}
CmdProtocal_Sage::~CmdProtocal_Sage() {}

uint32_t CmdProtocal_Sage::wrapCmd_Meriva(const CmdCryptParam *crypt, ProtocalParam_Sage *param,
                                          const CmdSet_Meriva *request, uint8_t *out, uint64_t *outLen)
{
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

uint32_t CmdProtocal_Sage::wrapCmd(CmdCryptParam *crypt, ProtocalParam *param, CmdSet *request, uint8_t *out,
                                   uint64_t *outLen)
{
    if (request == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    if (request->getName() != CMDSET_NAME_MERIVA)
        return COSAPI_RET_CMDSET_UNSUPPORTED;
    return wrapCmd_Meriva(crypt, dynamic_cast<ProtocalParam_Sage *>(param), dynamic_cast<CmdSet_Meriva *>(request), out,
                          outLen);
}

uint32_t CmdProtocal_Sage::unwrapCmd(CmdCryptParam *crypt, ProtocalParam *param, const uint8_t *data, uint64_t len,
                                     CmdSet *response)
{
    if (response == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    if (response->getName() != CMDSET_NAME_MERIVA)
        return COSAPI_RET_CMDSET_UNSUPPORTED;
    return unwrapCmd_Meriva(crypt, dynamic_cast<ProtocalParam_Sage *>(param), data, len,
                            dynamic_cast<CmdSet_Meriva *>(response));
}
