// The TF-card key through the flat functions: its PIN, raw commands and
// every bank-key operation, with the card's cryptography checked on the
// host with OpenSSL (public keys wrap main keys the card unwraps, work-key
// encryption equals SM4-CTR of the whole data), the pieces of long data,
// and the answers and totals refused where their lengths do not hold.
#include <gtest/gtest.h>

#include <functional>

#include "BankKeyRig.h"
#include "api/pin/AuthAPI_CCoreTF.h"
#include "api/device/DevAPI_CCoreTF.h"
#include "api/bankkey/RTVBAPI_CCoreTF.h"
#include "funclist/FuncListConnect.h"
#include "module/ModuleSm2.h"

namespace banktest {
namespace {

using skfsim::Sm4Mode;

// Points at the string's own bytes. A temporary such as u8("1234") lives until the end of the full
// expression, so the pointer stays valid for the call it is passed to.
const uint8_t *u8(const std::string &s)
{
    return reinterpret_cast<const uint8_t *>(s.data());
}

// Renders bytes in the same hex form as the model's recorded commands, so expected commands can be
// built by concatenation and compared as strings.
std::string hexOf(const Bytes &b)
{
    return keysim::hex(b);
}

// ---- PIN ------------------------------------------------------------------------

TEST(TfCardPin, CommandLayouts)
{
    TfCard c;
    // InitPIN is sent as 808A0000 followed by the three-byte length 000006. The data is 0A 04 and
    // the four PIN bytes: 2 + 4 = 6.
    ASSERT_EQ(COSAPI_InitPIN(c.handle, nullptr, PIN_TYPE_USER, u8("1234"), 4), COSAPI_RET_OK);
    EXPECT_EQ(c.sent().back(), "808A00000000060A04" + hexOf(bytesOf("1234")));
    // A 32-byte PIN is the top of the accepted range. The verify sends it with length 000020 = 32.
    const std::string pin32(32, '9');
    ASSERT_EQ(COSAPI_ChangePIN(c.handle, nullptr, PIN_TYPE_ADMIN, u8("1234"), 4, u8(pin32), 32), COSAPI_RET_OK);
    ASSERT_EQ(COSAPI_VerifyPIN(c.handle, nullptr, PIN_TYPE_USER, u8(pin32), 32), COSAPI_RET_OK);
    EXPECT_EQ(c.sent().back(), "80200000000020" + hexOf(bytesOf(pin32)));
    const std::string six = "123456", eight = "12345678";
    // The PIN changes from 32 bytes to 6, then from 6 to 8; the last command is checked.
    ASSERT_EQ(COSAPI_ChangePIN(c.handle, nullptr, PIN_TYPE_USER, u8(pin32), 32, u8(six), 6), COSAPI_RET_OK);
    ASSERT_EQ(COSAPI_ChangePIN(c.handle, nullptr, PIN_TYPE_USER, u8(six), 6, u8(eight), 8), COSAPI_RET_OK);
    // P1 is 01 for the change. The length 0x11 = 17 is 1 + 6 for the old PIN (06 and its bytes)
    // plus 2 + 8 for the new one (0A 08 and its bytes).
    EXPECT_EQ(c.sent().back(), "808A0100000011"
                               "06" +
                                   hexOf(bytesOf(six)) + "0A08" + hexOf(bytesOf(eight)));

    // PINs outside 1..32 bytes, or missing: the code of a missing parser
    // object, before anything is sent.
    const size_t before = c.sentCount();
    // 33 bytes is one past the range. A zero length and a null PIN pointer are refused with the
    // same code.
    const std::string pin33(33, '9');
    EXPECT_EQ(COSAPI_VerifyPIN(c.handle, nullptr, PIN_TYPE_USER, u8(pin33), 33), COSAPI_RET_RECVPARSER_INVALID);
    EXPECT_EQ(COSAPI_VerifyPIN(c.handle, nullptr, PIN_TYPE_USER, u8(six), 0), COSAPI_RET_RECVPARSER_INVALID);
    EXPECT_EQ(COSAPI_InitPIN(c.handle, nullptr, PIN_TYPE_USER, nullptr, 4), COSAPI_RET_RECVPARSER_INVALID);
    EXPECT_EQ(COSAPI_ChangePIN(c.handle, nullptr, PIN_TYPE_USER, u8(six), 6, u8(pin33), 33),
              COSAPI_RET_RECVPARSER_INVALID);
    EXPECT_EQ(c.sentCount(), before);
}

TEST(TfCardPin, WrongPinDownToLockOut)
{
    TfCard c;
    // Seeded with 9 so that a call that wrote nothing could not pass for the expected 0.
    uint8_t state = 9;
    ASSERT_EQ(COSAPI_GetPINInitState(c.handle, nullptr, PIN_TYPE_USER, &state), COSAPI_RET_OK);
    EXPECT_EQ(state, 0);
    // The init-state query is INS 8C with no data. Before any login the card reports 0.
    EXPECT_EQ(c.sent().back(), "808C0000000000");
    c.login("right-pin");
    ASSERT_EQ(COSAPI_GetPINInitState(c.handle, nullptr, PIN_TYPE_USER, &state), COSAPI_RET_OK);
    EXPECT_EQ(state, 1);

    uint64_t retries = 0;
    // The retry count is read by a verify that carries no PIN, as the command below shows. A
    // freshly initialised PIN starts with 5 tries.
    ASSERT_EQ(COSAPI_GetRetryCount(c.handle, nullptr, PIN_TYPE_USER, &retries), COSAPI_RET_OK);
    EXPECT_EQ(retries, 5u);
    EXPECT_EQ(c.sent().back(), "80200000000000");  // a verify without a PIN
    // Each wrong PIN costs one try, so after attempts one to four the count reads 4, 3, 2 and then
    // 1.
    for (int left = 4; left >= 1; --left) {
        EXPECT_EQ(COSAPI_VerifyPIN(c.handle, nullptr, PIN_TYPE_USER, u8("wrong"), 5), COSAPI_RET_DEV_PIN_VERIFY_FAIL);
        ASSERT_EQ(COSAPI_GetRetryCount(c.handle, nullptr, PIN_TYPE_USER, &retries), COSAPI_RET_OK);
        EXPECT_EQ(retries, static_cast<uint64_t>(left));
    }
    // The fifth wrong attempt uses up the last try and reports a lock, not a failed verify. From
    // then on even the right PIN gets the same code.
    EXPECT_EQ(COSAPI_VerifyPIN(c.handle, nullptr, PIN_TYPE_USER, u8("wrong"), 5), COSAPI_RET_DEV_PIN_LOCKED);
    EXPECT_EQ(COSAPI_VerifyPIN(c.handle, nullptr, PIN_TYPE_USER, u8("right-pin"), 9), COSAPI_RET_DEV_PIN_LOCKED);
    EXPECT_EQ(c.model.pinRetries(), 0);
}

TEST(TfCardPin, SingleByteAnswersAndLogout)
{
    TfCard c;
    c.login();
    // The answer to INS 20, which carries the retry query, is replaced by two bytes. The call
    // refuses it and leaves the caller's 77 untouched.
    c.model.override(0x20, keysim::answer(Bytes{3, 3}));
    uint64_t retries = 77;
    EXPECT_EQ(COSAPI_GetRetryCount(c.handle, nullptr, PIN_TYPE_USER, &retries), COSAPI_RET_IN_DATA_INVALID);
    EXPECT_EQ(retries, 77u);
    // An empty answer to the init-state query (INS 8C) is refused the same way.
    c.model.override(0x8C, keysim::answer(Bytes{}));
    uint8_t state = 7;
    EXPECT_EQ(COSAPI_GetPINInitState(c.handle, nullptr, PIN_TYPE_USER, &state), COSAPI_RET_IN_DATA_INVALID);
    // A null output for the count is refused as a bad argument.
    EXPECT_EQ(COSAPI_GetRetryCount(c.handle, nullptr, PIN_TYPE_USER, nullptr), COSAPI_RET_ARGUMENTBAD);

    // Logout is INS 8E with no data. After it, key generation needs the PIN again.
    ASSERT_EQ(COSAPI_ClearPINState(c.handle, nullptr, PIN_TYPE_USER), COSAPI_RET_OK);
    EXPECT_EQ(c.sent().back(), "808E0000000000");
    // Logged out: the card refuses key changes.
    EXPECT_EQ(COSAPI_RTVB_GenKeyPair(c.handle, nullptr, 1, 1, 256), COSAPI_RET_DEV_NEED_PIN);
}

// ---- Device ---------------------------------------------------------------------

TEST(TfCardDevice, RawCommandsAndNoInformation)
{
    TfCard c;
    _COSAPI_DevInfo info{};
    // The serial number is not offered for this card, while selector 0 succeeds. Neither call
    // sends a command, so the recorded list stays empty.
    EXPECT_EQ(COSAPI_GetDeviceInfo(c.handle, nullptr, DEVINFO_SERIAL_NUMBER, &info), COSAPI_RET_NOT_SUPPORTED);
    EXPECT_EQ(COSAPI_GetDeviceInfo(c.handle, nullptr, 0, &info), COSAPI_RET_OK);
    EXPECT_TRUE(c.sent().empty());

    // The raw command is passed through unchanged: the recorded command equals its hex.
    const Bytes cmd{0x80, 0x56, 0x00, 0x00, 0x00, 0x00, 0x00};
    uint64_t len = 0;
    // With a null output the call only reports the needed length: the 14-byte identity plus the
    // two-byte status word, 16 in all.
    ASSERT_EQ(COSAPI_SendCommand(c.handle, nullptr, cmd.data(), cmd.size(), nullptr, &len), COSAPI_RET_OK);
    EXPECT_EQ(len, 14u + 2);  // identity and status word
    Bytes out(len);
    ASSERT_EQ(COSAPI_SendCommand(c.handle, nullptr, cmd.data(), cmd.size(), out.data(), &len), COSAPI_RET_OK);
    EXPECT_EQ(Bytes(out.end() - 2, out.end()), (Bytes{0x90, 0x00}));
    EXPECT_EQ(c.sent().back(), hexOf(cmd));
    // A length of 3 is too small for the 16-byte answer. The call fails and leaves len at 3.
    len = 3;
    EXPECT_EQ(COSAPI_SendCommand(c.handle, nullptr, cmd.data(), cmd.size(), out.data(), &len),
              COSAPI_RET_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 3u);
    // A null command with a non-zero length is refused by the base layer.
    EXPECT_EQ(COSAPI_SendCommand(c.handle, nullptr, nullptr, 7, out.data(), &len), COSAPI_RET_BASEAPI_INVALID);
}

// Both COS types of the card get the same three objects over one sender.
TEST(TfCardDevice, CoreOfBothTypes)
{
    TfCard c;
    // For the card connected in the rig, the auth, device and bank-key objects each hold the
    // instance's own base object, and fpAPI and skfAPI stay null.
    COSInstance *inst = c.instance();
    EXPECT_EQ(static_cast<BaseAPIEx *>(dynamic_cast<AuthAPI_CCoreTF &>(*inst->authAPI).baseAPI), inst->baseAPI);
    EXPECT_EQ(static_cast<BaseAPIEx *>(dynamic_cast<DevAPI_CCoreTF &>(*inst->devAPI).baseAPI), inst->baseAPI);
    EXPECT_EQ(static_cast<BaseAPIEx *>(dynamic_cast<RTVBAPI_CCoreTF &>(*inst->rtvbAPI).baseAPI), inst->baseAPI);
    EXPECT_EQ(inst->fpAPI, nullptr);
    EXPECT_EQ(inst->skfAPI, nullptr);

    // A second card is registered without a type and connected as COSTYPE_MASS_TFCARD. It gets the
    // same TF-card objects, and its free-space answer is the model's default, 0x010000.
    tfsim::TfCardModel card;
    keysim::ApduDevice dev(card);
    sim::FuncListRegistration reg(dev);
    void *h = nullptr;
    ASSERT_EQ(sim::connectLikeCOSAPI(reg, COSTYPE_MASS_TFCARD, &h), COSAPI_RET_OK);
    uint32_t space = 0;
    EXPECT_EQ(COSAPI_RTVB_GetFreeSpaceSize(h, nullptr, &space), COSAPI_RET_OK);
    EXPECT_EQ(space, 0x010000u);
    EXPECT_NE(dynamic_cast<AuthAPI_CCoreTF *>(COSAPI_Inner_Context(h)->instance->authAPI), nullptr);
    COSAPI_DisConnect(h, nullptr);
}

// ---- Bank key -------------------------------------------------------------------

class BankKey : public ::testing::Test {
protected:
    TfCard c;
    // Every bank-key test starts logged in, because the card refuses key changes without the PIN
    // (see SingleByteAnswersAndLogout).
    void SetUp() override { c.login(); }
    // Builds a 13-byte key header. Byte 0 is the key number, byte 1 the number of the key that
    // wraps it, and the other 11 bytes are a fixed filler. The tests use header(7, 0) to name work
    // key 7.
    Bytes header(uint8_t id, uint8_t wrapper)
    {
        Bytes h(13, 0x48);
        h[0] = id;
        h[1] = wrapper;
        return h;
    }
    // Reads a public key into a 300-byte buffer, which is large enough for the 256-byte RSA key of
    // PublicKeyAnswerLengths, then trims it to the length the call reports.
    Bytes exportPub(uint32_t index)
    {
        Bytes out(300);
        uint32_t len = static_cast<uint32_t>(out.size());
        EXPECT_EQ(COSAPI_RTVB_ExportPubKey(c.handle, nullptr, index, out.data(), &len), COSAPI_RET_OK);
        out.resize(len);
        return out;
    }
    // Main key 1 under the SM2 pair 1, work key 7 under main key 1.
    Bytes loadWorkKey()
    {
        // SM2 pair 1 gives a 64-byte public key. The main key is encrypted to it on the host, so
        // the final check on work key 7 holds only if the card recovered the main key from the
        // blob.
        EXPECT_EQ(COSAPI_RTVB_GenKeyPair(c.handle, nullptr, 1, 1, 256), COSAPI_RET_OK);
        const Bytes pub = exportPub(1);
        EXPECT_EQ(pub.size(), 64u);
        const Bytes mainKey = skfsim::randomBytes(16), workKey = skfsim::randomBytes(16);
        const Bytes blob = skfsim::sm2EncryptTo(pub, mainKey);
        const Bytes mainHeader = header(1, 1), workHeader = header(7, 1);
        EXPECT_EQ(COSAPI_RTVB_ImportMainKey(c.handle, nullptr, mainHeader.data(), blob.data(),
                                            static_cast<uint32_t>(blob.size()), 16, 1),
                  COSAPI_RET_OK);
        // The work key is wrapped on the host with SM4-ECB under the main key; a 16-byte key is
        // exactly one block.
        const Bytes wrapped = skfsim::sm4(Sm4Mode::Ecb, mainKey, {}, workKey, false, true);
        EXPECT_EQ(
            COSAPI_RTVB_ImportWorkKey(c.handle, nullptr, workHeader.data(), wrapped.data(), 16, 16, 2, 0xA1, 0xB2),
            COSAPI_RET_OK);
        // The import is INS 4E with P2 02 taken from the call's 2. Its length 0x1F = 31 is the
        // 13-byte header, the 16 wrapped bytes and the two trailing bytes A1 B2 passed last.
        EXPECT_EQ(c.sent().back(), "804E0002"
                                   "00001F" +
                                       hexOf(workHeader) + hexOf(wrapped) + "A1B2");
        // The model holding the same work key shows the card unwrapped it with the main key it
        // recovered.
        EXPECT_EQ(c.model.workKey(7), workKey);
        return workKey;
    }
};

TEST_F(BankKey, KeyPairsIdentifiersAndPublicKeys)
{
    // Each refused call below is caught before anything is sent. These are key numbers 0 and 4 for
    // the identifier, and for generation type 0 with 1000 bits, type 1 with 1024 bits, and type 2.
    const size_t before = c.sentCount();
    Bytes id(32);
    uint32_t len = static_cast<uint32_t>(id.size());
    EXPECT_EQ(COSAPI_RTVB_GetKeyID(c.handle, nullptr, 0, id.data(), &len), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(COSAPI_RTVB_GetKeyID(c.handle, nullptr, 4, id.data(), &len), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(COSAPI_RTVB_GenKeyPair(c.handle, nullptr, 2, 0, 1000), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(COSAPI_RTVB_GenKeyPair(c.handle, nullptr, 2, 1, 1024), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(COSAPI_RTVB_GenKeyPair(c.handle, nullptr, 2, 2, 256), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(c.sentCount(), before);

    // Type 0 with 1152 bits is sent as P1 01, P2 01 with the key number as its one data byte. Type
    // 1 with 256 bits goes out as P1 02, P2 00.
    ASSERT_EQ(COSAPI_RTVB_GenKeyPair(c.handle, nullptr, 2, 0, 1152), COSAPI_RET_OK);
    EXPECT_EQ(c.sent().back(), "80480101000001"
                               "02");
    ASSERT_EQ(COSAPI_RTVB_GenKeyPair(c.handle, nullptr, 3, 1, 256), COSAPI_RET_OK);
    EXPECT_EQ(c.sent().back(), "80480200000001"
                               "03");
    // The public key lengths follow the bit sizes: 1152 / 8 = 144 bytes, and the 256-bit SM2 pair
    // gives 64 bytes.
    EXPECT_EQ(exportPub(2).size(), 144u);
    EXPECT_EQ(exportPub(3).size(), 64u);

    // Seeded with 9 so that unwritten bytes show. Pair 3 reports present (1) and kind 2, the SM2
    // kind named in DegenerateAnswersAreRefused, while pair 1, never generated, reports 0.
    uint8_t loaded[2] = {9, 9};
    ASSERT_EQ(COSAPI_RTVB_KeyLoaded(c.handle, nullptr, 3, loaded), COSAPI_RET_OK);
    EXPECT_EQ(loaded[0], 1);
    EXPECT_EQ(loaded[1], 2);
    ASSERT_EQ(COSAPI_RTVB_KeyLoaded(c.handle, nullptr, 1, loaded), COSAPI_RET_OK);
    EXPECT_EQ(loaded[0], 0);

    len = 0;
    // With a null output the call reports the 20-byte length. The identifier equals the SHA-1 of
    // the exported public key, and pair 1, which has no key, answers not found.
    ASSERT_EQ(COSAPI_RTVB_GetKeyID(c.handle, nullptr, 3, nullptr, &len), COSAPI_RET_OK);
    EXPECT_EQ(len, 20u);
    ASSERT_EQ(COSAPI_RTVB_GetKeyID(c.handle, nullptr, 3, id.data(), &len), COSAPI_RET_OK);
    EXPECT_EQ(Bytes(id.begin(), id.begin() + 20), skfsim::sha1(exportPub(3)));
    EXPECT_EQ(COSAPI_RTVB_GetKeyID(c.handle, nullptr, 1, id.data(), &len), COSAPI_RET_DEV_DATA_NOT_FOUND);
}

// The kind byte fixes the answer's length; an empty answer has no kind
// byte and no key, and is refused rather than delivering minus one byte; a
// kind the card does not have is refused.
TEST_F(BankKey, PublicKeyAnswerLengths)
{
    // Each case pairs a card answer with the expected code and, on success, the delivered length,
    // which is the answer less its kind byte.
    struct Case {
        Bytes answer;
        uint32_t rc;
        uint32_t len;
    };
    // Traced: kind 2 takes 65 bytes and gives 64; kind 1 takes 257 or 129 and gives 256 or 128.
    // Kind 2 at 64 bytes and kind 1 at 130 are refused.
    const Case cases[] = {
        {Bytes(65, 2), COSAPI_RET_OK, 64},
        {Bytes(257, 1), COSAPI_RET_OK, 256},
        {Bytes(129, 1), COSAPI_RET_OK, 128},
        {Bytes(64, 2), COSAPI_RET_IN_DATA_INVALID, 0},
        {Bytes(130, 1), COSAPI_RET_IN_DATA_INVALID, 0},
        {Bytes(7, 5), COSAPI_RET_IN_DATA_INVALID, 0},
        {Bytes{}, COSAPI_RET_IN_DATA_INVALID, 0},
    };
    for (const Case &t : cases) {
        Bytes answer = t.answer;
        // Answers of a known kind keep their first byte and get a filler for the key bytes; 65
        // bytes of 2 become kind 2 and 64 key bytes. Kind 5 and the empty answer are used as they
        // are.
        if (!answer.empty() && (answer[0] == 1 || answer[0] == 2))
            std::fill(answer.begin() + 1, answer.end(), 0x5C);
        // Replaces the card's answer to the export command, INS 4A, for the next call.
        c.model.override(0x4A, keysim::answer(answer));
        Bytes out(300);
        uint32_t len = static_cast<uint32_t>(out.size());
        EXPECT_EQ(COSAPI_RTVB_ExportPubKey(c.handle, nullptr, 1, out.data(), &len), t.rc) << t.answer.size();
        if (t.rc == COSAPI_RET_OK) {
            EXPECT_EQ(len, t.len);
        }
    }
}

// Answers that are not the answer to the request: a public key of a kind
// other than RSA (1) or SM2 (2), at any length, and an encrypted piece whose
// length is neither the input's nor the input's rounded up to whole 16-byte
// blocks. Each is refused and the caller's output stays as it was; the
// lengths a cipher may have pass.
TEST_F(BankKey, DegenerateAnswersAreRefused)
{
    const Bytes head = header(7, 0);
    // exportKey reads pair 1 into the case's buffer. encrypt builds a call that creates inputLen
    // bytes of 0x33 on each run and encrypts them under header(7, 0).
    const auto exportKey = [&](Bytes &out, uint32_t &len) {
        return COSAPI_RTVB_ExportPubKey(c.handle, nullptr, 1, out.data(), &len);
    };
    const auto encrypt = [&](size_t inputLen) {
        // inputLen is captured by value because it is a parameter of the outer lambda and is gone
        // by the time the case runs. head and c belong to the test and outlive the table.
        return [&, inputLen](Bytes &out, uint32_t &len) {
            const Bytes data(inputLen, 0x33);
            return COSAPI_RTVB_EncryptWithWorkKey(c.handle, nullptr, data.data(), static_cast<uint32_t>(data.size()),
                                                  head.data(), out.data(), &len);
        };
    };
    struct Case {
        const char *name;
        uint8_t ins;
        bool accepted;  // the header command that comes first
        Bytes answer;
        std::function<uint32_t(Bytes &, uint32_t &)> call;
        uint32_t rc;
    };
    // The rounding rule traced: 17 bytes round up to two blocks, 32, so answers of 17 and 32 pass
    // and 16 does not. 32 bytes is already whole, so only 32 passes and 48 is refused.
    const Case cases[] = {
        {"kind 0, empty key", 0x4A, false, Bytes{0}, exportKey, COSAPI_RET_IN_DATA_INVALID},
        {"kind 3, 3-byte key", 0x4A, false, Bytes{3, 1, 2, 3}, exportKey, COSAPI_RET_IN_DATA_INVALID},
        {"kind 0 of an SM2 key's length", 0x4A, false, Bytes(65, 0), exportKey, COSAPI_RET_IN_DATA_INVALID},
        {"kind 0xFF of an RSA key's length", 0x4A, false, Bytes(257, 0xFF), exportKey, COSAPI_RET_IN_DATA_INVALID},
        {"32 bytes answered with 3", 0x50, true, Bytes(3, 0xC3), encrypt(32), COSAPI_RET_IN_DATA_INVALID},
        {"32 bytes answered with nothing", 0x50, true, Bytes(), encrypt(32), COSAPI_RET_IN_DATA_INVALID},
        {"32 bytes answered with 48", 0x50, true, Bytes(48, 0xC3), encrypt(32), COSAPI_RET_IN_DATA_INVALID},
        {"17 bytes answered with 16", 0x50, true, Bytes(16, 0xC3), encrypt(17), COSAPI_RET_IN_DATA_INVALID},
        {"17 bytes answered with 17", 0x50, true, Bytes(17, 0xC3), encrypt(17), COSAPI_RET_OK},
        {"17 bytes answered with 32", 0x50, true, Bytes(32, 0xC3), encrypt(17), COSAPI_RET_OK},
        {"32 bytes answered with 32", 0x50, true, Bytes(32, 0xC3), encrypt(32), COSAPI_RET_OK},
    };
    for (const Case &t : cases) {
        SCOPED_TRACE(t.name);
        // Encryption sends its header command before the piece, so a success status is queued for
        // it first. Overrides on one INS are used one per command, in order.
        if (t.accepted)
            c.model.override(t.ins, keysim::status(0x9000));
        c.model.override(t.ins, keysim::answer(t.answer));
        // The output starts as 300 bytes of EE and len as 300, so any write made on a refused
        // answer would show.
        Bytes out(300, 0xEE);
        uint32_t len = static_cast<uint32_t>(out.size());
        EXPECT_EQ(t.call(out, len), t.rc);
        if (t.rc == COSAPI_RET_OK) {
            // On success the delivered bytes are exactly the card's answer, 17 or 32 bytes.
            EXPECT_EQ(Bytes(out.begin(), out.begin() + len), t.answer);
        } else {
            EXPECT_EQ(out, Bytes(300, 0xEE));
            EXPECT_EQ(len, 300u);
        }
    }
}

TEST_F(BankKey, WorkKeyEncryptionEqualsOpenSsl)
{
    const Bytes workKey = loadWorkKey();
    const Bytes head = header(7, 0);
    const Bytes data = skfsim::randomBytes(10000);
    // The expected result is SM4-CTR under the work key with a zero 16-byte counter block, over
    // all 10000 bytes at once.
    const Bytes expected = skfsim::sm4(Sm4Mode::Ctr, workKey, Bytes(16, 0), data, false, true);
    // Clearing the record leaves only the commands of this operation.
    c.model.clearCommands();
    // A null output asks only for the length, yet the whole exchange is still sent, as the four
    // commands show.
    uint32_t len = 0;
    ASSERT_EQ(COSAPI_RTVB_EncryptWithWorkKey(c.handle, nullptr, data.data(), static_cast<uint32_t>(data.size()),
                                             head.data(), nullptr, &len),
              COSAPI_RET_OK);
    EXPECT_EQ(len, 10000u);
    // The header and total, then pieces of 4000, 4000 and 2000.
    std::vector<std::string> sent = c.sent();
    ASSERT_EQ(sent.size(), 4u);
    // The header command is INS 50, P1 00, length 0x0F = 15. That is the 13-byte header plus the
    // two-byte total 0x2710 = 10000.
    EXPECT_EQ(sent[0], "8050000000000F" + hexOf(head) + "2710");
    // The 10000 bytes go in pieces of at most 0x0FA0 = 4000. P1 is 01 for a piece with more to
    // follow and 02 for the last, here 0x07D0 = 2000.
    EXPECT_EQ(sent[1].substr(0, 14), "80500100000FA0");
    EXPECT_EQ(sent[2].substr(0, 14), "80500100000FA0");
    EXPECT_EQ(sent[3].substr(0, 14), "805002000007D0");

    Bytes cipher(len);
    ASSERT_EQ(COSAPI_RTVB_EncryptWithWorkKey(c.handle, nullptr, data.data(), static_cast<uint32_t>(data.size()),
                                             head.data(), cipher.data(), &len),
              COSAPI_RET_OK);
    // Matching the host's single CTR pass shows that the card's pieces continue one counter stream
    // instead of restarting it at each 4000-byte piece.
    EXPECT_EQ(cipher, expected);
    Bytes back(len);
    ASSERT_EQ(COSAPI_RTVB_DecryptWithWorkKey(c.handle, nullptr, cipher.data(), static_cast<uint32_t>(cipher.size()),
                                             head.data(), back.data(), &len),
              COSAPI_RET_OK);
    EXPECT_EQ(back, data);
    // Decryption is sent as INS 52.
    EXPECT_EQ(c.sent().back().substr(0, 4), "8052");
    // A 10-byte buffer is too small for 10000 bytes; the code comes back and len is left at 10.
    len = 10;
    EXPECT_EQ(COSAPI_RTVB_DecryptWithWorkKey(c.handle, nullptr, cipher.data(), static_cast<uint32_t>(cipher.size()),
                                             head.data(), back.data(), &len),
              COSAPI_RET_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 10u);
}

TEST_F(BankKey, PiecesAtTheFourThousandByteBoundary)
{
    loadWorkKey();
    const Bytes head = header(7, 0);
    struct Case {
        size_t size;
        std::vector<std::string> pieces;  // P1 and Lc of each piece
    };
    // Exactly 4000 bytes is one final piece. 4001 is a full piece and a final single byte, 8000 is
    // two pieces with the second final, and 1 byte is one final piece.
    const Case cases[] = {{4000, {"0200000FA0"}},
                          {4001, {"0100000FA0", "0200000001"}},
                          {8000, {"0100000FA0", "0200000FA0"}},
                          {1, {"0200000001"}}};
    for (const Case &t : cases) {
        const Bytes data(t.size, 0x33);
        Bytes out(t.size);
        uint32_t len = static_cast<uint32_t>(out.size());
        c.model.clearCommands();
        ASSERT_EQ(COSAPI_RTVB_EncryptWithWorkKey(c.handle, nullptr, data.data(), static_cast<uint32_t>(data.size()),
                                                 head.data(), out.data(), &len),
                  COSAPI_RET_OK);
        const std::vector<std::string> sent = c.sent();
        ASSERT_EQ(sent.size(), t.pieces.size() + 1) << t.size;
        for (size_t i = 0; i < t.pieces.size(); ++i)
            EXPECT_EQ(sent[i + 1].substr(4, 10), t.pieces[i]) << t.size;
    }
}

// The totals travel in two bytes: data that they cannot describe is
// refused before anything is sent, not announced with a cut total.
TEST_F(BankKey, TotalsOverSixteenBitsAreRefused)
{
    const Bytes head = header(7, 0);
    // 65536 is one more than two bytes can hold (0xFFFF = 65535), so encryption, decryption and
    // certificate writing each refuse it. An empty input and a null header are refused too.
    const Bytes data(65536, 1);
    uint32_t len = static_cast<uint32_t>(data.size());
    Bytes out(data.size());
    const size_t before = c.sentCount();
    EXPECT_EQ(COSAPI_RTVB_EncryptWithWorkKey(c.handle, nullptr, data.data(), 65536, head.data(), out.data(), &len),
              COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(COSAPI_RTVB_DecryptWithWorkKey(c.handle, nullptr, data.data(), 65536, head.data(), out.data(), &len),
              COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(COSAPI_RTVB_WriteCert(c.handle, nullptr, 5, data.data(), 65536), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(COSAPI_RTVB_EncryptWithWorkKey(c.handle, nullptr, data.data(), 0, head.data(), out.data(), &len),
              COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(COSAPI_RTVB_EncryptWithWorkKey(c.handle, nullptr, data.data(), 16, nullptr, out.data(), &len),
              COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(c.sentCount(), before);
}

TEST_F(BankKey, FailingPieceEndsTheOperation)
{
    loadWorkKey();
    const Bytes head = header(7, 0);
    const Bytes data(9000, 0x44);
    c.model.override(0x50, keysim::status(0x9000));       // the header
    c.model.override(0x50, keysim::answer(Bytes(4000)));  // piece 1
    c.model.override(0x50, keysim::status(0x6A80));       // piece 2 fails
    c.model.clearCommands();
    Bytes out(9000);
    uint32_t len = static_cast<uint32_t>(out.size());
    EXPECT_EQ(COSAPI_RTVB_EncryptWithWorkKey(c.handle, nullptr, data.data(), 9000, head.data(), out.data(), &len),
              COSAPI_RET_IN_DATA_INVALID);
    // 9000 bytes need three pieces (4000, 4000, 1000). Only the header and two pieces are sent, so
    // the third is never tried, and len keeps its 9000.
    EXPECT_EQ(c.sent().size(), 3u);
    EXPECT_EQ(len, 9000u);
}

TEST_F(BankKey, MainKeyChecks)
{
    // Each of these is refused before sending: a 24-byte main key, a 3 as the last argument, an
    // empty blob, and a 15-byte work key.
    const Bytes head = header(1, 1), blob(100, 1);
    const size_t before = c.sentCount();
    EXPECT_EQ(COSAPI_RTVB_ImportMainKey(c.handle, nullptr, head.data(), blob.data(), 100, 24, 1),
              COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(COSAPI_RTVB_ImportMainKey(c.handle, nullptr, head.data(), blob.data(), 100, 16, 3),
              COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(COSAPI_RTVB_ImportMainKey(c.handle, nullptr, head.data(), blob.data(), 0, 16, 1), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(COSAPI_RTVB_ImportWorkKey(c.handle, nullptr, head.data(), blob.data(), 16, 15, 1, 0, 0),
              COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(c.sentCount(), before);
    // The card's answer to INS 4C is replaced by a plain success status, so the result depends
    // only on the command the call builds.
    c.model.override(0x4C, keysim::status(0x9000));
    ASSERT_EQ(COSAPI_RTVB_ImportMainKey(c.handle, nullptr, head.data(), blob.data(), 100, 16, 2), COSAPI_RET_OK);
    // P2 02 is the last argument. The length 0x72 = 114 is the 13-byte header, one key-length byte
    // and the 100-byte blob.
    EXPECT_EQ(c.sent().back().substr(0, 14), "804C0002000072");
    // The offset 14 + 26 skips the 7-byte command head and the 13-byte header, both as hex, and
    // lands on 10 = 16.
    EXPECT_EQ(c.sent().back().substr(14 + 26, 2), "10");  // the key length after the header
}

TEST_F(BankKey, CertificatesInPieces)
{
    const Bytes cert = skfsim::randomBytes(9000);
    c.model.clearCommands();
    ASSERT_EQ(COSAPI_RTVB_WriteCert(c.handle, nullptr, 0x01020305, cert.data(), 9000), COSAPI_RET_OK);
    std::vector<std::string> sent = c.sent();
    ASSERT_EQ(sent.size(), 4u);
    // The header command carries the total 0x2328 = 9000 and the four-byte certificate number,
    // whose low byte 05 is also in P2. The pieces are 4000, 4000 and 1000 bytes, with P1 01, 01
    // and 02.
    EXPECT_EQ(sent[0], "80820005000006"
                       "2328"
                       "01020305");
    EXPECT_EQ(sent[1].substr(0, 8), "80820100");
    EXPECT_EQ(sent[3].substr(0, 8), "80820200");
    EXPECT_EQ(c.model.certificate(0x01020305), cert);

    c.model.clearCommands();
    uint32_t len = 0;
    // A null output still reads the whole certificate. The first command sends the number, and
    // each piece command asks for its own length: 0x0FA0 = 4000 twice, then 0x03E8 = 1000.
    ASSERT_EQ(COSAPI_RTVB_ReadCert(c.handle, nullptr, 0x01020305, nullptr, &len), COSAPI_RET_OK);
    EXPECT_EQ(len, 9000u);
    sent = c.sent();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0], "8084000000000401020305");
    EXPECT_EQ(sent[1], "80840100000002"
                       "0FA0");
    EXPECT_EQ(sent[3], "80840200000002"
                       "03E8");
    Bytes back(len);
    ASSERT_EQ(COSAPI_RTVB_ReadCert(c.handle, nullptr, 0x01020305, back.data(), &len), COSAPI_RET_OK);
    EXPECT_EQ(back, cert);

    ASSERT_EQ(COSAPI_RTVB_DeleteCert(c.handle, nullptr, 0x01020305), COSAPI_RET_OK);
    // Deleting one certificate sends P1 01 with its number; deleting all sends P1 00 and no data.
    EXPECT_EQ(c.sent().back(), "8086010000000401020305");
    EXPECT_TRUE(c.model.certificate(0x01020305).empty());
    ASSERT_EQ(COSAPI_RTVB_DeleteAllCerts(c.handle, nullptr), COSAPI_RET_OK);
    EXPECT_EQ(c.sent().back(), "80860000000000");
}

TEST_F(BankKey, ReadCertBoundaries)
{
    // At exactly 4000 bytes the read takes one final piece, P1 02 asking for 0FA0. At 4001 a full
    // piece is followed by a final one asking for 1 byte.
    for (size_t size : {4000u, 4001u}) {
        const Bytes cert(size, 0x21);
        ASSERT_EQ(COSAPI_RTVB_WriteCert(c.handle, nullptr, 9, cert.data(), static_cast<uint32_t>(size)), COSAPI_RET_OK);
        c.model.clearCommands();
        Bytes back(size);
        uint32_t len = static_cast<uint32_t>(size);
        ASSERT_EQ(COSAPI_RTVB_ReadCert(c.handle, nullptr, 9, back.data(), &len), COSAPI_RET_OK);
        EXPECT_EQ(back, cert);
        const std::vector<std::string> sent = c.sent();
        if (size == 4000) {
            EXPECT_EQ(sent, (std::vector<std::string>{"8084000000000400000009", "80840200000002"
                                                                                "0FA0"}));
        } else {
            EXPECT_EQ(sent, (std::vector<std::string>{"8084000000000400000009",
                                                      "80840100000002"
                                                      "0FA0",
                                                      "80840200000002"
                                                      "0001"}));
        }
    }
}

// A piece answer of other than the asked length (an empty one in
// particular) ends the read; it does not ask again for ever.
TEST_F(BankKey, ReadCertStopsOnShortPieces)
{
    // The first answer announces 16 bytes and the piece answer is empty. The read stops after two
    // commands with a receive error and does not ask again.
    c.model.override(0x84, keysim::answer(Bytes{0x00, 0x10}));  // 16 bytes announced
    c.model.override(0x84, keysim::answer(Bytes{}));
    c.model.clearCommands();
    Bytes back(16);
    uint32_t len = 16;
    EXPECT_EQ(COSAPI_RTVB_ReadCert(c.handle, nullptr, 3, back.data(), &len), COSAPI_RET_RECEIVE_DATA_INVALID);
    EXPECT_EQ(c.sent().size(), 2u);

    c.model.override(0x84, keysim::answer(Bytes{0x00, 0x10}));
    // A 15-byte piece for a 16-byte request ends the read the same way. A three-byte answer to the
    // first command, where the total takes two, is refused as bad input.
    c.model.override(0x84, keysim::answer(Bytes(15, 1)));
    EXPECT_EQ(COSAPI_RTVB_ReadCert(c.handle, nullptr, 3, back.data(), &len), COSAPI_RET_RECEIVE_DATA_INVALID);
    c.model.override(0x84, keysim::answer(Bytes{0x00, 0x10, 0x00}));
    EXPECT_EQ(COSAPI_RTVB_ReadCert(c.handle, nullptr, 3, back.data(), &len), COSAPI_RET_IN_DATA_INVALID);
}

// Every step of the destruction is sent; the first that failed is the
// result instead of a success.
TEST_F(BankKey, DestroyReportsTheFirstFailingStep)
{
    // Generating pair 2 lets the model show that the destruction removed it.
    ASSERT_EQ(COSAPI_RTVB_GenKeyPair(c.handle, nullptr, 2, 1, 256), COSAPI_RET_OK);
    c.model.clearCommands();
    ASSERT_EQ(COSAPI_RTVB_DestroySEKey(c.handle, nullptr), COSAPI_RET_OK);
    // Destruction sends INS 54 four times, with P1 00 to 03 and no data.
    EXPECT_EQ(c.sent(),
              (std::vector<std::string>{"80540000000000", "80540100000000", "80540200000000", "80540300000000"}));
    EXPECT_FALSE(c.model.keyPairPresent(2));

    // The first three steps get success, 6A88 and 6985, and the fourth the model's own answer. All
    // four are still sent, and the result is the code for 6A88, the first failure, not for 6985.
    c.model.override(0x54, keysim::status(0x9000));
    c.model.override(0x54, keysim::status(0x6A88));
    c.model.override(0x54, keysim::status(0x6985));
    c.model.clearCommands();
    EXPECT_EQ(COSAPI_RTVB_DestroySEKey(c.handle, nullptr), COSAPI_RET_DEV_DATA_NOT_FOUND);
    EXPECT_EQ(c.sent().size(), 4u);

    ASSERT_EQ(COSAPI_ClearPINState(c.handle, nullptr, PIN_TYPE_USER), COSAPI_RET_OK);
    // After logout the destruction needs the PIN.
    EXPECT_EQ(COSAPI_RTVB_DestroySEKey(c.handle, nullptr), COSAPI_RET_DEV_NEED_PIN);
}

TEST_F(BankKey, IdentityFlashAndFreeSpace)
{
    Bytes out(32);
    uint32_t len = static_cast<uint32_t>(out.size());
    ASSERT_EQ(COSAPI_RTVB_WhoAmI(c.handle, nullptr, out.data(), &len), COSAPI_RET_OK);
    // The model's default identity is the 14 bytes of "TFSIM-ID-2047Z".
    EXPECT_EQ(Bytes(out.begin(), out.begin() + len), bytesOf("TFSIM-ID-2047Z"));
    // Digits 01 02 03 04 at offsets 9 to 12 become the characters 1 to 4.
    c.model.setIdentity(Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 0xFF});
    len = static_cast<uint32_t>(out.size());
    ASSERT_EQ(COSAPI_RTVB_WhoAmI(c.handle, nullptr, out.data(), &len), COSAPI_RET_OK);
    // Byte 13, 0xFF, lies outside offsets 9 to 12 and comes back unchanged.
    EXPECT_EQ(Bytes(out.begin() + 9, out.begin() + 14), (Bytes{'1', '2', '3', '4', 0xFF}));
    // A shorter block changes only the bytes it has.
    c.model.setIdentity(Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 6});
    len = static_cast<uint32_t>(out.size());
    ASSERT_EQ(COSAPI_RTVB_WhoAmI(c.handle, nullptr, out.data(), &len), COSAPI_RET_OK);
    // The 11-byte block gives len 11, with 05 and 06 at offsets 9 and 10 turned into '5' and '6'.
    EXPECT_EQ(len, 11u);
    EXPECT_EQ(Bytes(out.begin() + 9, out.begin() + 11), (Bytes{'5', '6'}));

    len = static_cast<uint32_t>(out.size());
    // The flash identifier is 8 bytes, read with INS 92 and no data.
    ASSERT_EQ(COSAPI_RTVB_GetFlashID(c.handle, nullptr, out.data(), &len), COSAPI_RET_OK);
    EXPECT_EQ(len, 8u);
    EXPECT_EQ(c.sent().back(), "80920000000000");

    uint32_t space = 0;
    c.model.setFreeSpace(0x010000);
    // The 0x010000 set on the model reads back as 65536; a null output is refused.
    ASSERT_EQ(COSAPI_RTVB_GetFreeSpaceSize(c.handle, nullptr, &space), COSAPI_RET_OK);
    EXPECT_EQ(space, 65536u);
    EXPECT_EQ(COSAPI_RTVB_GetFreeSpaceSize(c.handle, nullptr, nullptr), COSAPI_RET_RECVPARSER_INVALID);
    // A two-byte free-space answer is refused. So is a one-byte answer to the key-loaded query
    // (INS 46), which fills two output bytes.
    c.model.override(0x88, keysim::answer(Bytes{1, 0}));
    EXPECT_EQ(COSAPI_RTVB_GetFreeSpaceSize(c.handle, nullptr, &space), COSAPI_RET_IN_DATA_INVALID);
    c.model.override(0x46, keysim::answer(Bytes{1}));
    uint8_t loaded[2];
    EXPECT_EQ(COSAPI_RTVB_KeyLoaded(c.handle, nullptr, 1, loaded), COSAPI_RET_IN_DATA_INVALID);
}

}  // namespace
}  // namespace banktest
