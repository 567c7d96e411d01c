/* Feeds arbitrary status wrappers to the bulk-only status check. */
#include <vector>

#include "MassStorage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4)
        return 0;
    // The first four bytes form the expected tag, low byte first: 01 02 03 04 gives 0x04030201.
    uint32_t tag = static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                   static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
    std::vector<uint8_t> csw(data + 4, data + size);
    int32_t ret = MassStorage_Inner_CheckCsw(csw.empty() ? nullptr : csw.data(), csw.size(), tag);
    // An accepted wrapper must be at least MASS_CSW_SIZE bytes long with byte 12 zero; otherwise
    // the run traps.
    if (ret == DEVIO_RET_OK && (csw.size() < MASS_CSW_SIZE || csw[12] != 0))
        __builtin_trap();
    return 0;
}
