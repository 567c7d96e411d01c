// Firmware images as a user hands them to the loaders: the record walks of
// the APDU-record, text-line and stored-frame formats on arbitrary files.
// Whatever a walk accepts must tile the image (records in order, in bounds,
// none empty), and nothing may be read outside the file.
//
// Input: the image file itself.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <vector>

#include "api/loaders/LoaderImage.h"

namespace {

void check(bool ok)
{
    if (!ok)
        abort();
}

/* Records in order from offset 0, each non-empty and inside the image; with
 * exact, the last one ends where the image ends. */
void checkTiling(const std::vector<LoaderRecord> &records, uint64_t len, bool exact, uint64_t maxRecord)
{
    check(!records.empty());
    uint64_t next = 0;
    for (const LoaderRecord &r : records) {
        check(r.offset == next);
        check(r.length > 0 && r.length <= len - r.offset && r.length <= maxRecord);
        next = r.offset + r.length;
    }
    check(!exact || next == len);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    /* A buffer of exactly the file's size, so that a read past it is caught. */
    std::unique_ptr<uint8_t[]> image(new uint8_t[size == 0 ? 1 : size]);
    if (size > 0)
        memcpy(image.get(), data, size);

    std::vector<LoaderRecord> records;
    for (const uint64_t maxRecord : {uint64_t(0xFFFF), uint64_t(64)}) {
        if (LoaderImage::walkApduRecords(image.get(), size, maxRecord, &records) == COSAPI_RET_OK) {
            checkTiling(records, size, true, maxRecord);
            for (const LoaderRecord &r : records)
                check(r.length ==
                      LoaderImage::kApduRecordHeaderLen + (image[r.offset + 5] | (uint64_t(image[r.offset + 6]) << 8)));
        }
    }
    if (LoaderImage::walkStoredFrames(image.get(), size, &records) == COSAPI_RET_OK) {
        checkTiling(records, size, true, UINT64_MAX);
        for (const LoaderRecord &r : records)
            check(r.length > LoaderImage::kStoredFrameOverhead);
    }
    if (LoaderImage::walkTextLines(image.get(), size, 40, &records) == COSAPI_RET_OK) {
        checkTiling(records, size, false, 40);
        for (const LoaderRecord &r : records)
            check(image[r.offset] == 'U' && image[r.offset + r.length - 1] == '\n');
    }
    for (uint64_t offset = 0; offset <= size; offset += 1 + size / 8)
        check(LoaderImage::progressPercent(offset, size) <= 100);
    return 0;
}
