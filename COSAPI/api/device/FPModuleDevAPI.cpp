/* Constants and answer readers shared by the module device-management classes. */
#include "api/device/FPModuleDevAPI.h"

#include <cstring>

/* Payload of the switch to the firmware loader. */
const uint8_t FPModule_LoaderSwitchCode[FPMODULE_LOADER_CODE_LEN] = {0x4C, 0x4F, 0x41, 0x44};

/* Payload of the erasure of the user firmware: a fixed 128-byte pattern that
 * the module checks before it erases anything. */
const uint8_t FPModule_ClearFirmwareBlock[FPMODULE_CLEAR_BLOCK_LEN] = {
#define FPMODULE_CLEAR_ROW(b) b, b ^ 0xFF, b + 1, b ^ 0x5A, b + 2, b ^ 0xA5, b + 3, b ^ 0x3C
    FPMODULE_CLEAR_ROW(0x10), FPMODULE_CLEAR_ROW(0x20), FPMODULE_CLEAR_ROW(0x30), FPMODULE_CLEAR_ROW(0x40),
    FPMODULE_CLEAR_ROW(0x50), FPMODULE_CLEAR_ROW(0x60), FPMODULE_CLEAR_ROW(0x70), FPMODULE_CLEAR_ROW(0x80),
    FPMODULE_CLEAR_ROW(0x90), FPMODULE_CLEAR_ROW(0xA0), FPMODULE_CLEAR_ROW(0xB0), FPMODULE_CLEAR_ROW(0xC0),
    FPMODULE_CLEAR_ROW(0xD0), FPMODULE_CLEAR_ROW(0xE0), FPMODULE_CLEAR_ROW(0xF0), FPMODULE_CLEAR_ROW(0x00),
#undef FPMODULE_CLEAR_ROW
};

uint32_t FPModule_StoreSysParam(const uint8_t *answer, uint64_t answerLen, uint32_t mask, _COSAPI_DevInfo *info)
{
    if (info == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    _AutoModuleSysParam sys;
    uint32_t rc = SModuleFP_ParseSysParam(answer, answerLen, &sys);
    if (rc != COSAPI_RET_OK)
        return rc;
    if ((mask & DEVINFO_FP_INDEX_LIMIT) != 0)
        info->fpIndexLimit = sys.fpIndexLimit;
    if ((mask & DEVINFO_FP_INDEX_BASE) != 0)
        info->fpIndexBase = sys.fpIndexBase;
    if ((mask & DEVINFO_COS_VERSION) != 0) {
        std::memcpy(info->cosVersion, sys.version, sizeof(info->cosVersion));
        info->cosVersion[0] = static_cast<uint8_t>(sys.version[0] + 1);
    }
    if ((mask & DEVINFO_SERIAL_NUMBER) != 0) {
        /* Serial number, then the identification block. */
        std::memcpy(info->serialNumber, sys.serialNumber, sizeof(sys.serialNumber));
        std::memcpy(info->serialNumber + sizeof(sys.serialNumber), sys.identification, sizeof(sys.identification));
    }
    return COSAPI_RET_OK;
}

bool FPModule_BaudCode(uint32_t baudRate, uint8_t *code)
{
    static const uint32_t kRates[] = {9600, 19200, 38400, 57600, 115200};
    for (uint8_t i = 0; i < sizeof(kRates) / sizeof(kRates[0]); ++i) {
        if (kRates[i] == baudRate) {
            *code = i;
            return true;
        }
    }
    return false;
}
