// Checks of the simulator's own codecs against known frames and reports, so
// that a fault in the simulator is not mistaken for a fault in the library.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "module/ModuleFrameCodec.h"
#include "module/TqrnReportCodec.h"

using namespace modsim;

namespace {

// Fixed key bytes 0x10 to 0x1F and IV bytes 0xA0 to 0xAF make every encrypted frame the same from
// run to run.
ChannelKey testChannel()
{
    ChannelKey k;
    for (int i = 0; i < 16; ++i) {
        k.key[i] = static_cast<uint8_t>(0x10 + i);
        k.iv[i] = static_cast<uint8_t>(0xA0 + i);
    }
    return k;
}

}  // namespace

TEST(SimModuleCodec, Crc16KnownValues)
{
    const uint8_t one = 0x01;
    const char *check = "123456789";
    // 0x2189 is the published check value of CRC-16/Kermit over the ASCII digits 1 to 9.
    EXPECT_EQ(crc16Kermit(reinterpret_cast<const uint8_t *>(check), 9), 0x2189);
    EXPECT_EQ(crc16Kermit(&one, 1), 0x1189);
    // With no input the CRC stays at its initial value of zero, and a null pointer with length 0
    // is accepted.
    EXPECT_EQ(crc16Kermit(nullptr, 0), 0);
}

// Each case pins the whole plain frame: EF 01 sync, FF FF, two flag bytes, a 2-byte big-endian
// payload length, the payload, and two CRC bytes. Parsing it back must give the same payload.
TEST(SimModuleCodec, KnownPlainFrames)
{
    struct Case {
        Bytes payload;
        Bytes frame;
    } cases[] = {
        {{0xA1}, {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0xA1, 0xB4, 0x83}},
        {{0x01, 0x02, 0x03}, {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x03, 0x01, 0x02, 0x03, 0x5B, 0xF7}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(buildFrame(c.payload), c.frame);
        ParsedFrame p = parseFrame(c.frame);
        ASSERT_TRUE(p.ok()) << frameStatusName(p.status);
        EXPECT_FALSE(p.encrypted);
        EXPECT_EQ(p.payload, c.payload);
    }
}

TEST(SimModuleCodec, EncryptedFrameRoundTripAndSize)
{
    const ChannelKey ch = testChannel();
    const Bytes one{0xA1};
    Bytes f = buildFrame(one, &ch);
    // One payload byte pads to a single 16-byte block, so the length field holds 0x10 and the
    // frame is 10 fixed bytes plus 16.
    ASSERT_EQ(f.size(), 26u);
    EXPECT_EQ(f[4], 0x00);
    // A flag byte of 0x01 marks the frame as encrypted, where plain frames carry 0x00.
    EXPECT_EQ(f[5], 0x01);
    EXPECT_EQ(f[6], 0x00);
    EXPECT_EQ(f[7], 0x10);
    ParsedFrame p = parseFrame(f, &ch);
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p.payload, one);

    // A 16-byte plain payload grows by a whole padding block.
    Bytes sixteen(16, 0x5A);
    // Padding always adds bytes, so 16 plain bytes become 32 ciphertext bytes and 10 + 32 = 42 in
    // all.
    f = buildFrame(sixteen, &ch);
    EXPECT_EQ(f.size(), 10u + 32u);
    EXPECT_EQ(parseFrame(f, &ch).payload, sixteen);
}

TEST(SimModuleCodec, RefusesBrokenFrames)
{
    const ChannelKey ch = testChannel();
    const Bytes good = buildFrame(Bytes{0x00, 0x12, 0x34});
    // Each mutation works on its own copy of the good frame, so every case carries exactly one
    // defect.
    auto mutate = [&](auto fn) {
        Bytes b = good;
        fn(b);
        return b;
    };
    // Sixteen bytes of garbage do not decrypt to valid padding under the test key, and 15 bytes is
    // not a whole number of blocks; both cases are built raw with the encrypted flag set.
    const uint8_t garbage[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // In the length cases byte 7 is the low length byte: 0x40 claims 64 payload bytes where 3
    // exist and reads as TooShort, while 0x02 leaves a byte over and reads as Trailing.
    struct Case {
        const char *what;
        Bytes frame;
        const ChannelKey *key;
        FrameStatus expected;
    } cases[] = {
        {"ten bytes", Bytes(good.begin(), good.begin() + 10), nullptr, FrameStatus::TooShort},
        {"length past end", mutate([](Bytes &b) { b[7] = 0x40; }), nullptr, FrameStatus::TooShort},
        {"length short of end", mutate([](Bytes &b) { b[7] = 0x02; }), nullptr, FrameStatus::Trailing},
        {"sync", mutate([](Bytes &b) { b[1] = 0x02; }), nullptr, FrameStatus::BadSync},
        {"header", mutate([](Bytes &b) { b[2] = 0x00; }), nullptr, FrameStatus::BadHeader},
        {"crc", mutate([](Bytes &b) { b.back() ^= 1; }), nullptr, FrameStatus::BadCrc},
        {"encrypted without key", buildFrame(Bytes{0x00}, &ch), nullptr, FrameStatus::NoKey},
        {"bad padding", buildRawFrame(garbage, 16, true), &ch, FrameStatus::Undecryptable},
        {"not a block multiple", buildRawFrame(garbage, 15, true), &ch, FrameStatus::Undecryptable},
    };
    // Each case is parsed with its own key, or none, and its name is printed when the status
    // differs.
    for (const auto &c : cases)
        EXPECT_EQ(parseFrame(c.frame, c.key).status, c.expected) << c.what;
}

TEST(SimModuleCodec, PlainA1TravelsInOneReport)
{
    const Bytes frame = buildFrame(Bytes{0xA1});
    auto reports = splitIntoReports(frame);
    ASSERT_EQ(reports.size(), 1u);
    Report expected{};
    // The first report starts with the tag TQRN, the first-report marker 0xC0 and the 2-byte
    // big-endian message length, here 11, then the frame; the rest stays zero.
    const uint8_t head[] = {'T', 'Q', 'R', 'N', 0xC0, 0x00, 0x0B};
    std::memcpy(expected.data(), head, sizeof head);
    std::memcpy(expected.data() + 7, frame.data(), frame.size());
    EXPECT_EQ(reports[0], expected);
}

// The first report holds 57 message bytes after tag, marker and length, and each later report
// holds 59 after tag and sequence byte. So 58 bytes need 2 reports, 117 need 3, and 57 + 59 × 256
// + 1 need 258. An empty message still takes one report.
TEST(SimModuleCodec, ReportSplittingBoundariesAndReassembly)
{
    struct Case {
        size_t len;
        size_t reports;
    } cases[] = {{0, 1}, {57, 1}, {58, 2}, {57 + 59, 2}, {57 + 59 + 1, 3}, {57 + 59 * 256 + 1, 258}};
    for (const auto &c : cases) {
        Bytes msg(c.len);
        for (size_t i = 0; i < c.len; ++i)
            msg[i] = static_cast<uint8_t>(i * 7 + 3);
        // The first-report marker is set to 0xD0 here instead of the default, and the assembler
        // must hand it back through firstMarker.
        auto reports = splitIntoReports(msg, 0xD0);
        ASSERT_EQ(reports.size(), c.reports) << c.len;
        EXPECT_EQ(reportCountFor(c.len), c.reports);
        EXPECT_EQ(reports[0][4], 0xD0);
        for (size_t i = 1; i < reports.size(); ++i)
            EXPECT_EQ(reports[i][4], static_cast<uint8_t>(i - 1)) << "report " << i;

        ReportAssembler a;
        ReportAssembler::State s = ReportAssembler::State::Idle;
        for (const auto &r : reports)
            s = a.feed(r);
        EXPECT_EQ(s, ReportAssembler::State::Complete) << c.len;
        EXPECT_EQ(a.message(), msg);
        EXPECT_TRUE(a.sequenceOk());
        EXPECT_EQ(a.firstMarker(), 0xD0);
    }
}

TEST(SimModuleCodec, AssemblerFlagsBadTagAndSequenceGap)
{
    Bytes msg(200, 0x42);
    // 200 bytes are 57 + 59 + 59 + 25, which gives four reports.
    auto reports = splitIntoReports(msg);
    ASSERT_EQ(reports.size(), 4u);

    ReportAssembler a;
    a.feed(reports[0]);
    reports[1][0] = 'X';
    EXPECT_EQ(a.feed(reports[1]), ReportAssembler::State::BadTag);
    // Once a bad tag is seen, every further report is refused until reset.
    EXPECT_EQ(a.feed(reports[2]), ReportAssembler::State::BadTag);  // stays stopped until reset

    reports = splitIntoReports(msg);
    a.reset();
    a.feed(reports[0]);
    a.feed(reports[2]);  // report with sequence 1 arrives where 0 was due
    a.feed(reports[1]);
    // Assembly still completes once all four reports are in, but sequenceOk reports that they
    // arrived out of order.
    EXPECT_EQ(a.feed(reports[3]), ReportAssembler::State::Complete);
    EXPECT_FALSE(a.sequenceOk());
}
