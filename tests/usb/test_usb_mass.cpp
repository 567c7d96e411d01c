/* Bulk-only mass-storage transport through the real libusb against a simulated disk. */
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "COSAPI_CallBound.h"
#include "DeviceIo.h"
#include "MassStorage.h"
#include "ShiftedBoundClock.h"
#include "UsbTestSupport.h"
#include "usb/BulkOnly.h"

using namespace usbsim;
using namespace usbtest;

namespace {

/* Disk model: data-in answers count up from the CDB's second byte; data-out is kept. */
class CountingDisk : public ScsiTarget {
public:
    // Answers a data-in command with bytes counting up from cdb[1], so cdb[1] = 0x10 with 8 asked
    // gives 0x10..0x17. A nonzero shortAnswer replaces the asked length outright; otherwise longBy
    // is added to it. The returned status is the command's verdict, so 1 makes the call answer
    // DEVIO_RET_COMMAND_INVALID and 2 DEVIO_RET_COMMUNICATE_FAIL.
    int OnCommand(uint8_t lun, const std::vector<uint8_t> &cdb, const std::vector<uint8_t> &dataOut,
                  uint32_t dataInLength, std::vector<uint8_t> &dataIn) override
    {
        // Kept so a test can compare the payload the device received with what the envelope
        // carried.
        lastOut = dataOut;
        uint32_t length = shortAnswer ? shortAnswer : dataInLength + longBy;
        for (uint32_t i = 0; i < length; ++i)
            dataIn.push_back(static_cast<uint8_t>(cdb[1] + i));
        return status;
    }
    std::vector<uint8_t> lastOut;
    // When nonzero, the exact number of data-in bytes sent whatever length was asked, e.g. 100 of
    // 512.
    uint32_t shortAnswer = 0;
    uint32_t longBy = 0; /* data bytes sent beyond the asked length */
    // Returned for every command until a test changes it; tests reset it to 0 before each case so
    // one case's verdict does not leak into the next.
    int status = 0;
};

// Builds the envelope that MassStorage_SendCmd_Ex_Libusb takes: one byte giving the CDB length,
// then the CDB, then any data-out payload. A 10-byte CDB with payload {9} gives 12 bytes starting
// with 10.
std::vector<uint8_t> Envelope(std::vector<uint8_t> cdb, std::vector<uint8_t> payload = {})
{
    std::vector<uint8_t> out = {static_cast<uint8_t>(cdb.size())};
    out.insert(out.end(), cdb.begin(), cdb.end());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

/* What the host did to the device since the last call, from its event list. */
std::vector<std::string> NewEvents(const BulkOnlyAdapter &adapter, size_t &seen)
{
    std::vector<std::string> all = adapter.Events();
    // Clamping seen to the list size keeps the slice start in range; a list no longer than seen
    // yields no events.
    std::vector<std::string> fresh(all.begin() + static_cast<long>(std::min(seen, all.size())), all.end());
    seen = all.size();
    return fresh;
}

// Each test gets a simulated bulk-only device at bus 2, address 4, with mass-storage interface 0,
// opened through the path "0002:0004:00".
class MassTest : public UsbTest {
protected:
    void SetUp() override
    {
        UsbTest::SetUp();
        disk_ = std::make_shared<CountingDisk>();
        adapter_ = std::make_shared<BulkOnlyAdapter>(disk_);
        dev_ = &bed_->AddDevice(2, 4, Spec(0x3A7C, 0x0D10, {MassStorageInterface(0)}), adapter_);
        ASSERT_EQ(MassStorage_Connect_Ex_Libusb("0002:0004:00", nullptr, &handle_), DEVIO_RET_OK);
        EXPECT_EQ(g_lastPause.load(), 100u);
        // The handle's link lock must carry a name built from the device path.
        ExpectLockNamed(static_cast<_massStorageLibusbHandle *>(handle_)->link.lock, "MassStorage_Lock_0002:0004:00");
    }
    void TearDown() override
    {
        // Tests that close handle_ themselves set it to null so the connection is not closed
        // twice.
        if (handle_) {
            EXPECT_EQ(MassStorage_DisConnect_Ex_Libusb(handle_, nullptr), DEVIO_RET_OK);
        }
        // Puts the test timeout back to 0 so a shortened limit set by one test does not carry into
        // the next.
        MassStorage_Inner_SetTimeoutForTest(0);
        UsbTest::TearDown();
    }
    int32_t Out(const std::vector<uint8_t> &envelope, _deviceContext ctx = Context(DEVCTX_SEND_ONLY))
    {
        // The buffer goes unused by a data-out command but must be given: a null answer buffer is
        // rejected as DEVIO_RET_ARGUMENTBAD.
        uint8_t answer[4];
        uint64_t length = sizeof answer;
        return MassStorage_SendCmd_Ex_Libusb(handle_, &ctx, envelope.data(), envelope.size(), answer, &length);
    }
    int32_t In(const std::vector<uint8_t> &envelope, uint64_t n, std::vector<uint8_t> *answer,
               _deviceContext ctx = Context(DEVCTX_RECEIVE_ONLY))
    {
        std::vector<uint8_t> buffer(n + 1);
        uint64_t length = n;
        int32_t ret =
            MassStorage_SendCmd_Ex_Libusb(handle_, &ctx, envelope.data(), envelope.size(), buffer.data(), &length);
        // The length the call reports is clamped to n before copying, so answer never holds more
        // than was asked.
        if (answer)
            answer->assign(buffer.begin(), buffer.begin() + static_cast<long>(std::min(length, n)));
        return ret;
    }
    /* A data-in command of 16 bytes counting up from seed gets its own
     * answer, and the device saw only its command block, after the reset
     * recovery where one is due. `seen` counts the device's events already
     * looked at. */
    void ExpectOwnAnswer(uint8_t seed, bool recovers, size_t &seen)
    {
        std::vector<uint8_t> answer;
        ASSERT_EQ(In(Envelope({0x28, seed, 0, 0, 0, 0, 0, 0, 1, 0}), 16, &answer), DEVIO_RET_OK);
        ASSERT_EQ(answer.size(), 16u);
        EXPECT_EQ(answer[0], seed) << "the next command met an earlier command's data";
        EXPECT_EQ(answer[15], static_cast<uint8_t>(seed + 15));
        // The tag of the newest command block names the one event the device may show. When a
        // recovery is due, the interface reset and the clear-halts of endpoints 0x81 and 0x02 must
        // come first, in that order.
        const uint32_t tag = adapter_->Commands().back().tag;
        std::vector<std::string> expected = {"cbw " + std::to_string(tag)};
        if (recovers)
            expected.insert(expected.begin(), {"reset", "clear-halt 81", "clear-halt 02"});
        EXPECT_EQ(NewEvents(*adapter_, seen), expected);
    }
    std::shared_ptr<CountingDisk> disk_;
    std::shared_ptr<BulkOnlyAdapter> adapter_;
    UsbSimDevice *dev_ = nullptr;
    void *handle_ = nullptr;
};

TEST_F(MassTest, CommandBlockWrapperBytesTagsAndLun)
{
    ASSERT_EQ(Out(Envelope({0x3B, 0x02, 0, 0, 0, 0, 0, 0, 5, 0}, {1, 2, 3, 4, 5})), DEVIO_RET_OK);
    EXPECT_EQ(disk_->lastOut, (std::vector<uint8_t>{1, 2, 3, 4, 5}));

    _deviceContext lun1 = Context(DEVCTX_RECEIVE_ONLY);
    lun1.lunValid = 1;
    lun1.lun = 0x101; /* only the low byte travels */
    std::vector<uint8_t> answer;
    ASSERT_EQ(In(Envelope({0x3C, 0x10, 0, 0, 0, 0, 0, 0, 8, 0}), 8, &answer, lun1), DEVIO_RET_OK);
    EXPECT_EQ(answer, (std::vector<uint8_t>{0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17}));

    /* No payload: length 0, flags 0, no data phase. */
    ASSERT_EQ(Out(Envelope({0x00, 0, 0, 0, 0, 0})), DEVIO_RET_OK);

    auto cmds = adapter_->Commands();
    ASSERT_EQ(cmds.size(), 3u);
    // The 31-byte CBW: "USBC", tag 1 and data length 5 little-endian, flags 0 for data-out, LUN 0,
    // CDB length 10, then the CDB zero-padded to 16 bytes.
    std::vector<uint8_t> first = {'U',  'S', 'B', 'C', 1, 0, 0, 0, 5, 0, 0, 0, 0x00, 0, 10, 0x3B,
                                  0x02, 0,   0,   0,   0, 0, 0, 5, 0, 0, 0, 0, 0,    0, 0};
    EXPECT_EQ(cmds[0].raw, first);
    EXPECT_EQ(cmds[1].tag, 2u);
    // Flags 0x80 marks data-in, and the LUN is the low byte of 0x101. Tags count 1, 2, 3 per
    // command on the connection.
    EXPECT_EQ(cmds[1].flags, 0x80);
    EXPECT_EQ(cmds[1].dataLength, 8u);
    EXPECT_EQ(cmds[1].lun, 1);
    EXPECT_EQ(cmds[2].tag, 3u);
    EXPECT_EQ(cmds[2].dataLength, 0u);
    EXPECT_EQ(cmds[2].flags, 0x00);
    EXPECT_EQ(cmds[2].lun, 0);
}

TEST_F(MassTest, StatusVerdicts)
{
    // Each case arms one fault, then sends a one-byte data-out write. A status of another tag or
    // only 12 bytes long is invalid received data, while a wrong signature with the right tag
    // still passes.
    struct Case {
        const char *name;
        std::function<void()> script;
        int32_t expected;
    } cases[] = {
        {"passed", [] {}, DEVIO_RET_OK},
        {"failed", [&] { disk_->status = 1; }, DEVIO_RET_COMMAND_INVALID},
        {"phase error", [&] { disk_->status = 2; }, DEVIO_RET_COMMUNICATE_FAIL},
        {"other tag", [&] { adapter_->WrongTagOnNextStatus(); }, DEVIO_RET_RECEIVE_DATA_INVALID},
        {"short status", [&] { adapter_->ShortNextStatus(12); }, DEVIO_RET_RECEIVE_DATA_INVALID},
        {"bad signature is accepted", [&] { adapter_->BadSignatureOnNextStatus(); }, DEVIO_RET_OK},
    };
    for (const auto &c : cases) {
        // Cleared before each script so only the current case sets a nonzero status.
        disk_->status = 0;
        c.script();
        EXPECT_EQ(Out(Envelope({0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0}, {9})), c.expected) << c.name;
    }
    /* The same verdicts hold for the status that ends a data-in command. */
    disk_->status = 1;
    EXPECT_EQ(In(Envelope({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}), 16, nullptr), DEVIO_RET_COMMAND_INVALID);
    disk_->status = 0;
    adapter_->WrongTagOnNextStatus();
    EXPECT_EQ(In(Envelope({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}), 16, nullptr), DEVIO_RET_RECEIVE_DATA_INVALID);
}

TEST_F(MassTest, StallsAreClearedAndRetriedFiveTimesAtMost)
{
    // Four stalled command blocks are each cleared and the block resent, so the fifth try succeeds
    // after four clear-halts.
    adapter_->StallNextCbw(4);
    EXPECT_EQ(Out(Envelope({0x2A, 0, 0, 0, 0, 0})), DEVIO_RET_OK);
    EXPECT_EQ(adapter_->ClearHaltCount(), 4);

    adapter_->StallNextCbw(5);
    // Five stalls use up every try. The stall result is mapped the way the mapping table maps
    // LIBUSB_ERROR_PIPE, to DEVIO_RET_UNKOWN.
    EXPECT_EQ(Out(Envelope({0x2A, 0, 0, 0, 0, 0})), DEVIO_RET_UNKOWN); /* the stall result, mapped */

    adapter_->StallNextStatus(2);
    EXPECT_EQ(Out(Envelope({0x2A, 0, 0, 0, 0, 0})), DEVIO_RET_OK);

    adapter_->StallNextStatus(5);
    // A status stage that stalls five times gives up as DEVIO_RET_COMMUNICATE_FAIL instead.
    EXPECT_EQ(Out(Envelope({0x2A, 0, 0, 0, 0, 0})), DEVIO_RET_COMMUNICATE_FAIL);

    /* Failed commands used up their tags too. */
    auto cmds = adapter_->Commands();
    ASSERT_FALSE(cmds.empty());
    // Four commands went out, each with one tag however many times its block was resent, so the
    // last tag is 4 and the next command takes 5.
    EXPECT_EQ(cmds.back().tag, 4u);
    EXPECT_EQ(Out(Envelope({0x2A, 0, 0, 0, 0, 0})), DEVIO_RET_OK); /* the connection stays usable */
    EXPECT_EQ(adapter_->Commands().back().tag, 5u);
}

TEST_F(MassTest, ShortDataPhaseEndsWithTimeout)
{
    // With a 40 ms limit, a data-in phase that delivers 100 of the 512 asked bytes ends as a
    // time-out, not as a short success.
    MassStorage_Inner_SetTimeoutForTest(40);
    disk_->shortAnswer = 100;
    EXPECT_EQ(In(Envelope({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}), 512, nullptr), DEVIO_RET_DEV_TIMEOUT);
}

/*
 * A command that does not end with a valid status for its tag may leave the
 * device holding its data or status, and the device answers in order: the
 * next command first resets the interface and clears both halts, and then
 * gets its own answer. A command that ended with a valid status (passed or
 * failed) is followed by no reset.
 */
TEST_F(MassTest, ACommandWithoutAValidStatusIsRecoveredBeforeTheNext)
{
    MassStorage_Inner_SetTimeoutForTest(40); /* the data phases that never complete end sooner */
    const std::vector<uint8_t> read512 = Envelope({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0});
    struct Case {
        const char *name;
        std::function<void()> script;
        bool dataIn;
        int32_t expected;
        bool recovers;
    } cases[] = {
        {"passed", [] {}, false, DEVIO_RET_OK, false},
        {"failed", [&] { disk_->status = 1; }, true, DEVIO_RET_COMMAND_INVALID, false},
        {"bad signature, right tag", [&] { adapter_->BadSignatureOnNextStatus(); }, false, DEVIO_RET_OK, false},
        {"status of another tag", [&] { adapter_->WrongTagOnNextStatus(); }, false, DEVIO_RET_RECEIVE_DATA_INVALID,
         true},
        {"status of another tag after data", [&] { adapter_->WrongTagOnNextStatus(); }, true,
         DEVIO_RET_RECEIVE_DATA_INVALID, true},
        {"short status", [&] { adapter_->ShortNextStatus(12); }, false, DEVIO_RET_RECEIVE_DATA_INVALID, true},
        {"phase error", [&] { disk_->status = 2; }, false, DEVIO_RET_COMMUNICATE_FAIL, true},
        {"status stalled five times", [&] { adapter_->StallNextStatus(5); }, false, DEVIO_RET_COMMUNICATE_FAIL, true},
        {"command block stalled five times", [&] { adapter_->StallNextCbw(5); }, false, DEVIO_RET_UNKOWN, true},
        {"data phase short", [&] { disk_->shortAnswer = 100; }, true, DEVIO_RET_DEV_TIMEOUT, true},
        {"data phase long", [&] { disk_->longBy = 20; }, true, DEVIO_RET_RECEIVE_DATA_INVALID, true},
        {"data phase stalled midway", [&] { adapter_->StallNextDataInAfter(256); }, true, DEVIO_RET_DEV_TIMEOUT, true},
        {"data phase held", [&] { adapter_->HoldNextDataIn(); }, true, DEVIO_RET_DEV_TIMEOUT, true},
    };
    // Each round reads with a new seed (0x41, 0x42, ...), so a stale answer left by an earlier
    // round would show in the first byte.
    size_t seen = 0;
    uint8_t seed = 0x40;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        disk_->status = 0;
        disk_->shortAnswer = disk_->longBy = 0;
        c.script();
        const int32_t ret =
            c.dataIn ? In(read512, 512, nullptr) : Out(Envelope({0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0}, {9}));
        EXPECT_EQ(ret, c.expected);
        // Cleared again after the scripted command so the follow-up read meets a well-behaved
        // disk.
        disk_->status = 0;
        disk_->shortAnswer = disk_->longBy = 0;
        // Discards the failing command's own events so ExpectOwnAnswer sees only what the next
        // command caused.
        NewEvents(*adapter_, seen);

        ExpectOwnAnswer(++seed, c.recovers, seen);
    }
}

/*
 * A command whose wait ends by its time-out answers DEVIO_RET_DEV_TIMEOUT in
 * whichever phase the device stops (it does not take the command block or
 * the data, or keeps back the data or the status), whether the transport's
 * own limit or a call bound ends the wait. The next command recovers the
 * device first and gets its own answer.
 */
TEST_F(MassTest, ACommandCutByItsTimeOutAnswersTimeOutInEveryPhase)
{
    constexpr uint32_t kCutMs = 150;
    const struct Phase {
        const char *name;
        std::function<void()> script;
        bool dataIn;
    } phases[] = {
        {"command block not taken", [&] { adapter_->HoldNextCommandBlock(); }, false},
        {"data-out phase not taken", [&] { adapter_->HoldNextDataOut(); }, false},
        {"data-in phase held", [&] { adapter_->HoldNextDataIn(); }, true},
        {"status held", [&] { adapter_->HoldNextDataOutStatus(); }, false},
    };
    size_t seen = 0;
    uint8_t seed = 0x60;
    // Every phase is cut twice: first by the transport's own transfer limit, then by a call bound
    // of the same 150 ms with the transport limit left alone.
    for (const bool byBound : {false, true}) {
        for (const Phase &phase : phases) {
            SCOPED_TRACE(std::string(phase.name) + (byBound ? ", cut by a call bound" : ", cut by the transfer limit"));
            phase.script();
            const auto command = [&] {
                return phase.dataIn ? In(Envelope({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}), 512, nullptr)
                                    : Out(Envelope({0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0}, {9}));
            };
            int32_t ret;
            if (byBound) {
                COSAPI_CallBoundScope bound(kCutMs);
                ret = command();
            } else {
                MassStorage_Inner_SetTimeoutForTest(kCutMs);
                ret = command();
                // Restored before ExpectOwnAnswer so the follow-up read runs without the 150 ms
                // cut.
                MassStorage_Inner_SetTimeoutForTest(0);
            }
            EXPECT_EQ(ret, DEVIO_RET_DEV_TIMEOUT);
            NewEvents(*adapter_, seen);
            ExpectOwnAnswer(++seed, true, seen);
        }
    }
}

/*
 * A recovery that ends only after the call's bound has passed (the device
 * took the reset late) is made, but no command follows it under that bound:
 * the call answers DEVIO_RET_DEV_TIMEOUT with nothing written, and the next
 * call sends its command without another reset.
 */
TEST_F(MassTest, NoCommandIsWrittenAfterARecoveryThatEndedPastTheBound)
{
    ShiftedBoundClock clock;
    size_t seen = 0;
    const std::vector<uint8_t> read = Envelope({0x28, 0x21, 0, 0, 0, 0, 0, 0, 1, 0});
    for (const bool dataIn : {true, false}) {
        SCOPED_TRACE(dataIn ? "data-in command" : "data-out command");
        // A 100 ms bound cuts a held data-in read, which leaves a recovery due.
        adapter_->HoldNextDataIn();
        {
            COSAPI_CallBoundScope bound(100);
            EXPECT_EQ(In(read, 16, nullptr), DEVIO_RET_DEV_TIMEOUT);
        }
        NewEvents(*adapter_, seen);
        // The clock is moved on by passAnHour at the moment the device accepts the reset. The
        // recovery made under the 20000 ms bound therefore ends past it.
        adapter_->AtNextResetAccepted(ShiftedBoundClock::passAnHour);
        const size_t commands = adapter_->Commands().size();
        {
            COSAPI_CallBoundScope bound(20000);
            EXPECT_EQ(dataIn ? In(read, 16, nullptr) : Out(Envelope({0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0}, {9})),
                      DEVIO_RET_DEV_TIMEOUT);
        }
        // The recovery is made in full, but the command count is unchanged: the call stopped
        // without writing its command block.
        EXPECT_EQ(NewEvents(*adapter_, seen), (std::vector<std::string>{"reset", "clear-halt 81", "clear-halt 02"}));
        EXPECT_EQ(adapter_->Commands().size(), commands) << "a command went out after the bound had passed";
        // The next unbounded call owes nothing, so it expects no reset. The two rounds use
        // different seeds so their answers cannot be confused.
        ExpectOwnAnswer(dataIn ? 0x70 : 0x71, false, seen);
    }
}

/* The reset goes to the interface that the connection speaks to: on a
 * device whose mass-storage interface is number 1, wIndex is 1. */
TEST_F(MassTest, TheResetNamesTheMassStorageInterface)
{
    // The adapter serves the second interface's bulk endpoints 0x83 in and 0x04 out, matching the
    // interface spec on the next line.
    auto adapter = std::make_shared<BulkOnlyAdapter>(std::make_shared<CountingDisk>(), 0x83, 0x04, 512, 1);
    bed_->AddDevice(2, 6, Spec(0x3A7C, 0x0D10, {HidInterface(0), MassStorageInterface(1, 0x06, 0x83, 0x04)}), adapter);
    void *handle = nullptr;
    ASSERT_EQ(MassStorage_Connect_Ex_Libusb("0002:0006:01", nullptr, &handle), DEVIO_RET_OK);
    _deviceContext ctx = Context(DEVCTX_SEND_ONLY);
    std::vector<uint8_t> env = Envelope({0x00, 0, 0, 0, 0, 0});
    uint8_t answer[4];
    uint64_t length = sizeof answer;
    // A status with another tag leaves a recovery due, so the second command resets first.
    adapter->WrongTagOnNextStatus();
    EXPECT_EQ(MassStorage_SendCmd_Ex_Libusb(handle, &ctx, env.data(), env.size(), answer, &length),
              DEVIO_RET_RECEIVE_DATA_INVALID);
    EXPECT_EQ(MassStorage_SendCmd_Ex_Libusb(handle, &ctx, env.data(), env.size(), answer, &length), DEVIO_RET_OK);
    // The class-specific Bulk-Only Mass Storage Reset setup packet: bmRequestType 0x21, bRequest
    // 0xFF, wValue 0, wIndex 1 naming interface 1, wLength 0.
    const std::vector<std::vector<uint8_t>> resets = {{0x21, 0xFF, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}};
    EXPECT_EQ(adapter->ResetRequests(), resets);
    EXPECT_EQ(adapter->Events(),
              (std::vector<std::string>{"cbw 1", "reset", "clear-halt 83", "clear-halt 04", "cbw 2"}));
    EXPECT_EQ(MassStorage_DisConnect_Ex_Libusb(handle, nullptr), DEVIO_RET_OK);
}

/* A connection closed with a recovery due that it cannot make because its
 * device went away hands none on: a device that stands at the same path
 * later owes nothing, and gets its commands even when it does not take the
 * reset request at all. */
TEST_F(MassTest, ADeviceThatWentAwayLeavesNoRecoveryToTheNextAtItsPath)
{
    ASSERT_EQ(MassStorage_DisConnect_Ex_Libusb(handle_, nullptr), DEVIO_RET_OK);
    // Nulled so TearDown does not close the fixture's connection again.
    handle_ = nullptr;
    auto gone = std::make_shared<BulkOnlyAdapter>(std::make_shared<CountingDisk>());
    UsbSimDevice &device = bed_->AddDevice(2, 5, Spec(0x3A7C, 0x0D10, {MassStorageInterface(0)}), gone);
    void *handle = nullptr;
    ASSERT_EQ(MassStorage_Connect_Ex_Libusb("0002:0005:00", nullptr, &handle), DEVIO_RET_OK);
    gone->HoldNextDataIn();
    {
        // The held data-in read is cut at 100 ms, leaving a recovery due on this connection.
        COSAPI_CallBoundScope bound(100);
        std::vector<uint8_t> env = Envelope({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0});
        _deviceContext ctx = Context(DEVCTX_RECEIVE_ONLY);
        uint8_t answer[16];
        uint64_t length = sizeof answer;
        EXPECT_EQ(MassStorage_SendCmd_Ex_Libusb(handle, &ctx, env.data(), env.size(), answer, &length),
                  DEVIO_RET_DEV_TIMEOUT);
    }
    // Unplugging makes the due recovery impossible; closing must still answer DEVIO_RET_OK.
    device.Unplug();
    EXPECT_EQ(MassStorage_DisConnect_Ex_Libusb(handle, nullptr), DEVIO_RET_OK);

    bed_.reset();
    // A fresh testbed puts a new device at the same bus and address, giving the same path. It
    // stalls any reset request, so a command reaching it proves no recovery was handed on.
    bed_ = std::make_unique<UsbSimTestbed>();
    auto next = std::make_shared<BulkOnlyAdapter>(std::make_shared<CountingDisk>());
    next->SetResetAnswer(BulkOnlyAdapter::ResetAnswer::Stall);
    bed_->AddDevice(2, 5, Spec(0x3A7C, 0x0D10, {MassStorageInterface(0)}), next);
    ASSERT_EQ(MassStorage_Connect_Ex_Libusb("0002:0005:00", nullptr, &handle), DEVIO_RET_OK);
    std::vector<uint8_t> env = Envelope({0x28, 0x30, 0, 0, 0, 0, 0, 0, 1, 0});
    _deviceContext ctx = Context(DEVCTX_RECEIVE_ONLY);
    uint8_t answer[16] = {};
    uint64_t length = sizeof answer;
    EXPECT_EQ(MassStorage_SendCmd_Ex_Libusb(handle, &ctx, env.data(), env.size(), answer, &length), DEVIO_RET_OK);
    EXPECT_EQ(answer[0], 0x30);
    // Only the first command block, with tag 1, reached the device: no reset came before it.
    EXPECT_EQ(next->Events(), std::vector<std::string>{"cbw 1"});
    EXPECT_EQ(MassStorage_DisConnect_Ex_Libusb(handle, nullptr), DEVIO_RET_OK);
}

TEST_F(MassTest, ArgumentAndDirectionRules)
{
    std::vector<uint8_t> env = Envelope({0x00, 0, 0, 0, 0, 0});
    uint8_t answer[8];
    uint64_t length = 8;
    _deviceContext both = Context(DEVCTX_SEND_RECEIVE);
    _deviceContext out = Context(DEVCTX_SEND_ONLY);
    _deviceContext in = Context(DEVCTX_RECEIVE_ONLY);
    // The length byte says 17 and 17 CDB bytes follow, one more than the 16 a CBW can carry.
    std::vector<uint8_t> cdb17(18, 0);
    cdb17[0] = 17;
    std::vector<uint8_t> inWithPayload = Envelope({0x28, 0, 0, 0, 0, 0}, {1});
    struct Case {
        const char *name;
        _deviceContext *ctx;
        const std::vector<uint8_t> *data;
        uint8_t *answer;
        int32_t expected;
    } cases[] = {
        {"send and receive", &both, &env, answer, DEVIO_RET_NOT_SUPPORTED},
        {"null context", nullptr, &env, answer, DEVIO_RET_NOT_SUPPORTED},
        {"data out without answer buffer", &out, &env, nullptr, DEVIO_RET_ARGUMENTBAD},
        {"cdb of 17 bytes", &out, &cdb17, answer, DEVIO_RET_ARGUMENTBAD},
        {"data-in envelope with payload", &in, &inWithPayload, answer, DEVIO_RET_ARGUMENTBAD},
    };
    for (const auto &c : cases) {
        length = 8;
        EXPECT_EQ(MassStorage_SendCmd_Ex_Libusb(handle_, c.ctx, c.data->data(), c.data->size(), c.answer, &length),
                  c.expected)
            << c.name;
    }
    // None of the refused calls reached the device, and the handle still accepts a reset
    // afterwards.
    EXPECT_TRUE(dev_->Transfers().empty()); /* nothing reached the device */
    EXPECT_EQ(MassStorage_Reset_Ex_Libusb(handle_, nullptr, nullptr, nullptr), DEVIO_RET_OK);
}

TEST_F(MassTest, TwoThreadsNeverInterleaveCommands)
{
    // Each call reports success only when its answer counts up from its own seed. An answer that
    // reached the other thread, or data mixed between commands, counts as a failure, and none may
    // occur.
    EXPECT_EQ(FailuresOnTwoThreads(60, 0x10, 0x80,
                                   [&](uint8_t seed, int) {
                                       std::vector<uint8_t> answer;
                                       return In(Envelope({0x28, seed, 0, 0, 0, 0, 0, 0, 1, 0}), 32, &answer) ==
                                                  DEVIO_RET_OK &&
                                              answer.size() == 32 && answer[0] == seed &&
                                              answer[31] == static_cast<uint8_t>(seed + 31);
                                   }),
              0);
}

TEST_F(MassTest, UnplugDuringDataPhaseEndsWithError)
{
    adapter_ = std::make_shared<BulkOnlyAdapter>(
        std::make_shared<FunctionTarget>([](uint8_t, const std::vector<uint8_t> &, const std::vector<uint8_t> &,
                                            uint32_t, std::vector<uint8_t> &) { return ScsiTarget::kHold; }));
    UsbSimDevice &held = bed_->AddDevice(2, 5, Spec(0x3A7C, 0x0D10, {MassStorageInterface(0)}), adapter_);
    void *handle = nullptr;
    ASSERT_EQ(MassStorage_Connect_Ex_Libusb("0002:0005:00", nullptr, &handle), DEVIO_RET_OK);
    std::atomic<int32_t> result{DEVIO_RET_OK};
    std::thread reader([&] {
        std::vector<uint8_t> env = Envelope({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0});
        _deviceContext ctx = Context(DEVCTX_RECEIVE_ONLY);
        uint8_t answer[512];
        uint64_t length = 512;
        result = MassStorage_SendCmd_Ex_Libusb(handle, &ctx, env.data(), env.size(), answer, &length);
    });
    // Unplugging only once a transfer is pending ensures the read is cut mid-command rather than
    // refused at the start.
    ASSERT_TRUE(held.WaitPending(1));
    held.Unplug();
    reader.join();
    EXPECT_NE(result.load(), DEVIO_RET_OK);
    EXPECT_EQ(MassStorage_DisConnect_Ex_Libusb(handle, nullptr), DEVIO_RET_OK);
}

class MassKernelTest : public UsbTest {};

TEST_F(MassKernelTest, StorageDriverIsDetachedAtFirstCommandAndBoundAgainAfter)
{
    auto adapter = std::make_shared<BulkOnlyAdapter>(std::make_shared<CountingDisk>());
    UsbSimDevice &dev = bed_->AddDevice(1, 9, Spec(0x3A7C, 0x0F02, {MassStorageInterface(0, 0x01)}), adapter);
    // A kernel driver is bound to interface 0 before the connection opens.
    dev.SetKernelDriverBound(0, true);
    void *handle = nullptr;
    ASSERT_EQ(MassStorage_Connect_Ex_Libusb("0001:0009:00", nullptr, &handle), DEVIO_RET_OK);
    std::vector<uint8_t> env = Envelope({0x00, 0, 0, 0, 0, 0});
    _deviceContext ctx = Context(DEVCTX_SEND_ONLY);
    uint8_t answer[4];
    uint64_t length = 4;
    EXPECT_EQ(MassStorage_SendCmd_Ex_Libusb(handle, &ctx, env.data(), env.size(), answer, &length), DEVIO_RET_OK);
    // The driver is detached once, at the first command, not at connect.
    EXPECT_EQ(dev.DetachCount(), 1);
    ASSERT_EQ(adapter->Commands().size(), 1u);
    // The adapter recorded one command block, tag 1: the repeat after detaching did not use up a
    // new tag.
    EXPECT_EQ(adapter->Commands()[0].tag, 1u); /* the refused CBW and its repeat carry one tag */
    EXPECT_EQ(MassStorage_DisConnect_Ex_Libusb(handle, nullptr), DEVIO_RET_OK);
    // Closing the connection binds the kernel driver to the interface again.
    EXPECT_TRUE(dev.KernelDriverBound(0));
}

TEST_F(MassKernelTest, EnumerationByValidatorAndInterfaceKind)
{
    uint64_t length = 99, count = 99;
    // With no devices, both the length and the count come back 0.
    EXPECT_EQ(MassStorage_EnumDevice_FPDiskLoader_Ex_Libusb(nullptr, nullptr, &length, &count), DEVIO_RET_OK);
    EXPECT_EQ(length, 0u); /* no device: no extra NUL byte */
    EXPECT_EQ(count, 0u);

    bed_->AddDevice(1, 2, Spec(0x706B, 0x807A, {HidInterface(0), MassStorageInterface(1)}), nullptr);
    // Subclass 0x04 is neither 1 nor 6, so this device is skipped by enumeration and refused by
    // connect.
    InterfaceSpec ufi = MassStorageInterface(0, 0x04); /* neither subclass 1 nor 6 */
    bed_->AddDevice(1, 3, Spec(0x706B, 0x807A, {ufi}), nullptr);
    for (auto enumerate : {MassStorage_EnumDevice_FPDiskLoader_Ex_Libusb, MassStorage_EnumDevice_QLMNDisk_Ex_Libusb}) {
        std::vector<char> list(64, 0);
        length = list.size();
        ASSERT_EQ(enumerate(nullptr, list.data(), &length, &count), DEVIO_RET_OK);
        // The list holds only the device at bus 1, address 2, through its mass-storage interface
        // 1. The 12-character path, its NUL and the list's closing NUL make 14.
        EXPECT_EQ(length, 14u);
        EXPECT_EQ(Paths(list, length, count), std::vector<std::string>{"0001:0002:01"});
    }
    EXPECT_EQ(MassStorage_EnumDevice_BlockDisk_Ex_Libusb(nullptr, nullptr, &length, &count), DEVIO_RET_OK);
    // This vendor/product pair fails the BlockDisk validator, so that enumeration finds nothing.
    EXPECT_EQ(count, 0u);
    void *handle = reinterpret_cast<void *>(0x1);
    EXPECT_EQ(MassStorage_Connect_Ex_Libusb("0001:0003:00", nullptr, &handle), DEVIO_RET_UNKOWN);
    // A refused connect leaves the caller's handle as it was.
    EXPECT_EQ(handle, reinterpret_cast<void *>(0x1));
}

TEST(MassCswCheck, VerdictsOnRawBytes)
{
    // Builds a 13-byte CSW: "USBS", the tag little-endian, a 4-byte residue, then the status byte.
    auto csw = [](uint32_t tag, uint8_t status) {
        std::vector<uint8_t> out = {'U', 'S', 'B', 'S'};
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<uint8_t>(tag >> (8 * i)));
        out.insert(out.end(), {0xFF, 0xFF, 0, 0, status}); /* residue is not looked at */
        return out;
    };
    EXPECT_EQ(MassStorage_Inner_CheckCsw(csw(0x01020304, 0).data(), 13, 0x01020304), DEVIO_RET_OK);
    // The same tag with its bytes reversed must not match, which shows the tag is compared as a
    // little-endian value.
    EXPECT_EQ(MassStorage_Inner_CheckCsw(csw(0x01020304, 0).data(), 13, 0x04030201), DEVIO_RET_RECEIVE_DATA_INVALID);
    EXPECT_EQ(MassStorage_Inner_CheckCsw(csw(7, 0).data(), 12, 7), DEVIO_RET_RECEIVE_DATA_INVALID);
    // A status byte outside passed (0) and failed (1) is treated like a phase error and answers
    // DEVIO_RET_COMMUNICATE_FAIL.
    EXPECT_EQ(MassStorage_Inner_CheckCsw(csw(7, 0xFF).data(), 13, 7), DEVIO_RET_COMMUNICATE_FAIL);
    EXPECT_EQ(MassStorage_Inner_CheckCsw(nullptr, 13, 7), DEVIO_RET_RECEIVE_DATA_INVALID);
}

}  // namespace
