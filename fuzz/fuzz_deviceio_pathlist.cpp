/*
 * The enumeration dispatcher's walk over one row's path list, with the list,
 * its reported length, its path count and the caller's capacity all chosen
 * by the input: no read beyond the reported bytes, no element beyond the
 * capacity, every stored path terminated.
 */
#include "DeviceIoTransports.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4)
        return 0;
    const uint64_t capacity = data[0] % 8;
    const uint64_t paths = data[1];
    const uint64_t cut = data[2] % 4; /* bytes of the input beyond the reported length */
    const bool withArray = (data[3] & 1) != 0;
    /* The list fills an allocation of exactly its reported length, so a read
     * past that length shows. */
    const size_t given = size - 4;
    const uint64_t length = given > cut ? given - cut : 0;
    std::vector<char> work(data + 4, data + 4 + length);
    std::vector<_DEV_ENUM_ELEMENT> elements(capacity + 1);
    memset(elements.data(), 0x5A, elements.size() * sizeof(_DEV_ENUM_ELEMENT));

    uint64_t found = 0;
    bool full = false;
    int32_t rc = DeviceIo_Inner_TakePaths(0x3001, work.data(), length, paths, withArray ? elements.data() : nullptr,
                                          capacity, &found, &full);
    if (rc == DEVIO_RET_OK && found != paths)
        __builtin_trap();
    /* The guard element past the capacity is never written. */
    if (elements[capacity].devType != 0x5A5A5A5A)
        __builtin_trap();
    if (withArray) {
        const uint64_t written = found < capacity ? found : capacity;
        for (uint64_t i = 0; i < written && rc == DEVIO_RET_OK; ++i)
            if (memchr(elements[i].path, '\0', DEV_PATH_SIZE) == nullptr || elements[i].devType != 0x3001)
                __builtin_trap();
    }
    return 0;
}
