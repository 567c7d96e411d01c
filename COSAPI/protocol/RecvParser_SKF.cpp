/*
 * Turns a device's answer into a library code, and no call keeps state. receiveData2COSRet takes a
 * 16-bit ISO 7816 status word with SW1 in the high byte and first checks for the single success
 * word 9000. Otherwise it picks a branch by SW1. The 69xx and 6Axx families go to tables keyed by
 * SW2. For 6Fxx, SW2 is a fingerprint state byte and goes to fpState2COSRet, which also serves
 * state answers read on their own. Any SW1 or state byte that is not listed maps to
 * COSAPI_RET_UNKOWN.
 */
#include "protocol/RecvParser_SKF.h"

#include "COSAPI.h"

RecvParser_SKF::RecvParser_SKF() {}

RecvParser_SKF::~RecvParser_SKF() {}

// The state bytes of different families share codes. For example, 0xD1, 0xE1 and 0xF1 all mean
// COSAPI_RET_OK, and 0xD0, 0xE0 and 0xF0 all mean waiting. 0x00 reads as busy here, not as
// success.
uint32_t RecvParser_SKF::fpState2COSRet(uint8_t state)
{
    switch (state) {
    case 0x00:
        return COSAPI_RET_DEV_BUSY;
    case 0x03:
        return COSAPI_RET_DEV_STATE_INVALID;
    case 0x05:
        return COSAPI_RET_DEV_DATA_NOT_FOUND;
    case 0x08:
    case 0xE9:
    case 0xF6:
        return COSAPI_RET_DEV_STORAGE_ERROR;
    case 0x09:
    case 0xE2:
    case 0xF2:
        return COSAPI_RET_DEV_FP_COMMON_ERROR;
    case 0xD0:
    case 0xE0:
    case 0xF0:
        return COSAPI_RET_DEV_WAITING;
    case 0xD1:
    case 0xE1:
    case 0xF1:
        return COSAPI_RET_OK;
    case 0xD2:
    case 0xE6:
        return COSAPI_RET_DEV_FP_BAD_IMAGE;
    case 0xE3:
    case 0xF3:
        return COSAPI_RET_DEV_OP_CANCEL;
    case 0xE4:
        return COSAPI_RET_DEV_FP_GOOG_FINGER;
    case 0xE5:
        return COSAPI_RET_DEV_FP_REDUNDANT;
    case 0xE7:
    case 0xF4:
        return COSAPI_RET_DEV_FP_NO_FINGER;
    case 0xE8:
    case 0xF5:
        return COSAPI_RET_DEV_FP_NOT_FULL_FINGER;
    case 0xEA:
    case 0xF7:
        return COSAPI_RET_DEV_TIMEOUT;
    default:
        return COSAPI_RET_UNKOWN;
    }
}

/* Status words 69xx with a code of their own. */
static uint32_t sw69(uint8_t sw2)
{
    // SW1 is already known to be 0x69. Any SW2 that is not listed, such as 6986, becomes
    // COSAPI_RET_COMMAND_INVALID.
    switch (sw2) {
    case 0x81:
        return COSAPI_RET_DEV_STRUCT_INVALID;
    case 0x82:
        return COSAPI_RET_DEV_NEED_PIN;
    case 0x83:
        return COSAPI_RET_DEV_PIN_LOCKED;
    case 0x84:
        return COSAPI_RET_DEV_DATA_NOT_FOUND;
    case 0x85:
        return COSAPI_RET_DEV_STATE_INVALID;
    case 0x88:
        return COSAPI_RET_DEV_SW_6988;
    case 0x8A:
        return COSAPI_RET_DEV_SW_698A;
    default:
        return COSAPI_RET_COMMAND_INVALID;
    }
}

static uint32_t sw6A(uint8_t sw2)
{
    // This range is checked before the switch, so 6A95 to 6A9F never reach it. The code counts up
    // from COSAPI_RET_DEV_SW_6A95 by sw2 - 0x95, so 6A97 gives that code plus 2. Any unlisted SW2
    // becomes COSAPI_RET_IN_DATA_INVALID.
    if (sw2 >= 0x95 && sw2 <= 0x9F)
        return COSAPI_RET_DEV_SW_6A95 + (uint32_t)(sw2 - 0x95);
    switch (sw2) {
    case 0x81:
        return COSAPI_RET_NOT_SUPPORTED;
    case 0x82:
    case 0x93:
        return COSAPI_RET_FILE_NOT_FOUND;
    case 0x83:
    case 0x88:
        return COSAPI_RET_DEV_DATA_NOT_FOUND;
    case 0x84:
        return COSAPI_RET_DEV_STORAGE_FULL;
    case 0x85:
    case 0x87:
        return COSAPI_RET_DATA_LEN_ERROR;
    case 0x86:
        return COSAPI_RET_DEV_P1P2_INVALID;
    case 0x89:
        return COSAPI_RET_DEV_SW_6A89;
    case 0x8A:
        return COSAPI_RET_DEV_SW_6A8A;
    case 0x8B:
        return COSAPI_RET_DEV_SW_6A8B;
    case 0x8C:
        return COSAPI_RET_DEV_SW_6A8C;
    case 0x90:
        return COSAPI_RET_DEV_SW_6A90;
    case 0x91:
    case 0x94:
        return COSAPI_RET_DEV_SW_6A91;
    case 0x92:
        return COSAPI_RET_DEV_SW_6A92;
    default:
        return COSAPI_RET_IN_DATA_INVALID;
    }
}

uint32_t RecvParser_SKF::receiveData2COSRet(uint16_t sw)
{
    // For example, 0x6A88 splits into sw1 0x6A and sw2 0x88, which sw6A maps to
    // COSAPI_RET_DEV_DATA_NOT_FOUND.
    const uint8_t sw1 = (uint8_t)(sw >> 8);
    const uint8_t sw2 = (uint8_t)sw;
    // Only the exact word 9000 is success. Other 90xx words, and 61xx, have no case for their SW1
    // and end as COSAPI_RET_UNKOWN.
    if (sw == 0x9000)
        return COSAPI_RET_OK;
    switch (sw1) {
    case 0x63:
        // SW2 is not read here, so every 63xx word, whatever its low byte holds, is a failed PIN
        // check.
        return COSAPI_RET_DEV_PIN_VERIFY_FAIL;
    case 0x64:
    case 0x65:
        return COSAPI_RET_DEV_STORAGE_ERROR;
    case 0x67:
        return COSAPI_RET_DATA_LEN_ERROR;
    case 0x68:
        return COSAPI_RET_COMMAND_INVALID;
    case 0x69:
        return sw69(sw2);
    case 0x6A:
        return sw6A(sw2);
    case 0x6B:
        // 6B00 and 6B01 get codes of their own, and every other 6Bxx is treated as bad P1/P2.
        if (sw2 == 0x00)
            return COSAPI_RET_DEV_SW_6B00;
        if (sw2 == 0x01)
            return COSAPI_RET_DEV_SW_6B01;
        return COSAPI_RET_DEV_P1P2_INVALID;
    case 0x6C:
        return COSAPI_RET_DEV_LE_INVALID;
    case 0x6D:
        return COSAPI_RET_COMMAND_INVALID;
    case 0x6E:
        if (sw2 == 0x01)
            return COSAPI_RET_DEV_SW_6E01;
        if (sw2 == 0x02)
            return COSAPI_RET_DEV_SW_6E02;
        return COSAPI_RET_COMMAND_INVALID;
    case 0x6F:
        // The low byte of a 6Fxx word is the fingerprint state, so 6F00 means busy and 6FE4 means
        // a good press.
        return fpState2COSRet(sw2);
    default:
        return COSAPI_RET_UNKOWN;
    }
}
