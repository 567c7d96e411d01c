// The USB key sender builds the reports of a request (which carry PINs and
// keys in clear) on its stack: once a request has gone out, none of its bytes
// are left in the dead frames where those reports lay. The device behind the
// function list notes where each report it was handed lies, and where its
// own frames begin; right after the sender returns, those bytes of the stack
// are read back before anything else runs there.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "senders/BaseAPIEx_USBKey.h"
#include "COSAPI.h"
#include "ProtocolDevices.h"

namespace {

using prototest::Bytes;

// One report as the sender handed it to the transport: where it lay, and
// where the frames of the device that took it began.
struct ReportPlace {
    uintptr_t at;
    size_t size;
    uintptr_t deviceFrame;
};

// A HID module that notes where on the stack the reports written to it lay.
class StackNotingDevice : public prototest::HidReportDevice {
public:
    std::vector<ReportPlace> written;

    int32_t transfer(const _deviceContext *context, const uint8_t *data, uint64_t dataLength, uint64_t answerCapacity,
                     Bytes &answer) override
    {
        const uintptr_t frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
        if (context != nullptr && context->direction == DEVCTX_SEND_ONLY && data != nullptr)
            written.push_back({reinterpret_cast<uintptr_t>(data), static_cast<size_t>(dataLength), frame});
        const int32_t rc = HidReportDevice::transfer(context, data, dataLength, answerCapacity, answer);
        // Work after the call keeps this frame below the caller's (no tail call).
        written.shrink_to_fit();
        return rc;
    }
};

// The request's secret: a PIN and a key, 120 bytes that make no run of
// eight bytes found anywhere else.
Bytes secret()
{
    Bytes s(120);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<uint8_t>(0x5A ^ (i * 73 + 29));
    return s;
}

// Runs of eight bytes of the secret found in the reports' places on the
// stack. Reads dead frames below the caller's: not instrumented, and it
// calls nothing, so that nothing of its own lands where it reads.
__attribute__((noinline, no_sanitize("address"))) size_t secretRunsLeft(const std::vector<ReportPlace> &places,
                                                                        const Bytes &s, uintptr_t *readFrom)
{
    *readFrom = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    size_t found = 0;
    for (const ReportPlace &place : places) {
        const volatile uint8_t *bytes = reinterpret_cast<const volatile uint8_t *>(place.at);
        for (size_t at = 0; at + 8 <= place.size; ++at)
            for (size_t from = 0; from + 8 <= s.size(); ++from) {
                size_t same = 0;
                while (same < 8 && bytes[at + same] == s[from + same])
                    ++same;
                if (same == 8) {
                    ++found;
                    break;
                }
            }
    }
    return found;
}

class UsbKeyWipe : public ::testing::Test {
protected:
    StackNotingDevice device;
    std::unique_ptr<prototest::Connection> conn;
    BaseAPIEx_USBKey sender;
    ProtocalParam_USBKey param;
    const Bytes pinAndKey = secret();

    void SetUp() override
    {
        conn = std::make_unique<prototest::Connection>(device);
        ASSERT_TRUE(conn->ok());
    }

    // The reports' places lie on this thread's stack, below the frame of the
    // check and above the device's frames: the sender's dead frames.
    void expectDeadFrames(uintptr_t readFrom) const
    {
        ASSERT_FALSE(device.written.empty()) << "nothing was written";
        for (const ReportPlace &place : device.written) {
            EXPECT_GT(place.at, place.deviceFrame) << "a report lay in the device's frames, not the sender's";
            EXPECT_LT(place.at + place.size, readFrom) << "a report lay where the check runs, not in a dead frame";
        }
    }
};

TEST_F(UsbKeyWipe, NoPieceOfARequestIsLeftWhereItsReportsLayOnTheStack)
{
    struct Row {
        const char *request;
        size_t length;  // of the secret it carries
    };
    const Row rows[] = {
        {"one report", 40},
        {"three reports", 120},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.request);
        device.written.clear();
        const Bytes request(pinAndKey.begin(), pinAndKey.begin() + long(row.length));
        uintptr_t readFrom = 0;
        const uint32_t rc = sender.write_report(conn->handle(), nullptr, &param, request.data(), request.size());
        const size_t left = secretRunsLeft(device.written, pinAndKey, &readFrom);
        ASSERT_EQ(rc, COSAPI_RET_OK);
        expectDeadFrames(readFrom);
        EXPECT_EQ(left, 0u) << "pieces of the request are left on the stack where its reports lay";
    }
}

}  // namespace
