#include "protocol/CmdProtocal_CCoreCryptStore.h"

#include "COSAPI.h"

CmdProtocal_CCoreCryptStore::CmdProtocal_CCoreCryptStore() {}
CmdProtocal_CCoreCryptStore::~CmdProtocal_CCoreCryptStore() {}

uint32_t CmdProtocal_CCoreCryptStore::wrapCmd(CmdCryptParam *, ProtocalParam *, CmdSet *request, uint8_t *, uint64_t *)
{
    return request == nullptr ? COSAPI_RET_ARGUMENTBAD : COSAPI_RET_CMDSET_UNSUPPORTED;
}

uint32_t CmdProtocal_CCoreCryptStore::unwrapCmd(CmdCryptParam *, ProtocalParam *, const uint8_t *, uint64_t,
                                                CmdSet *response)
{
    return response == nullptr ? COSAPI_RET_ARGUMENTBAD : COSAPI_RET_CMDSET_UNSUPPORTED;
}
