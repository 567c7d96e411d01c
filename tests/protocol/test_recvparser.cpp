// Response parsers: device status bytes and words to library codes.
#include <gtest/gtest.h>

#include "COSAPI.h"
#include "protocol/RecvParser_Meriva.h"
#include "protocol/RecvParser_SKF.h"
#include "protocol/RecvParser_SModule.h"

namespace {

// Each row gives a command byte, a status byte and the library code that receiveData2COSRet must
// return for them. The command byte is varied only for status 0x0F: commands 0xD0 and 0x81 give
// DEV_NEED_PIN, 0xD4 and 0xD3 give DEV_PIN_LOCKED, and command 0x00 gives DEV_STATE_INVALID.
// Status 0xFF does not appear in the table and yields DEV_RUN_COMMAND_FAIL, the same code as 0x04
// under command 0xD0.
TEST(RecvParserMeriva, StatusTable)
{
    // The row type is an unnamed local struct, so the table can be listed inline with brace
    // initializers, one row per mapping.
    struct {
        uint8_t cmd, status;
        // This is a 32-bit library code, compared directly against the COSAPI_RET_ constants.
        uint32_t expected;
    } cases[] = {
        {0x00, 0x00, COSAPI_RET_OK},
        {0x00, 0x01, COSAPI_RET_DEV_FP_COMMON_ERROR},
        {0x00, 0x02, COSAPI_RET_DEV_OP_CANCEL},
        {0x00, 0x27, COSAPI_RET_DEV_FP_NO_FINGER},
        {0x00, 0x28, COSAPI_RET_DEV_FP_NOT_FULL_FINGER},
        {0x00, 0x20, COSAPI_RET_DEV_FP_NO_FINGER_FEATURE},
        {0x00, 0x07, COSAPI_RET_DEV_FP_BAD_IMAGE},
        {0x00, 0x08, COSAPI_RET_DEV_STORAGE_FULL},
        {0x00, 0x0A, COSAPI_RET_DEV_SENSOR_ERROR},
        {0x00, 0x0B, COSAPI_RET_IN_DATA_INVALID},
        {0x00, 0x0C, COSAPI_RET_DEV_STORAGE_ERROR},
        {0x00, 0x0D, COSAPI_RET_DEV_PIN_VERIFY_FAIL},
        {0x00, 0x0E, COSAPI_RET_COMMAND_INVALID},
        {0xD0, 0x0F, COSAPI_RET_DEV_NEED_PIN},
        {0x81, 0x0F, COSAPI_RET_DEV_NEED_PIN},
        {0xD4, 0x0F, COSAPI_RET_DEV_PIN_LOCKED},
        {0xD3, 0x0F, COSAPI_RET_DEV_PIN_LOCKED},
        {0x00, 0x0F, COSAPI_RET_DEV_STATE_INVALID},
        {0x00, 0x19, COSAPI_RET_DEV_FP_REDUNDANT},
        {0x00, 0x21, COSAPI_RET_DEV_FP_GOOG_FINGER},
        {0x00, 0x25, COSAPI_RET_DEV_WAITING},
        {0xD0, 0x04, COSAPI_RET_DEV_RUN_COMMAND_FAIL},
        {0x00, 0xFF, COSAPI_RET_DEV_RUN_COMMAND_FAIL},
    };
    // EXPECT_EQ keeps going after a mismatch, so every row is checked in one run. The streamed
    // message names the failing row in hex, and int() makes each uint8_t print as a number rather
    // than as a character.
    for (const auto &c : cases)
        EXPECT_EQ(RecvParser_Meriva::receiveData2COSRet(c.cmd, c.status), c.expected)
            << std::hex << "cmd " << int(c.cmd) << " status " << int(c.status);
}

// The disk's answer to a command or a poll, by the command it echoes: a
// command's own answer (or, for a poll, its abort's) is its status; the
// answer of an enrollment or a verification that the disk runs (its
// progress, its end, a refused start) claims nothing of another command nor
// of a poll of the other operation; any other echo is not this answer.
TEST(RecvParserMeriva, AnswerToTheCommandAsked)
{
    // asked is the command the caller sent, echo is the command byte the answer carries, and
    // status is its status byte. Abort echo 0x04 shows how the request matters. Asked 0x01 with
    // echo 0x04 and status 0x02 passes the status through as DEV_OP_CANCEL, and asked 0x02 with
    // echo 0x04 and status 0x00 gives OK. Asked 0x05 with that same echo gives
    // RECEIVE_DATA_INVALID.
    struct {
        uint8_t asked, echo, status;
        // This is the code that answer2COSRet(asked, echo, status) must return.
        uint32_t expected;
    } cases[] = {
        {0x03, 0x03, 0x00, COSAPI_RET_OK},                    // the deletion done
        {0x03, 0x03, 0x01, COSAPI_RET_DEV_FP_COMMON_ERROR},   // no such slot
        {0x03, 0x83, 0x0F, COSAPI_RET_DEV_NEED_PIN},          // the deletion refused
        {0x03, 0x01, 0x21, COSAPI_RET_DEV_DEV_OPERATING},     // an enrollment's good press
        {0x03, 0x01, 0x00, COSAPI_RET_DEV_DEV_OPERATING},     // an enrollment's end, no deletion's success
        {0x03, 0x01, 0x08, COSAPI_RET_DEV_DEV_OPERATING},     // an enrollment's failure, no deletion's
        {0x57, 0x02, 0x25, COSAPI_RET_DEV_DEV_OPERATING},     // a verification waiting
        {0x57, 0x02, 0x00, COSAPI_RET_DEV_DEV_OPERATING},     // a verification's match
        {0x05, 0x81, 0x0F, COSAPI_RET_DEV_DEV_OPERATING},     // an enrollment's refused start
        {0x05, 0x25, 0x00, COSAPI_RET_RECEIVE_DATA_INVALID},  // no command of the disk
        {0x05, 0x04, 0x00, COSAPI_RET_RECEIVE_DATA_INVALID},  // the abort's answer is no list
        {0x05, 0x03, 0x00, COSAPI_RET_RECEIVE_DATA_INVALID},  // nor a deletion's
        {0x01, 0x01, 0x21, COSAPI_RET_DEV_FP_GOOG_FINGER},    // the enrollment's poll
        {0x01, 0x01, 0x00, COSAPI_RET_OK},                    // its end
        {0x01, 0x81, 0x0F, COSAPI_RET_DEV_NEED_PIN},          // its start refused
        {0x01, 0x04, 0x02, COSAPI_RET_DEV_OP_CANCEL},         // its abort
        {0x01, 0x02, 0x00, COSAPI_RET_DEV_DEV_OPERATING},     // a verification's match is no enrollment
        {0x01, 0x03, 0x00, COSAPI_RET_RECEIVE_DATA_INVALID},  // a deletion's answer
        {0x02, 0x02, 0x00, COSAPI_RET_OK},                    // the verification's match
        {0x02, 0x02, 0x25, COSAPI_RET_DEV_WAITING},           // its progress
        {0x02, 0x01, 0x00, COSAPI_RET_DEV_DEV_OPERATING},     // an enrollment's end is no match
        {0x02, 0x04, 0x00, COSAPI_RET_OK},                    // its abort, taken when nothing ran
    };
    // Same loop as the status table, with the asked byte added to the failure message so a row
    // with a shared echo and status can still be told apart.
    for (const auto &c : cases)
        EXPECT_EQ(RecvParser_Meriva::answer2COSRet(c.asked, c.echo, c.status), c.expected)
            << std::hex << "asked " << int(c.asked) << " echo " << int(c.echo) << " status " << int(c.status);
}

// The serial module's answer carries a single confirmation code. Several codes share a result:
// 0x00, 0xD1 and 0xF1 all give OK, and 0xEB and 0xD6 both give DEV_FP_WAIT_FINGEROFF. Codes the
// table does not name, such as 0x01 and 0xF8, give UNKOWN rather than an error of their own.
TEST(RecvParserSModule, ConfirmationCodeTable)
{
    // The row type for the module table: one code byte in, one library code out.
    struct {
        uint8_t code;
        uint32_t expected;
    } cases[] = {
        {0x00, COSAPI_RET_OK},
        {0xD1, COSAPI_RET_OK},
        {0xF1, COSAPI_RET_OK},
        {0xE0, COSAPI_RET_DEV_WAITING},
        {0xD2, COSAPI_RET_DEV_FP_COMMON_ERROR},
        {0xF3, COSAPI_RET_DEV_OP_CANCEL},
        {0xD4, COSAPI_RET_DEV_FP_NO_FINGER},
        {0xE8, COSAPI_RET_DEV_FP_NOT_FULL_FINGER},
        {0xEB, COSAPI_RET_DEV_FP_WAIT_FINGEROFF},
        {0xD6, COSAPI_RET_DEV_FP_WAIT_FINGEROFF},
        {0xE4, COSAPI_RET_DEV_FP_GOOG_FINGER},
        {0xE5, COSAPI_RET_DEV_FP_REDUNDANT},
        {0xE6, COSAPI_RET_DEV_FP_BAD_IMAGE},
        {0xF6, COSAPI_RET_DEV_STORAGE_ERROR},
        {0xEA, COSAPI_RET_DEV_TIMEOUT},
        {0xFB, COSAPI_RET_DEV_STATE_INVALID},
        {0xFC, COSAPI_RET_COMMAND_INVALID},
        {0xFF, COSAPI_RET_DEV_NEED_RESEND},
        {0x01, COSAPI_RET_UNKOWN},
        {0xF8, COSAPI_RET_UNKOWN},
    };
    // The code is printed in hex on failure. The cast to int keeps the byte from being streamed as
    // a character.
    for (const auto &c : cases)
        EXPECT_EQ(RecvParser_SModule::receiveData2COSRet(c.code), c.expected) << std::hex << int(c.code);
}

// A module busy with an operation answers every command with its progress.
// Such a status of success or progress answers only the command that starts
// that operation and the state poll of that operation; the abort of that
// operation answered with its "done" is OK; any other command, a poll of
// another operation or of none included, gets DEV_DEV_OPERATING. The
// operations' failures and the common codes keep the table whatever the
// command.
TEST(RecvParserSModule, AnOperationsProgressAnswersOnlyItsStartAndItsOwnPoll)
{
    using Op = RecvParser_SModule::Operation;
    // Each row also carries a name, which is printed on failure in place of the bytes, because
    // many rows share a command or a status.
    struct {
        const char *name;
        uint8_t command, status;
        // concerned is the operation the call stands for. Only a poll (0xF1) or an abort (0xF2)
        // turns it into a match, as the rows show. Under 0xF1, status 0xE1 gives OK with
        // Op::Enrollment, but DEV_DEV_OPERATING with Op::Verification or Op::None. Deletion 0x0C
        // with 0xE1 stays DEV_DEV_OPERATING even with Op::Enrollment.
        Op concerned;
        // Failure codes keep their table value here whatever the command and operation. For
        // example, 0xE2 under a verification poll still gives DEV_FP_COMMON_ERROR, and 0xF2 under
        // deletion gives it too.
        uint32_t expected;
    } cases[] = {
        {"deletion answered with the enrollment's done", 0x0C, 0xE1, Op::None, COSAPI_RET_DEV_DEV_OPERATING},
        {"deletion of all answered with the verification's done", 0x0D, 0xD1, Op::None, COSAPI_RET_DEV_DEV_OPERATING},
        {"abort answered with the image's done", 0xF2, 0xF1, Op::None, COSAPI_RET_DEV_DEV_OPERATING},
        {"abort answered with the enrollment's waiting", 0xF2, 0xE0, Op::None, COSAPI_RET_DEV_DEV_OPERATING},
        {"list answered with a good press", 0x1F, 0xE4, Op::None, COSAPI_RET_DEV_DEV_OPERATING},
        {"system parameters answered with a lift-off", 0xA1, 0xD6, Op::None, COSAPI_RET_DEV_DEV_OPERATING},
        {"validity check answered with no finger", 0x08, 0xF4, Op::None, COSAPI_RET_DEV_DEV_OPERATING},
        {"enrollment answered with the verification's done", 0x31, 0xD1, Op::None, COSAPI_RET_DEV_DEV_OPERATING},
        {"verification answered with the enrollment's redundant press", 0x32, 0xE5, Op::None,
         COSAPI_RET_DEV_DEV_OPERATING},
        {"image answered with the enrollment's done", 0x43, 0xE1, Op::None, COSAPI_RET_DEV_DEV_OPERATING},
        {"enrollment answered with its own done", 0x31, 0xE1, Op::None, COSAPI_RET_OK},
        {"enrollment answered with its own bad image", 0x31, 0xE6, Op::None, COSAPI_RET_DEV_FP_BAD_IMAGE},
        {"verification by list answered with its own done", 0x33, 0xD1, Op::None, COSAPI_RET_OK},
        {"verification by range answered with its own waiting", 0x32, 0xD0, Op::None, COSAPI_RET_DEV_WAITING},
        {"image answered with its own done", 0x45, 0xF1, Op::None, COSAPI_RET_OK},
        {"image answered with its own not-full finger", 0x44, 0xF5, Op::None, COSAPI_RET_DEV_FP_NOT_FULL_FINGER},
        {"enrollment poll answered with a press", 0xF1, 0xE4, Op::Enrollment, COSAPI_RET_DEV_FP_GOOG_FINGER},
        {"enrollment poll answered with its own done", 0xF1, 0xE1, Op::Enrollment, COSAPI_RET_OK},
        {"enrollment poll answered with its own waiting", 0xF1, 0xE0, Op::Enrollment, COSAPI_RET_DEV_WAITING},
        {"verification poll answered with its own done", 0xF1, 0xD1, Op::Verification, COSAPI_RET_OK},
        {"verification poll answered with its own lift-off", 0xF1, 0xD6, Op::Verification,
         COSAPI_RET_DEV_FP_WAIT_FINGEROFF},
        {"enrollment poll answered with the verification's done", 0xF1, 0xD1, Op::Enrollment,
         COSAPI_RET_DEV_DEV_OPERATING},
        {"enrollment poll answered with the image's done", 0xF1, 0xF1, Op::Enrollment, COSAPI_RET_DEV_DEV_OPERATING},
        {"enrollment poll answered with the verification's waiting", 0xF1, 0xD0, Op::Enrollment,
         COSAPI_RET_DEV_DEV_OPERATING},
        {"verification poll answered with the enrollment's done", 0xF1, 0xE1, Op::Verification,
         COSAPI_RET_DEV_DEV_OPERATING},
        {"verification poll answered with the enrollment's waiting", 0xF1, 0xE0, Op::Verification,
         COSAPI_RET_DEV_DEV_OPERATING},
        {"poll of no operation answered with the enrollment's done", 0xF1, 0xE1, Op::None,
         COSAPI_RET_DEV_DEV_OPERATING},
        {"poll answered with success", 0xF1, 0x00, Op::Verification, COSAPI_RET_OK},
        {"verification poll answered with the enrollment's failure", 0xF1, 0xE2, Op::Verification,
         COSAPI_RET_DEV_FP_COMMON_ERROR},
        {"enrollment's abort answered with its done", 0xF2, 0xE1, Op::Enrollment, COSAPI_RET_OK},
        {"verification's abort answered with its done", 0xF2, 0xD1, Op::Verification, COSAPI_RET_OK},
        {"enrollment's abort answered with the verification's done", 0xF2, 0xD1, Op::Enrollment,
         COSAPI_RET_DEV_DEV_OPERATING},
        {"enrollment's abort answered with its waiting", 0xF2, 0xE0, Op::Enrollment, COSAPI_RET_DEV_DEV_OPERATING},
        {"abort of no operation answered with the enrollment's done", 0xF2, 0xE1, Op::None,
         COSAPI_RET_DEV_DEV_OPERATING},
        {"deletion concerning the enrollment answered with its done", 0x0C, 0xE1, Op::Enrollment,
         COSAPI_RET_DEV_DEV_OPERATING},
        {"deletion answered with success", 0x0C, 0x00, Op::None, COSAPI_RET_OK},
        {"deletion answered with the common error", 0x0C, 0xF2, Op::None, COSAPI_RET_DEV_FP_COMMON_ERROR},
        {"abort answered with the enrollment's cancel", 0xF2, 0xE3, Op::None, COSAPI_RET_DEV_OP_CANCEL},
        {"abort answered with the verification's no match", 0xF2, 0xD2, Op::None, COSAPI_RET_DEV_FP_COMMON_ERROR},
        {"list answered with a storage error", 0x1F, 0xE9, Op::None, COSAPI_RET_DEV_STORAGE_ERROR},
        {"session key answered with a time-out", 0xB5, 0xF7, Op::None, COSAPI_RET_DEV_TIMEOUT},
        {"list answered with an invalid state", 0x1F, 0xFB, Op::None, COSAPI_RET_DEV_STATE_INVALID},
        {"deletion answered with resend", 0x0C, 0xFF, Op::None, COSAPI_RET_DEV_NEED_RESEND},
        {"deletion answered with an unknown code", 0x0C, 0xF8, Op::None, COSAPI_RET_UNKOWN},
    };
    // answer2COSRet takes the operation as a third argument, unlike the single-argument
    // receiveData2COSRet tested above.
    for (const auto &c : cases)
        EXPECT_EQ(RecvParser_SModule::answer2COSRet(c.command, c.status, c.concerned), c.expected) << c.name;
}

// The state byte reported by the key's fingerprint function is mapped on its own table. State 0x00
// gives DEV_BUSY, not OK. The last three rows hold codes the module table maps: 0xD4 to
// DEV_FP_NO_FINGER and 0xEB to DEV_FP_WAIT_FINGEROFF. The key table gives all three UNKOWN, so the
// two mappings cannot be shared.
TEST(RecvParserSKF, FingerprintStateTable)
{
    struct {
        // A single state byte. 0xE8 is an example of a value that maps to the same code on the key
        // as on the module.
        uint8_t state;
        uint32_t expected;
    } cases[] = {
        {0x00, COSAPI_RET_DEV_BUSY},
        {0x03, COSAPI_RET_DEV_STATE_INVALID},
        {0x05, COSAPI_RET_DEV_DATA_NOT_FOUND},
        {0x08, COSAPI_RET_DEV_STORAGE_ERROR},
        {0x09, COSAPI_RET_DEV_FP_COMMON_ERROR},
        {0xD0, COSAPI_RET_DEV_WAITING},
        {0xD1, COSAPI_RET_OK},
        {0xD2, COSAPI_RET_DEV_FP_BAD_IMAGE},
        {0xE3, COSAPI_RET_DEV_OP_CANCEL},
        {0xE4, COSAPI_RET_DEV_FP_GOOG_FINGER},
        {0xE5, COSAPI_RET_DEV_FP_REDUNDANT},
        {0xF4, COSAPI_RET_DEV_FP_NO_FINGER},
        {0xE8, COSAPI_RET_DEV_FP_NOT_FULL_FINGER},
        {0xF7, COSAPI_RET_DEV_TIMEOUT},
        // Where key and module differ.
        {0xD4, COSAPI_RET_UNKOWN},
        {0xEB, COSAPI_RET_UNKOWN},
        {0x01, COSAPI_RET_UNKOWN},
    };
    // fpState2COSRet is a static call, so no parser object is built for the test.
    for (const auto &c : cases)
        EXPECT_EQ(RecvParser_SKF::fpState2COSRet(c.state), c.expected) << std::hex << int(c.state);
}

// The key answers with a 16-bit status word. Matching is exact where the rows show it: 0x9000
// gives OK but 0x9001 gives UNKOWN. Within a high byte the low byte picks the result. Under 0x6F,
// 0x6F00 gives DEV_BUSY, 0x6FD1 gives OK and 0x6FE7 gives DEV_FP_NO_FINGER. Under 0x6A, words the
// table does not name, such as 0x6A00, 0x6A80 and 0x6AA0, give IN_DATA_INVALID. Some words share a
// code, for example 0x6A94 with 0x6A91.
TEST(RecvParserSKF, StatusWordTable)
{
    struct {
        // The whole status word, high byte first as written, for example 0x6982.
        uint16_t sw;
        uint32_t expected;
    } cases[] = {
        {0x9000, COSAPI_RET_OK},
        {0x9001, COSAPI_RET_UNKOWN},
        {0x6100, COSAPI_RET_UNKOWN},
        {0x6600, COSAPI_RET_UNKOWN},
        {0x63C2, COSAPI_RET_DEV_PIN_VERIFY_FAIL},
        {0x6400, COSAPI_RET_DEV_STORAGE_ERROR},
        {0x6581, COSAPI_RET_DEV_STORAGE_ERROR},
        {0x6700, COSAPI_RET_DATA_LEN_ERROR},
        {0x6882, COSAPI_RET_COMMAND_INVALID},
        {0x6981, COSAPI_RET_DEV_STRUCT_INVALID},
        {0x6982, COSAPI_RET_DEV_NEED_PIN},
        {0x6983, COSAPI_RET_DEV_PIN_LOCKED},
        {0x6984, COSAPI_RET_DEV_DATA_NOT_FOUND},
        {0x6985, COSAPI_RET_DEV_STATE_INVALID},
        {0x6988, COSAPI_RET_DEV_SW_6988},
        {0x698A, COSAPI_RET_DEV_SW_698A},
        {0x6986, COSAPI_RET_COMMAND_INVALID},
        {0x6A81, COSAPI_RET_NOT_SUPPORTED},
        {0x6A82, COSAPI_RET_FILE_NOT_FOUND},
        {0x6A93, COSAPI_RET_FILE_NOT_FOUND},
        {0x6A83, COSAPI_RET_DEV_DATA_NOT_FOUND},
        {0x6A88, COSAPI_RET_DEV_DATA_NOT_FOUND},
        {0x6A84, COSAPI_RET_DEV_STORAGE_FULL},
        {0x6A85, COSAPI_RET_DATA_LEN_ERROR},
        {0x6A87, COSAPI_RET_DATA_LEN_ERROR},
        {0x6A86, COSAPI_RET_DEV_P1P2_INVALID},
        {0x6A89, COSAPI_RET_DEV_SW_6A89},
        {0x6A8A, COSAPI_RET_DEV_SW_6A8A},
        {0x6A8B, COSAPI_RET_DEV_SW_6A8B},
        {0x6A8C, COSAPI_RET_DEV_SW_6A8C},
        {0x6A90, COSAPI_RET_DEV_SW_6A90},
        {0x6A91, COSAPI_RET_DEV_SW_6A91},
        {0x6A94, COSAPI_RET_DEV_SW_6A91},
        {0x6A92, COSAPI_RET_DEV_SW_6A92},
        {0x6A95, COSAPI_RET_DEV_SW_6A95},
        {0x6A9A, COSAPI_RET_DEV_SW_6A9A},
        {0x6A9F, COSAPI_RET_DEV_SW_6A9F},
        {0x6A00, COSAPI_RET_IN_DATA_INVALID},
        {0x6A80, COSAPI_RET_IN_DATA_INVALID},
        {0x6A8E, COSAPI_RET_IN_DATA_INVALID},
        {0x6AA0, COSAPI_RET_IN_DATA_INVALID},
        {0x6B00, COSAPI_RET_DEV_SW_6B00},
        {0x6B01, COSAPI_RET_DEV_SW_6B01},
        {0x6B02, COSAPI_RET_DEV_P1P2_INVALID},
        {0x6C10, COSAPI_RET_DEV_LE_INVALID},
        {0x6D00, COSAPI_RET_COMMAND_INVALID},
        {0x6E01, COSAPI_RET_DEV_SW_6E01},
        {0x6E02, COSAPI_RET_DEV_SW_6E02},
        {0x6E00, COSAPI_RET_COMMAND_INVALID},
        {0x6F00, COSAPI_RET_DEV_BUSY},
        {0x6FD1, COSAPI_RET_OK},
        {0x6FE7, COSAPI_RET_DEV_FP_NO_FINGER},
        {0x0000, COSAPI_RET_UNKOWN},
    };
    // A uint16_t streams as a number, so no cast is needed. The loop after this one ties 0x6A95 to
    // code 0x80000045 and steps one per word. For 0x6A9A, 0x9A minus 0x95 is 5, giving 0x8000004A,
    // so DEV_SW_6A9A in the table above must hold that same value.
    for (const auto &c : cases)
        EXPECT_EQ(RecvParser_SKF::receiveData2COSRet(c.sw), c.expected) << std::hex << c.sw;

    // The eleven codes of 6A95..6A9F follow each other.
    for (unsigned sw2 = 0x95; sw2 <= 0x9F; sw2++)
        EXPECT_EQ(RecvParser_SKF::receiveData2COSRet((uint16_t)(0x6A00 | sw2)), 0x80000045u + (sw2 - 0x95));
}

}  // namespace
