#include "protocol/CmdProtocal_CCore.h"

#include "COSAPI.h"

CmdProtocal_CCore::CmdProtocal_CCore() {}
CmdProtocal_CCore::~CmdProtocal_CCore() {}

uint32_t CmdProtocal_CCore::wrapCmd(CmdCryptParam *crypt, ProtocalParam *param, CmdSet *request, uint8_t *out,
                                    uint64_t *outLen)
{
    if (request == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    const std::string &name = request->getName();
    if (name == CMDSET_NAME_BINSTREAM)
        return wrapCmd_BinStream(crypt, param, dynamic_cast<CmdSet_BinStream *>(request), out, outLen);
    if (name == CMDSET_NAME_UKEYEX)
        return wrapCmd_UKeyEx(crypt, param, dynamic_cast<CmdSet_UKeyEx *>(request), out, outLen);
    return COSAPI_RET_CMDSET_UNSUPPORTED;
}

uint32_t CmdProtocal_CCore::unwrapCmd(CmdCryptParam *crypt, ProtocalParam *param, const uint8_t *data, uint64_t len,
                                      CmdSet *response)
{
    if (response == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    const std::string &name = response->getName();
    if (name == CMDSET_NAME_BINSTREAM)
        return unwrapCmd_BinStream(crypt, param, data, len, dynamic_cast<CmdSet_BinStream *>(response));
    if (name == CMDSET_NAME_UKEYEX)
        return unwrapCmd_UKeyEx(crypt, param, data, len, dynamic_cast<CmdSet_UKeyEx *>(response));
    return COSAPI_RET_CMDSET_UNSUPPORTED;
}
