/*
 * Maps a disk's answer to library return codes. answer2COSRet first checks that the echoed command
 * belongs to the command asked. receiveData2COSRet then turns the status byte into a code, using
 * the command byte only to split status 0x0F.
 */
#include "protocol/RecvParser_Meriva.h"

#include "COSAPI.h"

namespace {

/* The echo bit the disk sets on a command it refuses in its state. */
const uint8_t kRefusedBit = 0x80;

/* The starts of the operations a disk runs across commands, and their abort. */
const uint8_t kEnroll = 0x01;
const uint8_t kVerify = 0x02;
const uint8_t kAbort = 0x04;

bool isOperation(uint8_t command)
{
    return command == kEnroll || command == kVerify;
}

}  // namespace

RecvParser_Meriva::RecvParser_Meriva() {}

RecvParser_Meriva::~RecvParser_Meriva() {}

uint32_t RecvParser_Meriva::receiveData2COSRet(uint8_t cmd, uint8_t status)
{
    switch (status) {
    case 0x00:
        return COSAPI_RET_OK;
    case 0x01:
        return COSAPI_RET_DEV_FP_COMMON_ERROR;
    case 0x02:
        return COSAPI_RET_DEV_OP_CANCEL;
    case 0x03:
    case 0x27:
        return COSAPI_RET_DEV_FP_NO_FINGER;
    case 0x05:
    case 0x28:
        return COSAPI_RET_DEV_FP_NOT_FULL_FINGER;
    case 0x06:
    case 0x20:
        return COSAPI_RET_DEV_FP_NO_FINGER_FEATURE;
    case 0x07:
        return COSAPI_RET_DEV_FP_BAD_IMAGE;
    case 0x08:
        return COSAPI_RET_DEV_STORAGE_FULL;
    case 0x0A:
        return COSAPI_RET_DEV_SENSOR_ERROR;
    case 0x0B:
        return COSAPI_RET_IN_DATA_INVALID;
    case 0x0C:
        return COSAPI_RET_DEV_STORAGE_ERROR;
    case 0x0D:
        return COSAPI_RET_DEV_PIN_VERIFY_FAIL;
    case 0x0E:
        return COSAPI_RET_COMMAND_INVALID;
    case 0x0F:
        // The cmd passed in is the echo, which can still carry the refused bit. Example: cmd 0x81
        // gives NEED_PIN, 0xD3 gives PIN_LOCKED, and any other command gives STATE_INVALID.
        if (cmd == 0x81 || cmd == 0x83 || cmd == 0xD0)
            return COSAPI_RET_DEV_NEED_PIN;
        if (cmd == 0xD3 || cmd == 0xD4)
            return COSAPI_RET_DEV_PIN_LOCKED;
        return COSAPI_RET_DEV_STATE_INVALID;
    case 0x19:
        return COSAPI_RET_DEV_FP_REDUNDANT;
    case 0x21:
        return COSAPI_RET_DEV_FP_GOOG_FINGER;
    case 0x25:
        return COSAPI_RET_DEV_WAITING;
    default:
        return COSAPI_RET_DEV_RUN_COMMAND_FAIL;
    }
}

uint32_t RecvParser_Meriva::answer2COSRet(uint8_t asked, uint8_t echo, uint8_t status)
{
    // Clearing the refused bit lets a refused echo still match its command. Example: asked 0x02
    // with echo 0x82 gives whose 0x02, and the status is then mapped with 0x82. An abort echo also
    // counts as an answer to an enroll or verify.
    const uint8_t whose = (uint8_t)(echo & ~kRefusedBit);
    if (whose == asked || (isOperation(asked) && whose == kAbort))
        return receiveData2COSRet(echo, status);
    // An enroll or verify echo that answers some other command means the disk is still running
    // that operation.
    if (isOperation(whose))
        return COSAPI_RET_DEV_DEV_OPERATING;
    return COSAPI_RET_RECEIVE_DATA_INVALID;
}
