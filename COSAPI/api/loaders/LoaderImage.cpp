/*
 * Record walks of the loaders' image formats and their progress rule. Every
 * read stays inside the image; lengths are compared by subtraction from what
 * is left, so that no sum can wrap.
 */
#include "api/loaders/LoaderImage.h"

namespace {

/* What a format says about the bytes at an offset: a record of some length,
 * the end of the image, or damage. */
struct Step {
    enum Kind { Record, End, Damaged } kind;
    uint64_t length;
};

/* The walk every format shares: the opening checks (an output list, a
 * non-empty image, with or without a pointer, since an empty file is a
 * damaged image and not a missing argument, then a pointer to it), records
 * back to back from offset 0 as the format's step finds them, at least one
 * of them, and the list replaced only when the whole image is sound. */
template <class StepAt>
uint32_t walk(const uint8_t *image, uint64_t len, std::vector<LoaderRecord> *records, StepAt stepAt)
{
    if (records == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    if (len == 0)
        return COSAPI_RET_IN_DATA_INVALID;
    if (image == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    std::vector<LoaderRecord> found;
    uint64_t offset = 0;
    while (offset < len) {
        const Step step = stepAt(offset, len - offset);
        if (step.kind == Step::Damaged)
            return COSAPI_RET_IN_DATA_INVALID;
        if (step.kind == Step::End)
            break;
        found.push_back(LoaderRecord{offset, step.length});
        offset += step.length;
    }
    if (found.empty())
        return COSAPI_RET_IN_DATA_INVALID;
    records->swap(found);
    return COSAPI_RET_OK;
}

const Step kDamaged = {Step::Damaged, 0};

}  // namespace

uint32_t LoaderImage::walkApduRecords(const uint8_t *image, uint64_t len, uint64_t maxRecordLen,
                                      std::vector<LoaderRecord> *records)
{
    return walk(image, len, records, [&](uint64_t offset, uint64_t left) {
        if (left < kApduRecordHeaderLen)
            return kDamaged;
        const uint64_t lc = (uint64_t)image[offset + 5] | ((uint64_t)image[offset + 6] << 8);
        if (lc > left - kApduRecordHeaderLen || kApduRecordHeaderLen + lc > maxRecordLen)
            return kDamaged;
        return Step{Step::Record, kApduRecordHeaderLen + lc};
    });
}

uint32_t LoaderImage::walkTextLines(const uint8_t *image, uint64_t len, uint64_t maxLineLen,
                                    std::vector<LoaderRecord> *records)
{
    return walk(image, len, records, [&](uint64_t offset, uint64_t left) {
        if (image[offset] != 'U')
            return Step{Step::End, 0};
        uint64_t lineLen = 1;
        while (lineLen < left && image[offset + lineLen] != '\n')
            ++lineLen;
        /* The last line lacks its line feed, or the line is too long. */
        if (lineLen == left || lineLen + 1 > maxLineLen)
            return kDamaged;
        return Step{Step::Record, lineLen + 1};
    });
}

uint32_t LoaderImage::walkStoredFrames(const uint8_t *image, uint64_t len, std::vector<LoaderRecord> *records)
{
    return walk(image, len, records, [&](uint64_t offset, uint64_t left) {
        if (left < kStoredFrameOverhead)
            return kDamaged;
        const uint64_t payloadLen = ((uint64_t)image[offset + 6] << 8) | image[offset + 7];
        /* A frame carries at least its command byte: a length of 0 has none. */
        if (payloadLen == 0 || payloadLen > left - kStoredFrameOverhead)
            return kDamaged;
        return Step{Step::Record, payloadLen + kStoredFrameOverhead};
    });
}

unsigned long LoaderImage::progressPercent(uint64_t offset, uint64_t len)
{
    if (len == 0)
        return 100;
    const double percent = (double)offset / (double)len * 100.0;
    if (percent >= 100.0)
        return 100;
    return (unsigned long)percent;
}
