// Readers of the disks' answers: partition tables in both forms, the parts
// of the device information (version text, device text, data blocks, the
// version and serial block, the secure disk's serial number, lock states)
// and finger-name slots, each given the bytes as they arrived.
//
// Input: selector byte (reader), capacity byte (records or name bytes the
// caller's output holds), then the answer bytes.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "api/shared/DiskAnswer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const uint8_t selector = data[0] % 10, capacity = data[1];
    /* The answer in a buffer of exactly its own size, so that any read past
       what arrived is caught. */
    std::vector<uint8_t> answer(data + 2, data + size);
    const uint8_t *a = answer.empty() ? nullptr : answer.data();
    const uint64_t n = answer.size();
    switch (selector) {
    case 0:
    case 1: {
        std::vector<_COSAPI_LunInfo> luns(capacity);
        uint64_t count = capacity;
        DiskAnswer_PartitionTable(a, n, selector == 0 ? nullptr : luns.data(), &count);
        break;
    }
    case 2: {
        std::vector<_SageUSBDevLunInfo> luns(capacity);
        uint64_t count = capacity;
        /* An empty array is a count query: nothing is filled then. */
        if (DiskAnswer_SagePartitionTable(a, n, luns.data(), &count) == COSAPI_RET_OK && !luns.empty())
            for (uint64_t i = 0; i < count; ++i) {
                _COSAPI_LunInfo lun;
                DiskAnswer_SageLun(&luns[i], &lun);
            }
        break;
    }
    case 3: {
        uint8_t version[4];
        DiskAnswer_VersionText(a, n, version);
        break;
    }
    case 4: {
        char text[128];
        DiskAnswer_InfoText(a, n, text);
        break;
    }
    case 5: {
        _COSAPI_DevInfo info;
        DiskAnswer_CopyLimited(a, n, info.infoData, sizeof info.infoData, 32);
        DiskAnswer_CopyLimited(a, n, info.serialNumber, sizeof info.serialNumber, 32);
        break;
    }
    case 6: {
        uint8_t version[4], serial[32];
        DiskAnswer_VersionSerialBlock(a, n, version, (capacity & 1) ? serial : nullptr);
        break;
    }
    case 7: {
        uint8_t serial[32];
        DiskAnswer_SafeSerial(a, n, serial);
        break;
    }
    case 8: {
        int state = 0;
        DiskAnswer_LockState(a, n, &state);
        break;
    }
    default: {
        std::vector<char> name(capacity);
        uint64_t len = capacity;
        DiskAnswer_NameSlot(a, n, name.data(), &len);
        break;
    }
    }
    return 0;
}
