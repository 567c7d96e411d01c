/* CCID transport through the real libusb against a simulated smart-card reader. */
#include <algorithm>
#include <chrono>
#include <thread>

#include "COSAPI_CallBound.h"

#include "CCID.h"
#include "CcidCut.h"
#include "DeviceClock.h"
#include "DeviceIo.h"
#include "DeviceRecord.h"
#include "HeldDeviceClock.h"
#include "UsbTestSupport.h"
#include "usb/Ccid.h"

using namespace usbsim;
using namespace usbtest;

namespace {

using Bytes = std::vector<uint8_t>;

/* The limit of every call that no cut is meant to end: a busy machine does
 * not reach it, and no row waits without end. */
_deviceContext Generous()
{
    _deviceContext ctx{};
    ctx.timeoutValid = 1;
    ctx.timeoutMs = 30000;
    return ctx;
}

using ccidcut::CutAfterTheWrite;
using ccidcut::kTooBusy;

class CcidTest : public UsbTest {
protected:
    void SetUp() override
    {
        UsbTest::SetUp();
        card_ = std::make_shared<ScriptedCard>();
        reader_ = std::make_shared<CcidAdapter>(card_);
        dev_ = &bed_->AddDevice(3, 4, Spec(0x1122, 0x0010, {CcidInterface(0)}), reader_);
        ASSERT_EQ(CCID_Connect_Ex("0003:0004:00", nullptr, &handle_), DEVIO_RET_OK);
    }
    void TearDown() override
    {
        if (handle_) {
            _deviceContext generous = Generous();
            EXPECT_EQ(CCID_DisConnect_Ex(handle_, &generous), DEVIO_RET_OK);
        }
        UsbTest::TearDown();
    }
    int32_t Apdu(const Bytes &apdu, Bytes *answer, uint64_t capacity = 1024, _deviceContext *ctx = nullptr)
    {
        Bytes buffer(capacity);
        length_ = capacity;
        int32_t ret = CCID_SendCmd_Ex(handle_, ctx, apdu.data(), apdu.size(), buffer.data(), &length_);
        if (answer)
            answer->assign(buffer.begin(), buffer.begin() + static_cast<long>(std::min(length_, capacity)));
        return ret;
    }
    std::vector<Bytes> TransferData() const
    {
        std::vector<Bytes> out;
        for (const auto &m : reader_->Messages())
            if (m.type == 0x6F)
                out.push_back(m.data);
        return out;
    }
    std::shared_ptr<ScriptedCard> card_;
    std::shared_ptr<CcidAdapter> reader_;
    UsbSimDevice *dev_ = nullptr;
    void *handle_ = nullptr;
    uint64_t length_ = 0;
};

TEST_F(CcidTest, ConnectCyclesPowerAndSequenceNumbersWrap)
{
    EXPECT_EQ(g_lastPause.load(), 100u);
    ExpectLockNamed(static_cast<_ccidHandle *>(handle_)->link.lock, "USBCCID_Lock_0003:0004:00");
    auto messages = reader_->Messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].raw, (Bytes{0x63, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(messages[1].raw, (Bytes{0x62, 0, 0, 0, 0, 0, 1, 0, 0, 0}));

    for (int i = 0; i < 255; ++i)
        ASSERT_EQ(Apdu({0x00, 0xB0, 0x00, 0x00, 0x01}, nullptr), DEVIO_RET_OK);
    messages = reader_->Messages();
    ASSERT_EQ(messages.size(), 257u);
    EXPECT_EQ(messages[2].raw, (Bytes{0x6F, 5, 0, 0, 0, 0, 2, 0, 0, 0, 0x00, 0xB0, 0x00, 0x00, 0x01}));
    EXPECT_EQ(messages[2 + 253].sequence, 255);
    EXPECT_EQ(messages[2 + 254].sequence, 0);
}

TEST_F(CcidTest, GetResponseCompletesAnnouncedData)
{
    Bytes data(16);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i);
    Bytes full = data;
    full.insert(full.end(), {0x90, 0x00});
    struct Case {
        const char *name;
        bool extended;
        Bytes getResponse;
    } cases[] = {
        {"short form", false, {0x00, 0xC0, 0x00, 0x00, 0x10}},
        {"extended form", true, {0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x10}},
    };
    reader_->SetChaining(true);
    for (const auto &c : cases) {
        card_->QueueAnswer(full);
        _deviceContext ctx{};
        ctx.ccidExtendedGetResponse = c.extended ? 1 : 0;
        ctx.direction = DEVCTX_SEND_ONLY; /* not read: every call is a full exchange */
        Bytes answer;
        ASSERT_EQ(Apdu({0x80, 0xCA, 0x00, 0x00, 0x00}, &answer, 1024, &ctx), DEVIO_RET_OK) << c.name;
        EXPECT_EQ(answer, full) << c.name;
        EXPECT_EQ(TransferData().back(), c.getResponse) << c.name;
    }
}

TEST_F(CcidTest, OnlyOneGetResponseAndNoneWithoutAnnouncement)
{
    struct Case {
        const char *name;
        Bytes cardAnswer;
        size_t transfers; /* messages for the one APDU */
    } cases[] = {
        {"status word only", {0x90, 0x00}, 1},
        {"one byte", {0x61}, 1},
        {"empty", {}, 1},
        {"announcement", {0x61, 0x04}, 2},
    };
    for (const auto &c : cases) {
        card_->QueueAnswer(c.cardAnswer);
        size_t before = TransferData().size();
        Bytes answer;
        ASSERT_EQ(Apdu({0x00, 0xA4, 0x04, 0x00}, &answer), DEVIO_RET_OK) << c.name;
        EXPECT_EQ(TransferData().size() - before, c.transfers) << c.name;
        if (c.transfers == 1) {
            EXPECT_EQ(answer, c.cardAnswer) << c.name;
        }
    }
    /* The answer to the GET RESPONSE announces more again: it is handed over as it is. */
    reader_->SetChaining(true);
    Bytes big(300, 0x5A);
    big.insert(big.end(), {0x90, 0x00});
    card_->QueueAnswer(big);
    Bytes answer;
    ASSERT_EQ(Apdu({0x00, 0xB0, 0x00, 0x00, 0x00}, &answer), DEVIO_RET_OK);
    ASSERT_EQ(answer.size(), 258u);
    EXPECT_EQ(Bytes(answer.end() - 2, answer.end()), (Bytes{0x61, 44}));
}

TEST_F(CcidTest, ReplyChecks)
{
    struct Case {
        const char *name;
        std::function<void()> script;
        int32_t expected;
    } cases[] = {
        {"error code with no data", [&] { reader_->ErrorOnNextReply(0xFE); }, DEVIO_RET_CCID_ERROR},
        {"length beyond the bytes received", [&] { reader_->LengthLieOnNextReply(100); },
         DEVIO_RET_RECEIVE_DATA_INVALID},
        {"reply cut inside the header", [&] { reader_->CutNextReply(9); }, DEVIO_RET_RECEIVE_DATA_INVALID},
        {"three time extensions first", [&] { reader_->TimeExtensionsBeforeNextReply(3); }, DEVIO_RET_OK},
    };
    for (const auto &c : cases) {
        c.script();
        EXPECT_EQ(Apdu({0x00, 0x84, 0x00, 0x00, 0x08}, nullptr), c.expected) << c.name;
    }
    card_->QueueAnswer({1, 2, 3, 0x90, 0x00});
    Bytes answer;
    EXPECT_EQ(Apdu({0x00, 0x84, 0x00, 0x00, 0x03}, &answer, 4), DEVIO_RET_BUFFER_TOO_SMALL);
    EXPECT_EQ(length_, 5u);
}

TEST_F(CcidTest, LateReplyNeverAnswersTheNextApdu)
{
    _deviceContext ctx{};
    ctx.timeoutValid = 1;
    ctx.timeoutMs = 30;
    ASSERT_TRUE(CutAfterTheWrite(*reader_, [&] {
        return Apdu({0x00, 0x01, 0x00, 0x00}, nullptr, 1024, &ctx);
    })) << kTooBusy;
    reader_->ReleaseHeld(); /* the reader's answer to the first APDU arrives now */
    card_->QueueAnswer({0xAB, 0x90, 0x00});
    Bytes answer;
    _deviceContext generous = Generous();
    ASSERT_EQ(Apdu({0x00, 0x02, 0x00, 0x00}, &answer, 1024, &generous), DEVIO_RET_OK);
    EXPECT_EQ(answer, (Bytes{0xAB, 0x90, 0x00}));
}

/* A clock that moves one millisecond each time it is read, so that a deadline passes after a known
   number of reads whatever the machine's speed. */
std::atomic<int64_t> g_ticks{0};
int64_t TickingClock()
{
    return ++g_ticks;
}

class CcidLimitTest : public CcidTest {
protected:
    void SetUp() override
    {
        CcidTest::SetUp();
        g_ticks = 0;
        DeviceClock_Install(TickingClock);
    }
    void TearDown() override
    {
        DeviceClock_Install(nullptr);
        reader_->TimeExtensionsBeforeEveryReply(0);
        CcidTest::TearDown();
    }
};

/* A reader that keeps asking for more time: with a time-out in the context the call ends by it, the
   GET RESPONSE included. The reader answers after 300 extensions, so without the bound the calls would
   succeed instead of hanging. */
TEST_F(CcidLimitTest, TimeExtensionsEndWithinTheTimeOutOfTheWholeCall)
{
    _deviceContext ctx{};
    ctx.timeoutValid = 1;
    ctx.timeoutMs = 100;
    reader_->TimeExtensionsBeforeNextReply(300);
    EXPECT_EQ(Apdu({0x00, 0x84, 0x00, 0x00, 0x08}, nullptr, 1024, &ctx), DEVIO_RET_DEV_TIMEOUT);

    /* Each of the two exchanges fits the time-out on its own, the two together do not. */
    CcidTest::TearDown();
    CcidTest::SetUp();
    reader_->SetChaining(true);
    reader_->TimeExtensionsBeforeEveryReply(60);
    ctx.timeoutMs = 1000;
    card_->QueueAnswer({1, 2, 3, 0x90, 0x00});
    Bytes answer;
    EXPECT_EQ(Apdu({0x00, 0xB0, 0x00, 0x00, 0x00}, &answer, 1024, &ctx), DEVIO_RET_OK);
    EXPECT_EQ(answer, (Bytes{1, 2, 3, 0x90, 0x00}));
    ctx.timeoutMs = 100;
    card_->QueueAnswer({1, 2, 3, 0x90, 0x00});
    EXPECT_EQ(Apdu({0x00, 0xB0, 0x00, 0x00, 0x00}, nullptr, 1024, &ctx), DEVIO_RET_DEV_TIMEOUT);
}

/* Without a time-out, 1000 time extensions are waited through and one more ends the call. */
TEST_F(CcidLimitTest, TimeExtensionsWithoutTimeOutAreCapped)
{
    reader_->TimeExtensionsBeforeNextReply(1000);
    card_->QueueAnswer({0x42, 0x90, 0x00});
    Bytes answer;
    EXPECT_EQ(Apdu({0x00, 0x84, 0x00, 0x00, 0x01}, &answer), DEVIO_RET_OK);
    EXPECT_EQ(answer, (Bytes{0x42, 0x90, 0x00}));
    reader_->TimeExtensionsBeforeNextReply(1001);
    EXPECT_EQ(Apdu({0x00, 0x84, 0x00, 0x00, 0x01}, nullptr), DEVIO_RET_DEV_TIMEOUT);
}

/* Replies to other messages are dropped, 16 of them in one exchange; a reader that sends more is not
   believed (it answers after 200, so an exchange without the cap would succeed instead). */
TEST_F(CcidTest, RepliesWithAnotherSequenceNumberAreCapped)
{
    reader_->StaleRepliesBeforeNextReply(16);
    card_->QueueAnswer({0x42, 0x90, 0x00});
    Bytes answer;
    EXPECT_EQ(Apdu({0x00, 0x84, 0x00, 0x00, 0x01}, &answer), DEVIO_RET_OK);
    EXPECT_EQ(answer, (Bytes{0x42, 0x90, 0x00}));
    reader_->StaleRepliesBeforeNextReply(200);
    EXPECT_EQ(Apdu({0x00, 0x84, 0x00, 0x00, 0x01}, nullptr), DEVIO_RET_RECEIVE_DATA_INVALID);
}

TEST_F(CcidTest, UnplugMidApduEndsWithError)
{
    reader_->HoldNextReply();
    std::atomic<int32_t> result{DEVIO_RET_OK};
    _deviceContext generous = Generous();
    std::thread t([&] { result = Apdu({0x00, 0x01, 0x00, 0x00}, nullptr, 1024, &generous); });
    const bool pending = dev_->WaitPending(1, static_cast<int>(generous.timeoutMs));
    dev_->Unplug();
    t.join();
    ASSERT_TRUE(pending) << "the APDU's read never reached the reader";
    EXPECT_NE(result.load(), DEVIO_RET_OK);
    EXPECT_NE(result.load(), DEVIO_RET_DEV_TIMEOUT) << "the unplug did not end the call: its time-out did";
}

class CcidConnectTest : public UsbTest {};

/* Answers every APDU with 16 data bytes that name it (its P1 and P2), so that a mixed-up answer shows. */
class NamingCard : public CcidCard {
public:
    Bytes Transmit(const Bytes &apdu) override
    {
        Bytes answer(16, apdu.size() > 3 ? apdu[2] : 0);
        answer[1] = apdu.size() > 3 ? apdu[3] : 0;
        answer.insert(answer.end(), {0x90, 0x00});
        return answer;
    }
};

TEST_F(CcidConnectTest, TwoThreadsKeepEachApduWithItsGetResponse)
{
    /* Every answer is announced (61 10) and fetched with a GET RESPONSE; were another APDU to slip in
       between, the card would hand its data to the wrong caller. */
    auto reader = std::make_shared<CcidAdapter>(std::make_shared<NamingCard>());
    reader->SetChaining(true);
    bed_->AddDevice(3, 5, Spec(0x1122, 0x0010, {CcidInterface(0)}), reader);
    void *handle = nullptr;
    ASSERT_EQ(CCID_Connect_Ex("0003:0005:00", nullptr, &handle), DEVIO_RET_OK);
    EXPECT_EQ(FailuresOnTwoThreads(60, 0x11, 0x22,
                                   [&](uint8_t name, int i) {
                                       Bytes apdu = {0x80, 0xCA, name, static_cast<uint8_t>(i), 0x00};
                                       Bytes answer(64);
                                       uint64_t length = answer.size();
                                       return CCID_SendCmd_Ex(handle, nullptr, apdu.data(), apdu.size(), answer.data(),
                                                              &length) == DEVIO_RET_OK &&
                                              length == 18 && answer[0] == name &&
                                              answer[1] == static_cast<uint8_t>(i) && answer[16] == 0x90;
                                   }),
              0);
    EXPECT_EQ(CCID_DisConnect_Ex(handle, nullptr), DEVIO_RET_OK);
}

TEST_F(CcidConnectTest, DriverTakenAtThePowerExchangeIsGivenBackAtDisconnect)
{
    auto reader = std::make_shared<CcidAdapter>(std::make_shared<ScriptedCard>());
    UsbSimDevice &dev = bed_->AddDevice(1, 6, Spec(0x2012, 0x2011, {CcidInterface(0)}), reader);
    dev.SetKernelDriverBound(0, true);
    void *handle = nullptr;
    ASSERT_EQ(CCID_Connect_Ex("0001:0006:00", nullptr, &handle), DEVIO_RET_OK);
    EXPECT_EQ(dev.DetachCount(), 1);
    EXPECT_TRUE(dev.Claimed(0));
    /* The refused power-off was sent again after the claim, with the same sequence number. */
    auto messages = reader->Messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].type, 0x63);
    EXPECT_EQ(messages[0].sequence, 0);
    EXPECT_EQ(messages[1].type, 0x62);
    EXPECT_EQ(messages[1].sequence, 1);

    EXPECT_EQ(CCID_DisConnect_Ex(handle, nullptr), DEVIO_RET_OK);
    messages = reader->Messages();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[2].type, 0x63); /* the card is left unpowered */
    EXPECT_FALSE(dev.Claimed(0));
    EXPECT_TRUE(dev.KernelDriverBound(0));
    EXPECT_EQ(dev.AttachCount(), 1);
}

TEST_F(CcidConnectTest, IdentityFilterListsButConnectDoesNotCheck)
{
    auto card = std::make_shared<ScriptedCard>();
    bed_->AddDevice(1, 2, Spec(0x2012, 0x2011, {HidInterface(0), CcidInterface(1)}),
                    std::make_shared<CcidAdapter>(card));
    bed_->AddDevice(1, 3, Spec(0x08E6, 0x3437, {CcidInterface(0)}), std::make_shared<CcidAdapter>(card));
    std::vector<char> list(64, 0);
    uint64_t length = list.size(), count = 0;
    ASSERT_EQ(CCID_EnumDevice_Ex(nullptr, list.data(), &length, &count), DEVIO_RET_OK);
    EXPECT_EQ(Paths(list, length, count), std::vector<std::string>{"0001:0002:01"});

    void *handle = nullptr;
    ASSERT_EQ(CCID_Connect_Ex("0001:0003:00", nullptr, &handle), DEVIO_RET_OK);
    EXPECT_EQ(CCID_Reset_Ex(handle, nullptr, nullptr, nullptr), DEVIO_RET_OK);
    EXPECT_EQ(CCID_DisConnect_Ex(handle, nullptr), DEVIO_RET_OK);
}

TEST_F(CcidConnectTest, FailedPowerOnLeavesNothingOpen)
{
    auto reader = std::make_shared<CcidAdapter>(std::make_shared<ScriptedCard>());
    UsbSimDevice &dev = bed_->AddDevice(1, 4, Spec(0x1122, 0x0010, {CcidInterface(0)}), reader);
    dev.SetKernelDriverBound(0, true);
    reader->SetPowerOnError(0xFE); /* no card */
    void *handle = reinterpret_cast<void *>(0x1);
    EXPECT_EQ(CCID_Connect_Ex("0001:0004:00", nullptr, &handle), DEVIO_RET_CCID_ERROR);
    EXPECT_EQ(handle, reinterpret_cast<void *>(0x1));
    EXPECT_FALSE(dev.Claimed(0));
    EXPECT_TRUE(dev.KernelDriverBound(0)); /* the driver taken at the power exchange is given back */
}

TEST_F(CcidConnectTest, SilentReaderTimesOutAtConnectUnderTheContextsLimit)
{
    auto reader = std::make_shared<CcidAdapter>(std::make_shared<ScriptedCard>());
    UsbSimDevice &dev = bed_->AddDevice(1, 7, Spec(0x1122, 0x0010, {CcidInterface(0)}), reader);
    _deviceContext ctx{};
    ctx.timeoutValid = 1;
    ctx.timeoutMs = 30;
    void *handle = reinterpret_cast<void *>(0x1);
    /* The power-off is never answered. */
    ASSERT_TRUE(CutAfterTheWrite(*reader, [&] { return CCID_Connect_Ex("0001:0007:00", &ctx, &handle); })) << kTooBusy;
    EXPECT_EQ(handle, reinterpret_cast<void *>(0x1));
    EXPECT_FALSE(dev.Claimed(0));
    ASSERT_EQ(reader->Messages().size(), 1u); /* no power-on after the failed power-off */
    EXPECT_EQ(reader->Messages()[0].type, 0x63);
}

/* ---- Two connections to one reader: a reply owed after a cut ------------ */

enum class CcidCut { TimeOut, CallBound };
enum class ReplyComes { BeforeTheNextApdu, WhileTheNextApduWaits };

struct OwedReplyRow {
    const char *name;
    CcidCut cut;
    ReplyComes comes;
};

void PrintTo(const OwedReplyRow &row, std::ostream *os)
{
    *os << row.name;
}

/* One APDU to a NamingCard that names itself by P1 P2; *own: the answer is its own. */
int32_t Ask(void *handle, _deviceContext *ctx, uint8_t p1, uint8_t p2, bool *own)
{
    const Bytes apdu = {0x80, 0xCA, p1, p2, 0x00};
    Bytes answer(64);
    uint64_t length = answer.size();
    const int32_t ret = CCID_SendCmd_Ex(handle, ctx, apdu.data(), apdu.size(), answer.data(), &length);
    *own = length == 18 && answer[0] == p1 && answer[1] == p2 && answer[16] == 0x90;
    return ret;
}

class CcidOwedReply : public UsbTest, public ::testing::WithParamInterface<OwedReplyRow> {};

/* An APDU on connection A is cut (50 ms time-out, or a 50 ms call bound)
 * while the reader holds its reply; the reply comes before B's APDU or while
 * B's call waits. B gets its own answer, and so does A's next APDU: the
 * sequence numbers are the reader's, not each connection's, and B's call
 * first takes the owed reply. */
TEST_P(CcidOwedReply, TheOtherConnectionGetsItsOwnAnswer)
{
    const OwedReplyRow &row = GetParam();
    auto reader = std::make_shared<CcidAdapter>(std::make_shared<NamingCard>());
    bed_->AddDevice(3, 8, Spec(0x1122, 0x0010, {CcidInterface(0)}), reader);
    _deviceContext generous = Generous();
    void *a = nullptr, *b = nullptr;
    ASSERT_EQ(CCID_Connect_Ex("0003:0008:00", &generous, &a), DEVIO_RET_OK);
    ASSERT_EQ(CCID_Connect_Ex("0003:0008:00", &generous, &b), DEVIO_RET_OK);

    bool own = false;
    const bool cut = CutAfterTheWrite(*reader, [&] {
        if (row.cut == CcidCut::TimeOut) {
            _deviceContext ctx{};
            ctx.timeoutValid = 1;
            ctx.timeoutMs = 50;
            return Ask(a, &ctx, 0xA1, 0x01, &own);
        }
        COSAPI_CallBoundScope bound(50);
        return Ask(a, nullptr, 0xA1, 0x01, &own);
    });
    if (!cut) {
        EXPECT_EQ(CCID_DisConnect_Ex(a, &generous), DEVIO_RET_OK);
        EXPECT_EQ(CCID_DisConnect_Ex(b, &generous), DEVIO_RET_OK);
        FAIL() << kTooBusy;
    }
    std::thread late;
    if (row.comes == ReplyComes::BeforeTheNextApdu)
        reader->ReleaseHeld();
    else
        late = std::thread([&reader] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            reader->ReleaseHeld();
        });
    EXPECT_EQ(Ask(b, &generous, 0xB2, 0x02, &own), DEVIO_RET_OK);
    EXPECT_TRUE(own) << "B answered with A's reply";
    if (late.joinable())
        late.join();
    EXPECT_EQ(Ask(a, &generous, 0xA3, 0x03, &own), DEVIO_RET_OK);
    EXPECT_TRUE(own);
    EXPECT_EQ(Ask(b, &generous, 0xB4, 0x04, &own), DEVIO_RET_OK);
    EXPECT_TRUE(own);
    EXPECT_EQ(CCID_DisConnect_Ex(a, &generous), DEVIO_RET_OK);
    EXPECT_EQ(CCID_DisConnect_Ex(b, &generous), DEVIO_RET_OK);
}

const OwedReplyRow kOwedReplyRows[] = {
    {"TimeOutReplyBeforeTheNextApdu", CcidCut::TimeOut, ReplyComes::BeforeTheNextApdu},
    {"CallBoundReplyBeforeTheNextApdu", CcidCut::CallBound, ReplyComes::BeforeTheNextApdu},
    {"TimeOutReplyWhileTheNextApduWaits", CcidCut::TimeOut, ReplyComes::WhileTheNextApduWaits},
    {"CallBoundReplyWhileTheNextApduWaits", CcidCut::CallBound, ReplyComes::WhileTheNextApduWaits},
};

INSTANTIATE_TEST_SUITE_P(TwoConnections, CcidOwedReply, ::testing::ValuesIn(kOwedReplyRows),
                         [](const ::testing::TestParamInfo<OwedReplyRow> &info) {
                             return std::string(info.param.name);
                         });

/* A reply that never comes is given up CCID_OWED_REPLY_WAIT_MS after the
 * cut: the next exchange then goes on; under a shorter limit it answers
 * DEV_TIMEOUT with nothing written, and the reply stays owed. The device
 * layer's clock is held still, so that the second call is made inside the
 * window and the third at its end, however busy the machine. */
TEST_F(CcidConnectTest, OwedReplyThatNeverComesIsAwaitedWithinTheLimitThenGivenUp)
{
    HeldDeviceClock clock;
    auto reader = std::make_shared<CcidAdapter>(std::make_shared<NamingCard>());
    bed_->AddDevice(3, 9, Spec(0x1122, 0x0010, {CcidInterface(0)}), reader);
    _deviceContext generous = Generous();
    void *a = nullptr;
    ASSERT_EQ(CCID_Connect_Ex("0003:0009:00", &generous, &a), DEVIO_RET_OK);
    const Bytes apdu = {0x80, 0xCA, 0x01, 0x01, 0x00};
    Bytes answer(64);
    uint64_t length = answer.size();
    _deviceContext ctx{};
    ctx.timeoutValid = 1;
    ctx.timeoutMs = 30;
    const auto send = [&](_deviceContext *limit) {
        length = answer.size();
        return CCID_SendCmd_Ex(a, limit, apdu.data(), apdu.size(), answer.data(), &length);
    };
    ASSERT_TRUE(CutAfterTheWrite(*reader, [&] { return send(&ctx); })) << kTooBusy;
    const size_t written = reader->Messages().size();
    EXPECT_EQ(send(&ctx), DEVIO_RET_DEV_TIMEOUT);
    EXPECT_EQ(reader->Messages().size(), written) << "a message went out while the reply was owed";
    HeldDeviceClock::setTo(clock.nowMs() + CCID_OWED_REPLY_WAIT_MS);
    EXPECT_EQ(send(&generous), DEVIO_RET_OK);
    EXPECT_EQ(length, 18u);
    EXPECT_EQ(reader->Messages().size(), written + 1);
    EXPECT_EQ(CCID_DisConnect_Ex(a, &generous), DEVIO_RET_OK);
}

/* The reader's sequence numbers go on across connections: B, opened while
 * A is open, powers the card off with the number after A's last message,
 * so that no late reply to A's messages carries a number B's check expects. */
TEST_F(CcidConnectTest, AConnectWhileAnotherConnectionIsOpenGoesOnWithTheReadersNumbers)
{
    auto reader = std::make_shared<CcidAdapter>(std::make_shared<NamingCard>());
    bed_->AddDevice(3, 0x10, Spec(0x1122, 0x0010, {CcidInterface(0)}), reader);
    void *a = nullptr, *b = nullptr;
    ASSERT_EQ(CCID_Connect_Ex("0003:0010:00", nullptr, &a), DEVIO_RET_OK);
    const Bytes apdu = {0x80, 0xCA, 0x01, 0x02, 0x00};
    Bytes answer(64);
    uint64_t length = answer.size();
    ASSERT_EQ(CCID_SendCmd_Ex(a, nullptr, apdu.data(), apdu.size(), answer.data(), &length), DEVIO_RET_OK);
    ASSERT_EQ(CCID_Connect_Ex("0003:0010:00", nullptr, &b), DEVIO_RET_OK);
    length = answer.size();
    ASSERT_EQ(CCID_SendCmd_Ex(a, nullptr, apdu.data(), apdu.size(), answer.data(), &length), DEVIO_RET_OK);
    std::vector<std::pair<uint8_t, uint8_t>> sent; /* type, sequence number */
    for (const auto &m : reader->Messages())
        sent.emplace_back(m.type, m.sequence);
    const std::vector<std::pair<uint8_t, uint8_t>> expected = {
        {0x63, 0}, {0x62, 1}, {0x6F, 2}, /* A: connect, an APDU */
        {0x63, 3}, {0x62, 4},            /* B's connect goes on */
        {0x6F, 5},                       /* A's next APDU after it */
    };
    EXPECT_EQ(sent, expected);
    EXPECT_EQ(CCID_DisConnect_Ex(b, nullptr), DEVIO_RET_OK);
    EXPECT_EQ(CCID_DisConnect_Ex(a, nullptr), DEVIO_RET_OK);
}

/* ---- The owed reply's window ------------------------------------------- */

enum class NextCaller { SameConnection, OtherConnection, NewConnection };

struct OwedWindowRow {
    const char *name;
    CcidCut limit; /* of the next call */
    NextCaller caller;
};

void PrintTo(const OwedWindowRow &row, std::ostream *os)
{
    *os << row.name;
}

/*
 * Connection A's APDU is cut by a 50 ms time-out and the reader never sends
 * its reply. The device layer's clock is held still, so that each call below
 * is made at a chosen distance from the end of the reply's window
 * (CCID_OWED_REPLY_WAIT_MS after the cut) whatever the machine's speed.
 * The next call has a limit of 1 s (a time-out, or a call bound) and is A's
 * next APDU, an APDU of B (opened before the cut), or the connect of a new
 * connection.
 */
class CcidOwedWindow : public UsbTest, public ::testing::WithParamInterface<OwedWindowRow> {
protected:
    static constexpr int64_t kLimitMs = 1000;
    static constexpr const char *kPath = "0003:0011:00";

    void SetUp() override
    {
        UsbTest::SetUp();
        reader_ = std::make_shared<CcidAdapter>(std::make_shared<NamingCard>());
        bed_->AddDevice(3, 0x11, Spec(0x1122, 0x0010, {CcidInterface(0)}), reader_);
        ASSERT_EQ(CCID_Connect_Ex(kPath, nullptr, &a_), DEVIO_RET_OK);
        ASSERT_EQ(CCID_Connect_Ex(kPath, nullptr, &b_), DEVIO_RET_OK);
    }
    void TearDown() override
    {
        _deviceContext generous = Generous();
        for (void *h : {a_, b_, new_}) {
            if (h) {
                EXPECT_EQ(CCID_DisConnect_Ex(h, &generous), DEVIO_RET_OK);
            }
        }
        UsbTest::TearDown();
    }
    /* Cuts an APDU of A whose reply never comes; the window ends at *windowEnd. False when the machine was
     * too busy for the cut to come after the APDU went out. */
    bool CutAndNeverReply(int64_t *windowEnd)
    {
        _deviceContext ctx{};
        ctx.timeoutValid = 1;
        ctx.timeoutMs = 50;
        bool own = false;
        const bool cut = CutAfterTheWrite(*reader_, [&] { return Ask(a_, &ctx, 0xA1, 0x01, &own); });
        *windowEnd = clock_.nowMs() + CCID_OWED_REPLY_WAIT_MS;
        return cut;
    }
    /* The row's call under its limit; *own: an APDU's answer was its own (a
     * connect: true). */
    int32_t NextCall(bool *own)
    {
        const OwedWindowRow &row = GetParam();
        _deviceContext ctx{};
        ctx.timeoutValid = row.limit == CcidCut::TimeOut ? 1 : 0;
        ctx.timeoutMs = kLimitMs;
        std::unique_ptr<COSAPI_CallBoundScope> bound;
        if (row.limit == CcidCut::CallBound)
            bound.reset(new COSAPI_CallBoundScope(kLimitMs));
        *own = true;
        switch (row.caller) {
        case NextCaller::SameConnection:
            return Ask(a_, &ctx, 0xA2, 0x02, own);
        case NextCaller::OtherConnection:
            return Ask(b_, &ctx, 0xB2, 0x02, own);
        case NextCaller::NewConnection:
            break;
        }
        void *h = nullptr;
        const int32_t ret = CCID_Connect_Ex(kPath, &ctx, &h);
        if (ret == DEVIO_RET_OK) {
            EXPECT_EQ(new_, nullptr);
            new_ = h;
        }
        return ret;
    }

    HeldDeviceClock clock_;
    _deviceContext generous_ = Generous();
    std::shared_ptr<CcidAdapter> reader_;
    void *a_ = nullptr, *b_ = nullptr, *new_ = nullptr;
};

/* 1001 ms before the window's end the call's own limit ends first: it
 * answers DEV_TIMEOUT and writes nothing, and the reply stays owed. Once the
 * window has passed, the same call gives the reply up and works: A's and
 * B's APDUs get their own answers, the connect cycles the card's power. */
TEST_P(CcidOwedWindow, ACallUnderALimitShorterThanTheWindowWorksOnceTheWindowHasPassed)
{
    int64_t windowEnd = 0;
    ASSERT_TRUE(CutAndNeverReply(&windowEnd)) << kTooBusy;
    const size_t written = reader_->Messages().size();
    bool own = false;
    HeldDeviceClock::setTo(windowEnd - kLimitMs - 1);
    EXPECT_EQ(NextCall(&own), DEVIO_RET_DEV_TIMEOUT);
    EXPECT_EQ(reader_->Messages().size(), written) << "a message went out while the reply was owed";

    HeldDeviceClock::setTo(windowEnd);
    EXPECT_EQ(NextCall(&own), DEVIO_RET_OK) << "the reply was not given up at the window's end";
    EXPECT_TRUE(own);
    EXPECT_GT(reader_->Messages().size(), written);
    /* Every connection goes on with its own answers. */
    EXPECT_EQ(Ask(a_, &generous_, 0xA3, 0x03, &own), DEVIO_RET_OK);
    EXPECT_TRUE(own);
    EXPECT_EQ(Ask(b_, &generous_, 0xB3, 0x03, &own), DEVIO_RET_OK);
    EXPECT_TRUE(own);
}

/* 999 ms before the window's end the window ends first: the call waits it
 * out and then works. The reply comes after all, once the window has
 * passed: it carries the cut message's number and answers no later call. */
TEST_P(CcidOwedWindow, ACallThatOutlastsTheWindowWaitsItOutAndWorks)
{
    int64_t windowEnd = 0;
    ASSERT_TRUE(CutAndNeverReply(&windowEnd)) << kTooBusy;
    const size_t written = reader_->Messages().size();
    bool own = false;
    HeldDeviceClock::setTo(windowEnd - kLimitMs + 1);
    EXPECT_EQ(NextCall(&own), DEVIO_RET_OK);
    EXPECT_TRUE(own);
    EXPECT_GT(reader_->Messages().size(), written);
    reader_->ReleaseHeld();
    EXPECT_EQ(Ask(a_, &generous_, 0xA3, 0x03, &own), DEVIO_RET_OK);
    EXPECT_TRUE(own) << "the late reply answered a later APDU";
    EXPECT_EQ(Ask(b_, &generous_, 0xB3, 0x03, &own), DEVIO_RET_OK);
    EXPECT_TRUE(own);
}

const OwedWindowRow kOwedWindowRows[] = {
    {"TimeOutSameConnection", CcidCut::TimeOut, NextCaller::SameConnection},
    {"TimeOutOtherConnection", CcidCut::TimeOut, NextCaller::OtherConnection},
    {"TimeOutNewConnection", CcidCut::TimeOut, NextCaller::NewConnection},
    {"CallBoundSameConnection", CcidCut::CallBound, NextCaller::SameConnection},
    {"CallBoundOtherConnection", CcidCut::CallBound, NextCaller::OtherConnection},
    {"CallBoundNewConnection", CcidCut::CallBound, NextCaller::NewConnection},
};

INSTANTIATE_TEST_SUITE_P(CutByATimeOut, CcidOwedWindow, ::testing::ValuesIn(kOwedWindowRows),
                         [](const ::testing::TestParamInfo<OwedWindowRow> &info) {
                             return std::string(info.param.name);
                         });

/* ---- A reply given up ---------------------------------------------------- */

enum class OthersAtTheGivingUp {
    None,       /* A is the reader's only connection */
    StaysOpen,  /* B, opened before the cut, stays open throughout */
    RecordGone, /* A is the only one, and the reader's record goes before the new connection */
};
enum class GivenUpReplyComes { BeforeItsNumber, BeforeTheNextApdu };

struct GivenUpRow {
    const char *name;
    OthersAtTheGivingUp others;
    GivenUpReplyComes comes;
};

void PrintTo(const GivenUpRow &row, std::ostream *os)
{
    *os << row.name;
}

class CcidGivenUpReply : public UsbTest, public ::testing::WithParamInterface<GivenUpRow> {};

/*
 * The first APDU after A's connect is cut (a 50 ms time-out, on a device
 * clock held still: the cut comes after the APDU went out, however busy the
 * machine) and the reader holds its reply. The window passes, A closes, a
 * new connection opens, and the reader delivers the old reply just before
 * its reply to the next message of the same sequence number, or just before
 * the new connection's first APDU. The new connection's APDUs, more than the
 * 256 numbers of a sequence byte, each get their own answer: the numbers go
 * on across connections and across the reader's record, and the number of
 * the given-up reply is one that no later message carries.
 */
TEST_P(CcidGivenUpReply, NeverAnswersALaterConnection)
{
    const GivenUpRow &row = GetParam();
    constexpr int kApdus = 300;
    constexpr const char *kPath = "0003:0012:00";
    HeldDeviceClock clock;
    auto reader = std::make_shared<CcidAdapter>(std::make_shared<NamingCard>());
    bed_->AddDevice(3, 0x12, Spec(0x1122, 0x0010, {CcidInterface(0)}), reader);
    _deviceContext generous{}; /* a limit for every call that no busy machine reaches */
    generous.timeoutValid = 1;
    generous.timeoutMs = 30000;
    void *a = nullptr, *b = nullptr, *fresh = nullptr;
    ASSERT_EQ(CCID_Connect_Ex(kPath, &generous, &a), DEVIO_RET_OK);
    if (row.others == OthersAtTheGivingUp::StaysOpen) {
        ASSERT_EQ(CCID_Connect_Ex(kPath, &generous, &b), DEVIO_RET_OK);
    }
    const std::weak_ptr<DeviceRecord> firstRecord = static_cast<_ccidHandle *>(a)->record;

    _deviceContext cut{};
    cut.timeoutValid = 1;
    cut.timeoutMs = 50;
    bool own = false;
    ASSERT_TRUE(CutAfterTheWrite(*reader, [&] { return Ask(a, &cut, 0xA1, 0x01, &own); })) << kTooBusy;
    HeldDeviceClock::setTo(clock.nowMs() + CCID_OWED_REPLY_WAIT_MS);
    EXPECT_EQ(CCID_DisConnect_Ex(a, &generous), DEVIO_RET_OK);

    if (row.others == OthersAtTheGivingUp::RecordGone) {
        /* A connection to another reader makes the process drop the records
         * that nothing holds and nothing is owed on. */
        bed_->AddDevice(3, 0x13, Spec(0x1122, 0x0010, {CcidInterface(0)}),
                        std::make_shared<CcidAdapter>(std::make_shared<NamingCard>()));
        void *other = nullptr;
        ASSERT_EQ(CCID_Connect_Ex("0003:0013:00", &generous, &other), DEVIO_RET_OK);
        EXPECT_EQ(CCID_DisConnect_Ex(other, &generous), DEVIO_RET_OK);
        ASSERT_TRUE(firstRecord.expired()) << "the reader's record was kept: the row does not meet a new record";
    }
    ASSERT_EQ(CCID_Connect_Ex(kPath, &generous, &fresh), DEVIO_RET_OK);
    if (row.comes == GivenUpReplyComes::BeforeItsNumber)
        reader->ReleaseHeldBeforeItsNumber();
    else
        reader->ReleaseHeldBeforeNextReply();
    int mixedUp = 0, first = -1;
    for (int i = 0; i < kApdus; ++i) {
        const int32_t ret = Ask(fresh, &generous, 0xC0 | static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i), &own);
        if (ret != DEVIO_RET_OK || !own) {
            if (first < 0)
                first = i;
            ++mixedUp;
        }
    }
    EXPECT_EQ(mixedUp, 0) << "APDUs of the new connection without their own answer, the first being APDU " << first
                          << " of " << kApdus << ": the given-up reply answered one";
    EXPECT_EQ(CCID_DisConnect_Ex(fresh, &generous), DEVIO_RET_OK);
    if (b) {
        EXPECT_EQ(Ask(b, &generous, 0xB1, 0x01, &own), DEVIO_RET_OK);
        EXPECT_TRUE(own);
        EXPECT_EQ(CCID_DisConnect_Ex(b, &generous), DEVIO_RET_OK);
    }
}

const GivenUpRow kGivenUpRows[] = {
    {"OnlyConnectionReplyBeforeItsNumber", OthersAtTheGivingUp::None, GivenUpReplyComes::BeforeItsNumber},
    {"OnlyConnectionReplyBeforeTheNextApdu", OthersAtTheGivingUp::None, GivenUpReplyComes::BeforeTheNextApdu},
    {"OtherConnectionOpenReplyBeforeItsNumber", OthersAtTheGivingUp::StaysOpen, GivenUpReplyComes::BeforeItsNumber},
    {"RecordGoneReplyBeforeItsNumber", OthersAtTheGivingUp::RecordGone, GivenUpReplyComes::BeforeItsNumber},
    {"RecordGoneReplyBeforeTheNextApdu", OthersAtTheGivingUp::RecordGone, GivenUpReplyComes::BeforeTheNextApdu},
};

INSTANTIATE_TEST_SUITE_P(AfterItsWindow, CcidGivenUpReply, ::testing::ValuesIn(kGivenUpRows),
                         [](const ::testing::TestParamInfo<GivenUpRow> &info) { return std::string(info.param.name); });

/* The numbers go round the sequence byte; one whose reply has not come is
 * passed over, round after round, until it comes. A reader that has left all
 * 256 unanswered has them all given up. */
TEST(CcidSequenceNumbersTest, ANumberAwaitingItsReplyIsPassedOverUntilItComes)
{
    CcidSequenceNumbers numbers;
    const auto takeAnswered = [&numbers](int count) {
        std::vector<int> taken;
        for (int i = 0; i < count; ++i) {
            taken.push_back(numbers.take());
            numbers.answered(static_cast<uint8_t>(taken.back()));
        }
        return taken;
    };
    EXPECT_EQ(takeAnswered(2), (std::vector<int>{0, 1}));
    EXPECT_EQ(numbers.take(), 2); /* its reply never comes */
    for (int round = 0; round < 3; ++round) {
        const std::vector<int> taken = takeAnswered(255);
        EXPECT_EQ(std::count(taken.begin(), taken.end(), 2), 0) << "round " << round << " took the awaited number";
        EXPECT_EQ(taken.back(), 1) << "round " << round;
    }
    numbers.answered(2); /* the late reply came */
    EXPECT_EQ(takeAnswered(1), (std::vector<int>{2}));

    CcidSequenceNumbers silent;
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(silent.take(), i);
    EXPECT_EQ(silent.take(), 0) << "a reader that answered none of 256 messages has no number left";
    EXPECT_FALSE(silent.awaits(1)) << "the numbers were not given up";
    EXPECT_TRUE(silent.awaits(0));
}

TEST(CcidReplyCheck, PureVerdicts)
{
    auto reply = [](uint8_t seq, uint8_t status, uint8_t error, uint32_t length, size_t dataBytes) {
        Bytes r = {0x80,
                   static_cast<uint8_t>(length),
                   static_cast<uint8_t>(length >> 8),
                   static_cast<uint8_t>(length >> 16),
                   static_cast<uint8_t>(length >> 24),
                   0,
                   seq,
                   status,
                   error,
                   0};
        r.resize(10 + dataBytes, 0xEE);
        return r;
    };
    struct Case {
        const char *name;
        Bytes bytes;
        int32_t expected;
    } cases[] = {
        {"good", reply(5, 0, 0, 3, 3), DEVIO_RET_OK},
        {"other sequence", reply(4, 0, 0, 3, 3), DEVIO_RET_DEV_BUSY},
        {"time extension", reply(5, 0x80, 2, 0, 0), DEVIO_RET_DEV_BUSY},
        {"failed", reply(5, 0x40, 0xFE, 0, 0), DEVIO_RET_CCID_ERROR},
        {"failed with error code 0 (not supported)", reply(5, 0x41, 0, 0, 0), DEVIO_RET_CCID_ERROR},
        {"error code with a good status", reply(5, 0x00, 0xFE, 0, 0), DEVIO_RET_CCID_ERROR},
        {"card status bits do not matter", reply(5, 0x02, 0, 3, 3), DEVIO_RET_OK},
        {"length past the data", reply(5, 0, 0, 4, 3), DEVIO_RET_RECEIVE_DATA_INVALID},
        {"huge length", reply(5, 0, 0, 0xFFFFFFFF, 3), DEVIO_RET_RECEIVE_DATA_INVALID},
        {"nine bytes", Bytes(9, 0), DEVIO_RET_RECEIVE_DATA_INVALID},
    };
    for (const auto &c : cases) {
        uint32_t length = 0;
        EXPECT_EQ(CCID_Inner_CheckReply(c.bytes.data(), c.bytes.size(), 5, &length), c.expected) << c.name;
    }
}

}  // namespace
