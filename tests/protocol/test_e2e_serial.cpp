// Module commands end to end over the real serial transport: the serial
// module sender writes frames to a pseudo-terminal and reads the simulated
// module's answers in its three reads.
#include <gtest/gtest.h>

#include <cstring>

#include "senders/BaseAPIEx_SerialFPModule.h"
#include "COSAPI.h"
#include "DeviceIo.h"
#include "ModuleResponder.h"
#include "serial/PtyDevice.h"

namespace {

// Collects written bytes into frames and answers each complete one.
class ModuleLine : public cosapi_sim::ByteStreamModel {
public:
    // Written bytes may arrive split or joined on the pty, so they are buffered and cut into
    // frames by the length in their header. Several complete frames in one input each get their
    // own answer.
    explicit ModuleLine(prototest::ModuleResponder &module) : module_(module) {}
    void onInput(const cosapi_sim::Bytes &input, cosapi_sim::SerialScript &reply) override
    {
        pending_.insert(pending_.end(), input.begin(), input.end());
        for (;;) {
            size_t n = modsim::frameLengthFromHeader(pending_.data(), pending_.size());
            // A zero length, or a frame longer than the buffered bytes, stops the loop and waits
            // for the next input.
            if (n == 0 || pending_.size() < n)
                return;
            modsim::Bytes frame(pending_.begin(), pending_.begin() + (long)n);
            pending_.erase(pending_.begin(), pending_.begin() + (long)n);
            reply.send(module_.answer(frame));
        }
    }

private:
    prototest::ModuleResponder &module_;
    modsim::Bytes pending_;
};

TEST(EndToEndSerial, EncryptedCommandsWithAResendOverAPty)
{
    prototest::ModuleResponder module;
    cosapi_sim::PtyDevice pty(std::make_shared<ModuleLine>(module));
    ASSERT_TRUE(pty.ok());

    _DEV_ENUM_ELEMENT element;
    std::memset(&element, 0, sizeof element);
    element.devType = DEVTYPE_SERIAL_COMM;
    std::strncpy(element.path, pty.path().c_str(), sizeof element.path - 1);
    _deviceContext line;
    std::memset(&line, 0, sizeof line);
    // The same line settings go to the connect and to each sendCommand call.
    line.baudRate = 57600;
    line.dataBits = 3;
    line.timeoutValid = 1;
    line.timeoutMs = 5000;  // an upper bound only: the module answers at once
    void *handle = nullptr;
    ASSERT_EQ(DeviceIo_Connect_Ex(&element, &line, &handle), DEVIO_RET_OK);

    BaseAPIEx_SerialFPModule sender;
    sender.cryptParam.setSymmKey(CMD_CRYPT_ALG_SM4, CMD_CRYPT_MODE_DEFAULT, module.key.key.data(), 16,
                                 module.key.iv.data(), 16);
    sender.sessionCrypt = &sender.cryptParam;
    ProtocalParam_SerialFPModule param;
    RecvParser_SModule parser;

    // Twenty data bytes, sent encrypted through the session crypt parameter.
    const std::vector<uint8_t> data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    CmdSet_SModule request, response;
    request.compose(0x32, data.data(), data.size());
    response.resetInData();
    // Two queued resend answers (0xFF) make the sender send the command again, so one sendCommand
    // reaches the module three times.
    module.resends = 2;
    ASSERT_EQ(sender.sendCommand(handle, &line, sender.sessionCrypt, nullptr, &param, &request, &response, &parser),
              COSAPI_RET_OK);
    // The first two commands drew 0xFF answers; only the third drew 0xD1 with the reversed data.
    EXPECT_EQ(module.commands, 3);
    EXPECT_EQ(response.status, 0xD1);
    EXPECT_EQ(std::vector<uint8_t>(response.inData, response.inData + response.inLen),
              std::vector<uint8_t>(data.rbegin(), data.rend()));

    // A plain command on the same line.
    CmdSet_SModule plain;
    // A command with no data and no crypt parameter goes out plain. ModuleResponder answers plain
    // to a plain command, and reversing no data leaves the answer's data empty.
    plain.compose(0xA1, nullptr, 0);
    response.resetInData();
    // This call passes no parser, unlike the encrypted one, and runs on the same open handle.
    ASSERT_EQ(sender.sendCommand(handle, &line, nullptr, nullptr, &param, &plain, &response), COSAPI_RET_OK);
    EXPECT_EQ(response.status, 0xD1);
    EXPECT_EQ(response.inLen, 0u);

    EXPECT_EQ(DeviceIo_DisConnect_Ex(handle, nullptr), DEVIO_RET_OK);
}

}  // namespace
