#include "protocol/RecvParser_SModule.h"

#include "COSAPI.h"

namespace {

using Operation = RecvParser_SModule::Operation;

/* The operation whose success or progress a status reports; None for every
 * other status: the operations' failures claim nothing of any command. */
Operation progressOf(uint8_t status)
{
    switch (status) {
    case 0xD0: /* waiting */
    case 0xD1: /* done */
    case 0xD4: /* no finger */
    case 0xD5: /* not the whole finger */
    case 0xD6: /* lift the finger */
        return Operation::Verification;
    case 0xE0: /* waiting */
    case 0xE1: /* done */
    case 0xE4: /* a good press */
    case 0xE5: /* a press already taken */
    case 0xE6: /* a bad image */
    case 0xE7: /* no finger */
    case 0xE8: /* not the whole finger */
    case 0xEB: /* lift the finger */
        return Operation::Enrollment;
    case 0xF0: /* waiting */
    case 0xF1: /* done */
    case 0xF4: /* no finger */
    case 0xF5: /* not the whole finger */
        return Operation::Image;
    default:
        return Operation::None;
    }
}

/* The status with which a module reports the end of that operation. */
uint8_t doneOf(Operation operation)
{
    switch (operation) {
    case Operation::Verification:
        return 0xD1;
    case Operation::Enrollment:
        return 0xE1;
    case Operation::Image:
        return 0xF1;
    default:
        return 0x00;
    }
}

/* Whether a command's answer may report that operation's progress: the
 * command starts it, or polls it. */
bool reportsOn(uint8_t command, Operation operation, Operation concerned)
{
    switch (command) {
    case 0xF1: /* the state poll of the operation it concerns */
        return operation == concerned;
    case 0x31: /* enrollment */
        return operation == Operation::Enrollment;
    case 0x32: /* verification by range */
    case 0x33: /* verification by list */
        return operation == Operation::Verification;
    case 0x43: /* the three sensor images */
    case 0x44:
    case 0x45:
        return operation == Operation::Image;
    default:
        return false;
    }
}

}  // namespace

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

uint32_t RecvParser_SModule::answer2COSRet(uint8_t command, uint8_t status, Operation concerned)
{
    const Operation reported = progressOf(status);
    if (reported == Operation::None || reportsOn(command, reported, concerned))
        return receiveData2COSRet(status);
    /* The abort of the operation the caller runs, answered with its end:
     * the operation is over (whether a template was stored, a list tells). */
    if (command == 0xF2 && reported == concerned && status == doneOf(reported))
        return COSAPI_RET_OK;
    return COSAPI_RET_DEV_DEV_OPERATING;
}
