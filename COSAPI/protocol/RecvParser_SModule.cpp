#include "protocol/RecvParser_SModule.h"

#include "COSAPI.h"

RecvParser_SModule::RecvParser_SModule() {}

RecvParser_SModule::~RecvParser_SModule() {}

uint32_t RecvParser_SModule::receiveData2COSRet(uint8_t status)
{
    switch (status) {
    case 0x00:
    case 0xD1:
    case 0xE1:
    case 0xF1:
        return COSAPI_RET_OK;
    case 0xD0:
    case 0xE0:
    case 0xF0:
        return COSAPI_RET_DEV_WAITING;
    case 0xD2:
    case 0xE2:
    case 0xF2:
        return COSAPI_RET_DEV_FP_COMMON_ERROR;
    case 0xD3:
    case 0xE3:
    case 0xF3:
        return COSAPI_RET_DEV_OP_CANCEL;
    case 0xD4:
    case 0xE7:
    case 0xF4:
        return COSAPI_RET_DEV_FP_NO_FINGER;
    case 0xD5:
    case 0xE8:
    case 0xF5:
        return COSAPI_RET_DEV_FP_NOT_FULL_FINGER;
    case 0xD6:
    case 0xEB:
        return COSAPI_RET_DEV_FP_WAIT_FINGEROFF;
    case 0xE4:
        return COSAPI_RET_DEV_FP_GOOG_FINGER;
    case 0xE5:
        return COSAPI_RET_DEV_FP_REDUNDANT;
    case 0xE6:
        return COSAPI_RET_DEV_FP_BAD_IMAGE;
    case 0xE9:
    case 0xF6:
        return COSAPI_RET_DEV_STORAGE_ERROR;
    case 0xEA:
    case 0xF7:
        return COSAPI_RET_DEV_TIMEOUT;
    case 0xFB:
        return COSAPI_RET_DEV_STATE_INVALID;
    case 0xFC:
        return COSAPI_RET_COMMAND_INVALID;
    case 0xFF:
        return COSAPI_RET_DEV_NEED_RESEND;
    default:
        return COSAPI_RET_UNKOWN;
    }
}
