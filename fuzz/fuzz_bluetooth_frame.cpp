/* Feeds arbitrary encrypted frames to the Bluetooth frame reader. */
#include <vector>

#include "Bluetooth.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const uint8_t key[32] = {1, 2, 3};
    static const uint8_t iv[16] = {4, 5, 6};
    std::vector<uint8_t> frame(data, data + size);
    uint64_t length = 0;
    if (BtEWallet_Inner_ReceiveData_Decrypt(key, 32, iv, 16, frame.empty() ? nullptr : frame.data(), frame.size(),
                                            nullptr, &length) != DEVIO_RET_OK)
        return 0;
    std::vector<uint8_t> out(length + 1);
    uint64_t room = length;
    if (BtEWallet_Inner_ReceiveData_Decrypt(key, 32, iv, 16, frame.data(), frame.size(), out.data(), &room) ==
            DEVIO_RET_OK &&
        room != length)
        __builtin_trap();
    return 0;
}
