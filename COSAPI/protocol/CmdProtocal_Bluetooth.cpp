#include "protocol/CmdProtocal_Bluetooth.h"

#include "COSAPI.h"

CmdProtocal_Bluetooth::CmdProtocal_Bluetooth() {}
CmdProtocal_Bluetooth::~CmdProtocal_Bluetooth() {}

uint32_t CmdProtocal_Bluetooth::wrapCmd(CmdCryptParam *crypt, ProtocalParam *param, CmdSet *request, uint8_t *out,
                                        uint64_t *outLen)
{
    if (request == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    const std::string &name = request->getName();
    if (name == CMDSET_NAME_BINSTREAM)
        return wrapCmd_BinStream(crypt, param, dynamic_cast<CmdSet_BinStream *>(request), out, outLen);
    if (name == CMDSET_NAME_SMODULEBIN)
        return wrapCmd_SModuleBin(crypt, param, dynamic_cast<CmdSet_SModuleBin *>(request), out, outLen);
    return COSAPI_RET_CMDSET_UNSUPPORTED;
}

uint32_t CmdProtocal_Bluetooth::unwrapCmd(CmdCryptParam *crypt, ProtocalParam *param, const uint8_t *data, uint64_t len,
                                          CmdSet *response)
{
    if (response == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    const std::string &name = response->getName();
    if (name == CMDSET_NAME_BINSTREAM)
        return unwrapCmd_BinStream(crypt, param, data, len, dynamic_cast<CmdSet_BinStream *>(response));
    if (name == CMDSET_NAME_SMODULEBIN)
        return unwrapCmd_SModuleBin(crypt, param, data, len, dynamic_cast<CmdSet_SModuleBin *>(response));
    return COSAPI_RET_CMDSET_UNSUPPORTED;
}
