// Checks of the module model and its transport pipes, driven from a host
// side written here with the simulator's codecs and OpenSSL.
#include <gtest/gtest.h>

#include "module/ModuleModel.h"
#include "module/ModulePipes.h"
#include "proto/ProtoCodecs.h"

using namespace modsim;

namespace {

// One command through the model; the single answer frame parsed.
ParsedFrame exchange(ModuleModel &m, Bytes payload, const ChannelKey *key = nullptr)
{
    // handleFrame returns every answer frame; any count other than one gives a default-constructed
    // ParsedFrame instead of a parse.
    const std::vector<Bytes> answers = m.handleFrame(buildFrame(payload, key));
    if (answers.size() != 1)
        return ParsedFrame{};
    return parseFrame(answers[0], key);
}

Bytes be16(unsigned v)
{
    // Big-endian 16-bit encoding of the low 16 bits of v.
    return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

Bytes cat(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST(SimModuleModel, SessionKeyOpensEncryptedChannelAndAnswersMirrorCommands)
{
    // Building the model from this pair's private key gives both sides the same key pair, which
    // the public-key comparison confirms.
    Sm2KeyPair hostCopy;  // the test knows the module's private key
    ModuleModel m(ModuleConfig{}, Sm2KeyPair(hostCopy.privateKey()));
    ASSERT_EQ(m.publicKey(), hostCopy.publicKey());

    ParsedFrame iv = exchange(m, {cmd::GetIv});
    ASSERT_TRUE(iv.ok());
    ASSERT_EQ(iv.data().size(), 16u);

    const Bytes session = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const Bytes wrapped = hostCopy.encrypt(session.data(), session.size());
    // The SM2 ciphertext is 96 bytes of fixed overhead plus the 16 session key bytes.
    ASSERT_EQ(wrapped.size(), 96u + 16u);
    ParsedFrame accepted = exchange(m, cat({cmd::SessionKey}, wrapped));
    ASSERT_TRUE(accepted.ok());
    // The answer that accepts the session key is still plain; only later commands sent under the
    // channel key are answered encrypted.
    EXPECT_FALSE(accepted.encrypted);
    EXPECT_EQ(accepted.code(), code::Ok);

    // The channel key pairs the session key with the IV the module handed out before.
    ChannelKey ch;
    std::copy(session.begin(), session.end(), ch.key.begin());
    const Bytes ivBytes = iv.data();
    std::copy(ivBytes.begin(), ivBytes.end(), ch.iv.begin());

    ParsedFrame sys = exchange(m, {cmd::SysParam}, &ch);
    ASSERT_TRUE(sys.ok()) << frameStatusName(sys.status);
    EXPECT_TRUE(sys.encrypted);
    EXPECT_EQ(sys.data().size(), 38u);

    // A plain command after the channel opens still gets a plain answer, so the answer follows how
    // each command was sent.
    ParsedFrame plain = exchange(m, {cmd::MaxEnroll});
    ASSERT_TRUE(plain.ok());
    EXPECT_FALSE(plain.encrypted);

    // A tampered key is refused and the channel stays as it was.
    Bytes bad = wrapped;
    // Flipping one bit of the wrapped key must make the model answer Error and keep the existing
    // channel, as the encrypted SysParam after it shows.
    bad[70] ^= 0x40;
    EXPECT_EQ(exchange(m, cat({cmd::SessionKey}, bad)).code(), code::Error);
    EXPECT_TRUE(exchange(m, {cmd::SysParam}, &ch).ok());
}

TEST(SimModuleModel, SignatureVerifiesUnderModulePublicKey)
{
    ModuleModel m;
    Bytes challenge(32);
    for (size_t i = 0; i < challenge.size(); ++i)
        challenge[i] = static_cast<uint8_t>(i * 13);
    // The 32-byte challenge is signed as a digest, and the answer is r then s, 32 bytes each.
    ParsedFrame sig = exchange(m, cat({cmd::Sign}, challenge));
    ASSERT_TRUE(sig.ok());
    ASSERT_EQ(sig.data().size(), 64u);
    // The signature is checked under signingPublicKey, and one flipped challenge bit must make it
    // fail.
    EXPECT_TRUE(Sm2KeyPair::verifyDigest(m.signingPublicKey(), challenge.data(), sig.data()));
    challenge[0] ^= 1;
    EXPECT_FALSE(Sm2KeyPair::verifyDigest(m.signingPublicKey(), challenge.data(), sig.data()));
}

TEST(SimModuleModel, EnrollmentFollowsScriptedPresses)
{
    ModuleModel m;
    // One scripted NoFinger step is queued ahead of two good presses.
    m.queueEnrollSteps({{code::NoFinger}});
    m.queueGoodPresses(2);
    // Enrollment starts for slot 7, given as a 16-bit big-endian number before the three further
    // bytes.
    ASSERT_EQ(exchange(m, cat(cat({cmd::Enroll}, be16(7)), {2, 0, 0})).code(), code::Ok);
    std::vector<uint8_t> polls;
    // State is polled until the model leaves Enrolling, at most 8 times, so a model that never
    // finishes still ends the loop.
    for (int i = 0; i < 8 && m.activity() == ModuleModel::Activity::Enrolling; ++i)
        polls.push_back(exchange(m, {cmd::State}).code());
    // Each good press shows as GoodFinger then FingerOff, after the scripted NoFinger and before
    // EnrollDone.
    const std::vector<uint8_t> expected = {code::NoFinger,   code::GoodFinger, code::FingerOff,
                                           code::GoodFinger, code::FingerOff,  code::EnrollDone};
    EXPECT_EQ(polls, expected);
    EXPECT_EQ(exchange(m, {cmd::State}).code(), code::StateInvalid);

    ParsedFrame list = exchange(m, {cmd::IndexTable});
    ASSERT_EQ(list.data().size(), 32u);
    // The 32-byte table holds one bit per slot, lowest slot in the lowest bit, so slot 7 is 0x80
    // in byte 0.
    EXPECT_EQ(list.data()[0], 0x80);  // slot 7
}

// Each case starts a verification with slots 5 and 9 enrolled, sees VerifyWaiting until a step is
// queued, then gets the step's answer and returns to Idle.
TEST(SimModuleModel, VerificationResults)
{
    struct Case {
        const char *what;
        Bytes start;
        VerifyStep step;
        // The answer is the confirmation code, then a 2-byte slot and a 2-byte score, both
        // big-endian; a no-match answer is the code alone.
        Bytes answer;  // confirmation code and data
    } cases[] = {
        {"range, first enrolled candidate",
         cat(cat({cmd::VerifyRange}, be16(0)), be16(20)),
         {code::VerifyDone, -1, 0x64},
         {code::VerifyDone, 0x00, 0x05, 0x00, 0x64}},
        {"list, explicit slot and score",
         {cmd::VerifyList, 9, 5},
         {code::VerifyDone, 0x1F, 0x1234},
         {code::VerifyDone, 0x00, 0x1F, 0x12, 0x34}},
        {"range without enrolled slot",
         cat(cat({cmd::VerifyRange}, be16(30)), be16(4)),
         {code::VerifyDone, -1, 1},
         {code::VerifyNoMatch}},
        {"list, scripted no match", {cmd::VerifyList, 5}, {code::VerifyNoMatch, -1, 0}, {code::VerifyNoMatch}},
    };
    for (const auto &c : cases) {
        ModuleModel m;
        m.setEnrolled(5);
        m.setEnrolled(9);
        // Each case gets a fresh model, so no script or activity carries over from the case
        // before.
        ASSERT_EQ(exchange(m, c.start).code(), code::Ok) << c.what;
        EXPECT_EQ(exchange(m, {cmd::State}).code(), code::VerifyWaiting) << c.what;
        m.queueVerifySteps({c.step});
        EXPECT_EQ(exchange(m, {cmd::State}).payload, c.answer) << c.what;
        EXPECT_EQ(m.activity(), ModuleModel::Activity::Idle) << c.what;
    }
}

// Each fault is queued before one MaxEnroll and changes its single answer, or suppresses it with
// Silence. In every case with -1 in the command field the fault fires on MaxEnroll, while a fault
// bound to Calibrate waits and lets MaxEnroll answer Ok.
TEST(SimModuleModel, FaultsShapeTheAnswer)
{
    struct Case {
        Fault fault;
        size_t frames;
        FrameStatus status;
        uint8_t codeSeen;
    } cases[] = {
        {{FaultKind::Resend}, 1, FrameStatus::Ok, code::Resend},
        {{FaultKind::BadCrc}, 1, FrameStatus::BadCrc, 0},
        {{FaultKind::Undecryptable}, 1, FrameStatus::NoKey, 0},
        {{FaultKind::Truncate, -1, 3}, 1, FrameStatus::TooShort, 0},
        {{FaultKind::LengthTooLarge, -1, 100}, 1, FrameStatus::TooShort, 0},
        {{FaultKind::Silence}, 0, FrameStatus::Ok, 0},
        {{FaultKind::Resend, cmd::Calibrate}, 1, FrameStatus::Ok, code::Ok},  // waits for its command
    };
    for (const auto &c : cases) {
        ModuleModel m;
        m.queueFault(c.fault);
        const std::vector<Bytes> answers = m.handleFrame(buildFrame(Bytes{cmd::MaxEnroll}));
        ASSERT_EQ(answers.size(), c.frames);
        if (c.frames) {
            ParsedFrame p = parseFrame(answers[0]);
            EXPECT_EQ(p.status, c.status) << frameStatusName(p.status);
            // The code is only compared when the answer frame parsed, since broken frames carry
            // none.
            if (p.ok()) {
                EXPECT_EQ(p.code(), c.codeSeen);
            }
        }
    }

    ModuleModel gone;
    gone.queueFault({FaultKind::Vanish});
    // After Vanish every frame goes unanswered, and zero calibrations shows the Calibrate that met
    // the fault was never carried out.
    EXPECT_TRUE(gone.handleFrame(buildFrame(Bytes{cmd::Calibrate})).empty());
    EXPECT_TRUE(gone.handleFrame(buildFrame(Bytes{cmd::Calibrate})).empty());
    EXPECT_TRUE(gone.vanished());
    EXPECT_EQ(gone.calibrations(), 0u);
}

TEST(SimModuleModel, PipesCarryTheSameExchange)
{
    const Bytes command = buildFrame(Bytes{cmd::SysParam});

    {  // HID reports: answer reports, then the trailing report
        ModuleModel m;
        HidReportPipe hid(m);
        for (const Report &r : splitIntoReports(command))
            hid.hostWrites(r.data(), r.size());
        ReportAssembler a;
        std::optional<Report> r;
        // Reading stops at a complete message or when no report is left.
        while (a.state() != ReportAssembler::State::Complete && (r = hid.hostReads()))
            a.feed(*r);
        ASSERT_EQ(a.state(), ReportAssembler::State::Complete);
        EXPECT_EQ(parseFrame(a.message()).data().size(), 38u);
        // One report remains after the answer, the trailing report also seen through the HID
        // device.
        EXPECT_EQ(hid.pendingReports(), 1u);
    }
    {  // serial stream: noise before the frame, frame split across writes
        ModuleModel m;
        SerialStreamPipe line(m);
        // The noise holds 0xEF without a following 0x01, so it must be dropped rather than taken
        // as a frame start.
        const Bytes noise = {0x00, 0xEF, 0x13};
        line.hostWrites(noise.data(), noise.size());
        line.hostWrites(command.data(), 5);
        // The first five frame bytes alone produce no answer, so the pipe waits for the rest of
        // the frame.
        EXPECT_EQ(line.available(), 0u);
        line.hostWrites(command.data() + 5, command.size() - 5);
        Bytes answer;
        ASSERT_TRUE(line.readExact(line.available(), answer));
        EXPECT_EQ(parseFrame(answer).data().size(), 38u);
        // All three noise bytes count as dropped, and none of the frame's bytes do.
        EXPECT_EQ(line.droppedBytes(), noise.size());
    }
    {  // WBF envelope
        ModuleModel m;
        WbfEnvelopePipe wbf(m);
        // The command travels wrapped in a WBF envelope, and the answer comes back wrapped the
        // same way.
        const Bytes env = protosim::wbfWrap(command);
        std::optional<Bytes> answer = wbf.exchange(env.data(), env.size());
        ASSERT_TRUE(answer);
        Bytes frame;
        ASSERT_TRUE(protosim::wbfUnwrap(answer->data(), answer->size(), frame));
        EXPECT_EQ(parseFrame(frame).data().size(), 38u);
    }
    {  // mass storage: write block, then read block padded to the capacity
        ModuleModel m;
        BHolmBlockPipe blocks(m);
        Bytes answer;
        const Bytes write = protosim::buildScsiEnvelope(protosim::bholmBlock(protosim::BHolmBlock::Write), command);
        const Bytes read = protosim::buildScsiEnvelope(protosim::bholmBlock(protosim::BHolmBlock::Read));
        ASSERT_TRUE(blocks.exchange(write.data(), write.size(), 1000, answer));
        // The write block carries the command; the read block returns the answer padded to the
        // 1000-byte capacity.
        ASSERT_TRUE(blocks.exchange(read.data(), read.size(), 1000, answer));
        ASSERT_EQ(answer.size(), 1000u);
        // The frame length is taken from its header so the padding after the frame is not parsed.
        const size_t n = frameLengthFromHeader(answer.data(), answer.size());
        EXPECT_EQ(parseFrame(answer.data(), n).data().size(), 38u);
        EXPECT_FALSE(blocks.exchange(read.data(), read.size(), 1000, answer));  // nothing left
    }
}
