// Sensor images of every family that captures them, the time-out an image
// exchange carries, and the match-on-host classes, which offer nothing but
// images, calibration and abort.
#include "ModuleRig.h"

#include <cstring>

using namespace modfp;
using modsim::Bytes;
namespace cmd = modsim::cmd;

namespace {

// Byte i holds seed + 7*i reduced to 8 bits, so seed 1 gives 1, 8, 15, … and wraps after 256,
// which lets each image kind get distinct content.
Bytes pattern(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = static_cast<uint8_t>(seed + i * 7);
    return b;
}

// Each test gets a fresh ModuleRig for the parameter family, so the command log and the stored
// images start empty.
class ImageFamily : public ::testing::TestWithParam<Family> {
protected:
    ImageFamily() : rig(GetParam()) {}
    ModuleRig rig;
};

TEST_P(ImageFamily, LengthQueryThenCopyOfEachKind)
{
    // Kinds 0 to 2 get images of 1200, 1201 and 1202 bytes, so a wrong kind shows up as a wrong
    // length.
    for (uint8_t kind = 0; kind < 3; kind++) {
        SCOPED_TRACE(int(kind));
        const Bytes image = pattern(1200 + kind, kind);
        rig.model().setImage(kind, image);
        uint64_t len = 0;
        // A null buffer asks only for the length, yet the count below shows it still sends a
        // capture.
        ASSERT_EQ(rig.fp().getSensorImage(rig.handle, nullptr, kind, nullptr, &len), COSAPI_RET_OK);
        EXPECT_EQ(len, image.size());

        // A 1000-byte buffer is too small: the call must leave both the length and every byte of
        // the buffer as they were.
        Bytes small(1000, 0xAB);
        len = small.size();
        EXPECT_EQ(rig.fp().getSensorImage(rig.handle, nullptr, kind, small.data(), &len), COSAPI_RET_BUFFER_TOO_SMALL);
        EXPECT_EQ(len, 1000u);
        EXPECT_EQ(small, Bytes(1000, 0xAB));

        // The 2000-byte buffer is larger than needed; only the first image.size() bytes are
        // compared, and the length shrinks to the image size.
        Bytes buf(2000, 0);
        len = buf.size();
        ASSERT_EQ(rig.fp().getSensorImage(rig.handle, nullptr, kind, buf.data(), &len), COSAPI_RET_OK);
        ASSERT_EQ(len, image.size());
        EXPECT_TRUE(std::equal(image.begin(), image.end(), buf.begin()));
        // Three calls mean three captures, so no call reuses an image fetched by an earlier one.
        EXPECT_EQ(rig.model().count(static_cast<uint8_t>(cmd::Image0 + kind)), 3u);  // every call captures
    }
}

TEST_P(ImageFamily, UnknownKindAndMissingLengthSendNothing)
{
    uint64_t len = 10;
    uint8_t buf[10];
    // Kinds run 0 to 2, so 3 is refused; a null length pointer is caught as a bad argument, and
    // neither case reaches the module.
    EXPECT_EQ(rig.fp().getSensorImage(rig.handle, nullptr, 3, buf, &len), COSAPI_RET_NOT_SUPPORTED);
    EXPECT_EQ(rig.fp().getSensorImage(rig.handle, nullptr, 3, buf, nullptr), COSAPI_RET_ARGUMENTBAD);
    EXPECT_TRUE(rig.model().commands().empty());
}

// A caller block with its own 5 ms setting must come back unchanged, while each exchange this call
// makes carries a 60000 ms time-out; a null block gets the same.
TEST_P(ImageFamily, ImageExchangeCarriesAMinuteTimeoutOnACopy)
{
    rig.model().setImage(0, pattern(64, 1));
    for (bool withCallerBlock : {false, true}) {
        SCOPED_TRACE(withCallerBlock);
        _deviceContext caller{};
        caller.timeoutValid = 0;
        caller.timeoutMs = 5;
        // Marks where this iteration's exchanges start in the rig's log, because the log keeps the
        // first iteration's entries.
        const size_t before = rig.seen().size();
        uint64_t len = 0;
        ASSERT_EQ(rig.fp().getSensorImage(rig.handle, withCallerBlock ? &caller : nullptr, 0, nullptr, &len),
                  COSAPI_RET_OK);
        EXPECT_EQ(caller.timeoutValid, 0);
        EXPECT_EQ(caller.timeoutMs, 5u);
        const auto seen = rig.seen();
        ASSERT_GT(seen.size(), before);
        // The serial sender reads nothing before its write: the exchange
        // before it read its whole answer, so the line holds nothing of it.
        for (size_t i = before; i < seen.size(); i++) {
            ASSERT_TRUE(seen[i].hadContext);
            // Every road waits at most 60 s for the image, the HID one too
            // (its sender takes the block's time-out when it has none of
            // its own).
            EXPECT_EQ(seen[i].timeoutValid, 1);
            EXPECT_EQ(seen[i].timeoutMs, 60000u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Families, ImageFamily,
                         ::testing::Values(Family::SerialMoc, Family::UsbMoc, Family::WbfMoc, Family::SerialMoh,
                                           Family::WbfMoh),
                         [](const ::testing::TestParamInfo<Family> &i) { return familyName(i.param); });

// Unlike the families above, the null length pointer also gets NOT_SUPPORTED here, so support is
// checked before arguments.
TEST(MassStorageImages, NotOffered)
{
    ModuleRig rig(Family::BHolm);
    uint64_t len = 0;
    EXPECT_EQ(rig.fp().getSensorImage(rig.handle, nullptr, 0, nullptr, &len), COSAPI_RET_NOT_SUPPORTED);
    EXPECT_EQ(rig.fp().getSensorImage(rig.handle, nullptr, 0, nullptr, nullptr), COSAPI_RET_NOT_SUPPORTED);
    EXPECT_TRUE(rig.model().commands().empty());
}

class MohFamily : public ::testing::TestWithParam<Family> {
protected:
    MohFamily() : rig(GetParam()) {}
    ModuleRig rig;
};

// Every template call is refused before any argument is used, even with null pointers, and sends
// nothing; only calibrate and abort reach the module, in call order.
TEST_P(MohFamily, TemplateOperationsAreNotOfferedAndSendNothing)
{
    _COSAPI_EnrollFPMessage em{};
    em.record = indexRecord(1);
    _COSAPI_VerifyFPMessage vm{};
    vm.type = VERIFY_BY_RANGE;
    vm.startRecord = indexRecord(0);
    uint64_t count = 1;
    _COSAPI_FPRecord rec{};
    FPAPI_SModuleBase &fp = rig.fp();
    EXPECT_EQ(fp.enrollFP(rig.handle, nullptr, &em), COSAPI_RET_NOT_SUPPORTED);
    EXPECT_EQ(fp.getEnrollFPState(rig.handle, nullptr, nullptr, &rec), COSAPI_RET_NOT_SUPPORTED);
    EXPECT_EQ(fp.verifyFP(rig.handle, nullptr, &vm), COSAPI_RET_NOT_SUPPORTED);
    EXPECT_EQ(fp.getVerifyFPState(rig.handle, nullptr, nullptr, nullptr, &count), COSAPI_RET_NOT_SUPPORTED);
    EXPECT_EQ(fp.getFPList(rig.handle, nullptr, nullptr, &count), COSAPI_RET_NOT_SUPPORTED);
    EXPECT_EQ(fp.deleteFP(rig.handle, nullptr, nullptr, 0), COSAPI_RET_NOT_SUPPORTED);
    EXPECT_TRUE(rig.model().commands().empty());

    EXPECT_EQ(fp.calibrateFP(rig.handle, nullptr), COSAPI_RET_OK);
    EXPECT_EQ(fp.abortFP(rig.handle, nullptr), COSAPI_RET_OK);
    EXPECT_EQ(rig.model().commandCodes(), (std::vector<uint8_t>{cmd::Calibrate, cmd::Abort}));
}

INSTANTIATE_TEST_SUITE_P(Families, MohFamily, ::testing::Values(Family::SerialMoh, Family::WbfMoh),
                         [](const ::testing::TestParamInfo<Family> &i) { return familyName(i.param); });

TEST(SerialResends, MatchOnHostGivesUpAtTheFirstRequestMatchOnChipAfterTheSendersRepeats)
{
    struct Case {
        Family family;
        size_t captures;
    };
    for (const Case &c : {Case{Family::SerialMoh, 1}, Case{Family::SerialMoc, 11}}) {
        SCOPED_TRACE(familyName(c.family));
        ModuleRig rig(c.family);
        // The 20 queued resend faults outnumber both expected counts, so every capture attempt is
        // answered with a resend request.
        rig.model().queueFault({modsim::FaultKind::Resend, cmd::Image0}, 20);
        uint64_t len = 0;
        EXPECT_EQ(rig.fp().getSensorImage(rig.handle, nullptr, 0, nullptr, &len), COSAPI_RET_DEV_NEED_RESEND);
        // Match-on-host stops after one capture, while serial match-on-chip captures 11 times, the
        // first try plus ten repeats, before passing the resend code up.
        EXPECT_EQ(rig.model().count(cmd::Image0), c.captures);
    }
}

}  // namespace
