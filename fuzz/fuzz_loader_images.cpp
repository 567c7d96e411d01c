// Firmware images as a user hands them to the loaders: the record walks of
// the APDU-record, text-line and stored-frame formats on arbitrary files.
// Whatever a check accepts must tile the image (records in order, in bounds,
// none empty) as the send walk gives it, with as many records as the check
// counted, and nothing may be read outside the file.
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

/* The records of an image that check() accepted, as the send walk gives
 * them; their number must be the one check() counted. */
std::vector<LoaderRecord> recordsOf(const LoaderImage &image)
{
    uint64_t count = 0;
    std::vector<LoaderRecord> records;
    if (image.check(&count) != COSAPI_RET_OK)
        return records;
    check(image.eachRecord([&](uint64_t index, const LoaderRecord &r) {
        check(index == records.size());
        records.push_back(r);
        return COSAPI_RET_OK;
    }) == COSAPI_RET_OK);
    check(records.size() == count);
    return records;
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

    using Format = LoaderImage::Format;
    for (const uint64_t maxRecord : {uint64_t(0xFFFF), uint64_t(64)}) {
        const std::vector<LoaderRecord> records =
            recordsOf(LoaderImage(Format::ApduRecords, image.get(), size, maxRecord));
        if (!records.empty()) {
            checkTiling(records, size, true, maxRecord);
            for (const LoaderRecord &r : records)
                check(r.length ==
                      LoaderImage::kApduRecordHeaderLen + (image[r.offset + 5] | (uint64_t(image[r.offset + 6]) << 8)));
        }
    }
    std::vector<LoaderRecord> records = recordsOf(LoaderImage(Format::StoredFrames, image.get(), size, UINT64_MAX));
    if (!records.empty()) {
        checkTiling(records, size, true, UINT64_MAX);
        for (const LoaderRecord &r : records)
            check(r.length > LoaderImage::kStoredFrameOverhead);
    }
    records = recordsOf(LoaderImage(Format::TextLines, image.get(), size, 40));
    if (!records.empty()) {
        checkTiling(records, size, false, 40);
        for (const LoaderRecord &r : records)
            check(image[r.offset] == 'U' && image[r.offset + r.length - 1] == '\n');
    }
    for (uint64_t offset = 0; offset <= size; offset += 1 + size / 8)
        check(LoaderImage::progressPercent(offset, size) <= 100);
    return 0;
}
