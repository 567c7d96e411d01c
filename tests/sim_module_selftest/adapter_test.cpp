// The module adapters behind the function-list seam and the pseudo-terminal:
// raw transfers in, module frames out, written here without any library
// framer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "module/ModuleFuncListDevices.h"
#include "module/ModulePtyAdapter.h"

using namespace modsim;

namespace {

// Returns a transfer context with every field value-initialized except the direction, so each call
// below differs only in whether it sends or receives.
_deviceContext direction(uint32_t dir)
{
    _deviceContext ctx{};
    ctx.direction = dir;
    return ctx;
}

}  // namespace

// Sends SysParam as reports, reads 64-byte reports until the assembler has the whole answer, then
// checks that exactly one trailing report follows before reads time out. A queued Vanish then
// makes the next send fail and empties enumeration, while disconnect still returns OK.
TEST(SimModuleAdapters, HidDeviceAnswersReportsAndVanishes)
{
    ModuleModel model;
    HidModuleDevice dev(model);
    // The registration exposes dev through the function-list seam, and its element is what
    // DeviceIo_Connect_Ex opens.
    sim::FuncListRegistration reg(dev);
    ASSERT_TRUE(reg.ok());
    _DEV_ENUM_ELEMENT el = reg.element();
    void *h = nullptr;
    ASSERT_EQ(DeviceIo_Connect_Ex(&el, nullptr, &h), DEVIO_RET_OK);

    _deviceContext out = direction(DEVCTX_SEND_ONLY), in = direction(DEVCTX_RECEIVE_ONLY);
    // Each report of the split command frame goes out in its own send-only call with no receive
    // buffer.
    for (const Report &r : splitIntoReports(buildFrame(Bytes{cmd::SysParam})))
        ASSERT_EQ(DeviceIo_SendCmd_Ex(h, &out, r.data(), r.size(), nullptr, nullptr), DEVIO_RET_OK);
    ReportAssembler a;
    while (a.state() != ReportAssembler::State::Complete) {
        uint8_t buf[64];
        uint64_t n = sizeof buf;
        // A receive passes no send data, and n carries the buffer size in and the received length
        // out, so it must equal a full report each time.
        ASSERT_EQ(DeviceIo_SendCmd_Ex(h, &in, nullptr, 0, buf, &n), DEVIO_RET_OK);
        ASSERT_EQ(n, 64u);
        a.feed(buf, n);
    }
    EXPECT_EQ(parseFrame(a.message()).data().size(), 38u);
    uint8_t trailing[64];
    uint64_t n = sizeof trailing;
    // The first read after the complete answer still succeeds because one trailing report is
    // pending; the second has nothing left and times out.
    EXPECT_EQ(DeviceIo_SendCmd_Ex(h, &in, nullptr, 0, trailing, &n), DEVIO_RET_OK);
    n = sizeof trailing;
    EXPECT_EQ(DeviceIo_SendCmd_Ex(h, &in, nullptr, 0, trailing, &n), DEVIO_RET_DEV_TIMEOUT);  // silent now

    model.queueFault({FaultKind::Vanish});
    // A Calibrate frame fits in one report, so only the first report is sent.
    const Report calib = splitIntoReports(buildFrame(Bytes{cmd::Calibrate}))[0];
    EXPECT_EQ(DeviceIo_SendCmd_Ex(h, &out, calib.data(), calib.size(), nullptr, nullptr), DEVIO_RET_COMMUNICATE_FAIL);
    std::vector<std::string> paths;
    EXPECT_EQ(dev.enumerate(paths), DEVIO_RET_OK);
    EXPECT_TRUE(paths.empty());
    EXPECT_EQ(DeviceIo_DisConnect_Ex(h, nullptr), DEVIO_RET_OK);
}

// The serial answer stays queued on the line and is read in pieces of exact lengths, as a host
// reads header and body separately.
TEST(SimModuleAdapters, SerialDeviceKeepsPartialAnswerOnTheLine)
{
    ModuleConfig cfg;
    cfg.link = ModuleLink::Serial;
    ModuleModel model(cfg);
    SerialModuleDevice dev(model);
    _deviceContext out = direction(DEVCTX_SEND_ONLY), in = direction(DEVCTX_RECEIVE_ONLY);
    const Bytes frame = buildFrame(Bytes{cmd::MaxEnroll});
    Bytes answer;
    // Sending passes a read length of 0, so the answer is only queued and answer is not filled
    // here.
    ASSERT_EQ(dev.transfer(&out, frame.data(), frame.size(), 0, answer), DEVIO_RET_OK);
    // EF 01, then 6 header bytes, then payload + CRC: the host's three reads.
    ASSERT_EQ(dev.transfer(&in, nullptr, 0, 2, answer), DEVIO_RET_OK);
    EXPECT_EQ(answer, (Bytes{0xEF, 0x01}));
    // Asking for more bytes than remain times out, and the 6-byte read that follows still
    // succeeds, so the failed read consumed nothing.
    EXPECT_EQ(dev.transfer(&in, nullptr, 0, 100, answer), DEVIO_RET_DEV_TIMEOUT);
    ASSERT_EQ(dev.transfer(&in, nullptr, 0, 6, answer), DEVIO_RET_OK);
    // Each read replaces answer; index 5 of the header bytes is the low byte of the payload
    // length, here 2, and the last read of 4 is those 2 bytes plus the 2 CRC bytes.
    EXPECT_EQ(answer[5], 2);  // confirmation code and the count
    ASSERT_EQ(dev.transfer(&in, nullptr, 0, 4, answer), DEVIO_RET_OK);
    EXPECT_EQ(answer[1], model.config().maxEnrollCount);

    // The loader switch is only written on a serial line: no answer.
    const Bytes loader = buildFrame(Bytes{cmd::ToLoader, 1, 2, 3, 4});
    // The loader frame is accepted, yet no byte is queued, and the model reports the switch.
    ASSERT_EQ(dev.transfer(&out, loader.data(), loader.size(), 0, answer), DEVIO_RET_OK);
    EXPECT_EQ(dev.pipe().available(), 0u);
    EXPECT_TRUE(model.inLoader());
}

TEST(SimModuleAdapters, PtyModuleAnswersOnTheSlaveSide)
{
    ModuleConfig cfg;
    cfg.link = ModuleLink::Serial;
    ModuleModel model(cfg);
    cosapi_sim::PtyDevice pty(std::make_shared<PtyModule>(model));
    ASSERT_TRUE(pty.ok());
    // O_NOCTTY keeps the pseudo-terminal from becoming the test process's controlling terminal.
    const int fd = open(pty.path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    struct termios tio;
    ASSERT_EQ(tcgetattr(fd, &tio), 0);
    // Raw mode turns off echo, line buffering and byte translation, any of which would alter a
    // binary frame on the slave side.
    cfmakeraw(&tio);
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &tio), 0);

    Bytes burst(200);
    for (size_t i = 0; i < burst.size(); ++i)
        burst[i] = (i % 2) ? 0xAA : 0x55;
    Bytes payload{cmd::LineCalibration};
    payload.insert(payload.end(), burst.begin(), burst.end());
    const Bytes frame = buildFrame(payload);
    ASSERT_EQ(write(fd, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));

    Bytes got;
    // Eleven bytes is the smallest frame: 2 sync, 6 header, a 1-byte code and 2 CRC bytes, and
    // reads are gathered until that many arrive.
    while (got.size() < 11) {
        struct pollfd p = {fd, POLLIN, 0};
        // Each wait for more bytes is capped at 5 seconds, so a silent module fails the test
        // instead of hanging it.
        ASSERT_EQ(poll(&p, 1, 5000), 1) << "no answer from the pty module";
        uint8_t buf[64];
        const ssize_t n = read(fd, buf, sizeof buf);
        ASSERT_GT(n, 0);
        got.insert(got.end(), buf, buf + n);
    }
    close(fd);
    ParsedFrame p = parseFrame(got);
    ASSERT_TRUE(p.ok()) << frameStatusName(p.status);
    EXPECT_EQ(p.code(), code::Ok);
    EXPECT_TRUE(model.lineCalibrated());
}
