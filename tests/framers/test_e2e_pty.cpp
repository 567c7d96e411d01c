// The serial loader's text lines end to end: the QWD sender on the real
// serial transport, the loader on the other side of a pseudo-terminal.
#include <cstring>
#include <memory>

#include "senders/BaseAPIEx_SerialQWD.h"
#include "FramerTestKit.h"
#include "proto/TextLinePty.h"

using namespace framertest;

namespace {

TEST(TextLinesOverPty, BinaryAndTextCommands)
{
    for (uint64_t timeoutMs : {5000u, 0u}) {
        SCOPED_TRACE(timeoutMs);
        auto model = std::make_shared<protosim::TextLineStreamModel>([](const std::string &body) {
            if (body == "01A2")
                return protosim::textAnswer(hex("5A A5"), 0x9000);
            if (body == "VER")
                return protosim::textAnswer(hex("01 02 03"), 0x9000, false);
            return protosim::textAnswer({}, 0x6D00);
        });
        cosapi_sim::PtyDevice pty(model);
        ASSERT_TRUE(pty.ok());

        _DEV_ENUM_ELEMENT element;
        memset(&element, 0, sizeof element);
        element.devType = DEVTYPE_SERIAL_COMM;
        strncpy(element.path, pty.path().c_str(), sizeof element.path - 1);
        _deviceContext line;
        memset(&line, 0, sizeof line);
        line.baudRate = 115200;
        line.dataBits = 3;
        void *dev = nullptr;
        ASSERT_EQ(DEVIO_RET_OK, DeviceIo_Connect_Ex(&element, &line, &dev));

        // Each one-byte read may wait this long; the loader answers at once.
        // A time-out of 0 ms is none: each read waits the line's default.
        _deviceContext ctx;
        memset(&ctx, 0, sizeof ctx);
        ctx.timeoutValid = 1;
        ctx.timeoutMs = timeoutMs;

        BaseAPIEx_SerialQWD sender;
        Bytes cmd = hex("01 A2");
        CmdSet_QWDBinCmd bin, binRsp;
        bin.data = cmd.data();
        bin.dataLen = cmd.size();
        binRsp.resetInData();
        ASSERT_EQ(COSAPI_RET_OK, sender.sendCommand(dev, &ctx, nullptr, nullptr, nullptr, &bin, &binRsp));
        EXPECT_EQ(0x9000, binRsp.sw);
        EXPECT_EQ(hex("5A A5"), received(binRsp));

        const char text[] = "VER";
        CmdSet_QWDTextCmd txt, txtRsp;
        txt.data = reinterpret_cast<const uint8_t *>(text);
        txt.dataLen = 3;
        txtRsp.resetInData();
        ASSERT_EQ(COSAPI_RET_OK, sender.sendCommand(dev, &ctx, nullptr, nullptr, nullptr, &txt, &txtRsp));
        EXPECT_EQ(hex("01 02 03"), received(txtRsp));

        EXPECT_EQ(std::vector<std::string>({"01A2", "VER"}), model->lines());
        EXPECT_EQ(cat(hex("55 30 31 41 32 0A"), Bytes({'U', 'V', 'E', 'R', '\n'})), pty.received());
        EXPECT_EQ(0u, ctx.direction);  // the caller's block is not changed
        EXPECT_EQ(DEVIO_RET_OK, DeviceIo_DisConnect_Ex(dev, nullptr));
    }
}

}  // namespace
