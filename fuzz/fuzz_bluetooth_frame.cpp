/*
 * Feeds arbitrary encrypted frames to the Bluetooth frame reader, and
 * arbitrary data through the frame writer and back: a frame that was written
 * reads back as the same data.
 */
#include <cstring>
#include <vector>

#include "Bluetooth.h"

namespace {

// A fixed key and IV, so that every frame this target writes or reads uses the same cipher state.
const uint8_t kKey[32] = {1, 2, 3};
const uint8_t kIv[16] = {4, 5, 6};

void ReadArbitraryFrame(const uint8_t *data, size_t size)
{
    std::vector<uint8_t> frame(data, data + size);
    uint64_t length = 0;
    if (BtEWallet_Inner_ReceiveData_Decrypt(kKey, 32, kIv, 16, frame.empty() ? nullptr : frame.data(), frame.size(),
                                            nullptr, &length) != DEVIO_RET_OK)
        return;
    // The length query must leave at least two bytes of the frame unclaimed; the trap turns any
    // larger answer into a crash the fuzzer records.
    if (length + 2 > frame.size())
        __builtin_trap();
    std::vector<uint8_t> out(length + 1);
    uint64_t room = length;
    if (BtEWallet_Inner_ReceiveData_Decrypt(kKey, 32, kIv, 16, frame.data(), frame.size(), out.data(), &room) ==
            DEVIO_RET_OK &&
        room != length)
        __builtin_trap();
}

void RoundTrip(const uint8_t *data, size_t size)
{
    // Empty data and data above 0xFFFF bytes are skipped.
    if (size == 0 || size > 0xFFFF)
        return;
    uint64_t frameLength = 0;
    if (BtEWallet_Inner_SendData_Encrypt(kKey, 32, kIv, 16, data, size, nullptr, &frameLength) != DEVIO_RET_OK)
        __builtin_trap();
    // The frame must be whole 16-byte blocks holding the data plus two bytes, padded by less than
    // one block: 30 bytes give 32 ≤ length < 48, so exactly 32.
    if (frameLength % 16 != 0 || frameLength < size + 2 || frameLength >= size + 2 + 16)
        __builtin_trap();
    std::vector<uint8_t> frame(frameLength);
    if (BtEWallet_Inner_SendData_Encrypt(kKey, 32, kIv, 16, data, size, frame.data(), &frameLength) != DEVIO_RET_OK ||
        frameLength != frame.size())
        __builtin_trap();
    std::vector<uint8_t> back(size);
    uint64_t backLength = back.size();
    // Reading the written frame back must give exactly the original bytes and count.
    if (BtEWallet_Inner_ReceiveData_Decrypt(kKey, 32, kIv, 16, frame.data(), frame.size(), back.data(), &backLength) !=
            DEVIO_RET_OK ||
        backLength != size || memcmp(back.data(), data, size) != 0)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ReadArbitraryFrame(data, size);
    RoundTrip(data, size);
    return 0;
}
