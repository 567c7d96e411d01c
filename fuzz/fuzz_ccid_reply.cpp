/* Feeds arbitrary reader replies to the CCID reply check: it must never read past the bytes given. */
#include <cstring>
#include <vector>

#include "CCID.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    uint8_t sequence = data[0];
    /* A private copy of exactly the reply bytes, so that any over-read is caught. */
    std::vector<uint8_t> reply(data + 1, data + size);
    uint32_t length = 0;
    int32_t ret = CCID_Inner_CheckReply(reply.empty() ? nullptr : reply.data(), reply.size(), sequence, &length);
    if (ret == DEVIO_RET_OK) {
        if (reply.size() < CCID_HEADER_SIZE || length > reply.size() - CCID_HEADER_SIZE)
            __builtin_trap();
        volatile uint8_t sink = 0;
        for (uint32_t i = 0; i < length; ++i)
            sink ^= reply[CCID_HEADER_SIZE + i];
        (void)sink;
    }
    CCID_Inner_Ret_CCID2DeviceIo_Status(reply.empty() ? nullptr : reply.data(), reply.size());
    return 0;
}
