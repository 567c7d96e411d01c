#include "protocol/CmdProtocal_CCIDKey.h"

#include "COSAPI.h"

CmdProtocal_CCIDKey::CmdProtocal_CCIDKey() {}
CmdProtocal_CCIDKey::~CmdProtocal_CCIDKey() {}

uint32_t CmdProtocal_CCIDKey::wrapCmd(CmdCryptParam *crypt, ProtocalParam *param, CmdSet *request, uint8_t *out,
                                      uint64_t *outLen)
{
    if (request == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    const std::string &name = request->getName();
    if (name == CMDSET_NAME_BINSTREAM)
        return wrapCmd_BinStream(crypt, param, dynamic_cast<CmdSet_BinStream *>(request), out, outLen);
    if (name == CMDSET_NAME_UKEYEX) {
        if (param == nullptr)
            return COSAPI_RET_ARGUMENTBAD;
        return wrapCmd_UKeyEx(crypt, param, dynamic_cast<CmdSet_UKeyEx *>(request), out, outLen);
    }
    if (name == CMDSET_NAME_UKEY) {
        if (param == nullptr)
            return COSAPI_RET_ARGUMENTBAD;
        return wrapCmd_UKey(crypt, param, dynamic_cast<CmdSet_UKey *>(request), out, outLen);
    }
    return COSAPI_RET_CMDSET_UNSUPPORTED;
}

uint32_t CmdProtocal_CCIDKey::unwrapCmd(CmdCryptParam *crypt, ProtocalParam *param, const uint8_t *data, uint64_t len,
                                        CmdSet *response)
{
    if (response == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    const std::string &name = response->getName();
    if (name == CMDSET_NAME_BINSTREAM)
        return unwrapCmd_BinStream(crypt, param, data, len, dynamic_cast<CmdSet_BinStream *>(response));
    if (name == CMDSET_NAME_UKEYEX) {
        if (param == nullptr)
            return COSAPI_RET_ARGUMENTBAD;
        return unwrapCmd_UKeyEx(crypt, param, data, len, dynamic_cast<CmdSet_UKeyEx *>(response));
    }
    if (name == CMDSET_NAME_UKEY) {
        if (param == nullptr)
            return COSAPI_RET_ARGUMENTBAD;
        return unwrapCmd_UKey(crypt, param, data, len, dynamic_cast<CmdSet_UKey *>(response));
    }
    return COSAPI_RET_CMDSET_UNSUPPORTED;
}
