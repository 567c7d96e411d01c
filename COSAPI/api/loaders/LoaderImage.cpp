/*
 * The loaders' image formats: the check of a whole image and the step from
 * one record to the next. Every read stays inside the image; lengths are
 * compared by subtraction from what is left, so that no sum can wrap.
 */
#include "api/loaders/LoaderImage.h"

namespace {

const uint64_t kDamaged = UINT64_MAX;

}  // namespace

uint32_t LoaderImage::check(uint64_t *count) const
{
    /* An empty file is a damaged image, not a missing argument, with or
     * without a pointer. */
    if (len_ == 0)
        return COSAPI_RET_IN_DATA_INVALID;
    /* The length is the caller's: one beyond any firmware is refused before
     * a byte is read, since nothing says the buffer is that long. */
    if (image_ == nullptr || len_ > kMaxImageLen)
        return COSAPI_RET_ARGUMENTBAD;
    uint64_t offset = 0;
    uint64_t records = 0;
    for (;;) {
        LoaderRecord record;
        const uint32_t rc = next(&offset, &record);
        if (rc == kEnd)
            break;
        if (rc != COSAPI_RET_OK)
            return rc;
        ++records;
    }
    if (records == 0)
        return COSAPI_RET_IN_DATA_INVALID;
    if (count != nullptr)
        *count = records;
    return COSAPI_RET_OK;
}

uint32_t LoaderImage::next(uint64_t *offset, LoaderRecord *record) const
{
    if (*offset >= len_)
        return kEnd;
    const uint64_t length = recordLengthAt(*offset, len_ - *offset);
    if (length == 0)
        return kEnd;
    if (length == kDamaged)
        return COSAPI_RET_IN_DATA_INVALID;
    record->offset = *offset;
    record->length = length;
    *offset += length;
    return COSAPI_RET_OK;
}

uint64_t LoaderImage::recordLengthAt(uint64_t offset, uint64_t left) const
{
    const uint8_t *at = image_ + offset;
    switch (format_) {
    case Format::ApduRecords: {
        if (left < kApduRecordHeaderLen)
            return kDamaged;
        const uint64_t lc = (uint64_t)at[5] | ((uint64_t)at[6] << 8);
        if (lc > left - kApduRecordHeaderLen || kApduRecordHeaderLen + lc > maxRecordLen_)
            return kDamaged;
        return kApduRecordHeaderLen + lc;
    }
    case Format::TextLines: {
        if (at[0] != 'U')
            return 0;
        uint64_t lineLen = 1;
        while (lineLen < left && at[lineLen] != '\n')
            ++lineLen;
        /* The last line lacks its line feed, or the line is too long. */
        if (lineLen == left || lineLen + 1 > maxRecordLen_)
            return kDamaged;
        return lineLen + 1;
    }
    case Format::StoredFrames: {
        if (left < kStoredFrameOverhead)
            return kDamaged;
        const uint64_t payloadLen = ((uint64_t)at[6] << 8) | at[7];
        /* A frame carries at least its command byte: a length of 0 has none. */
        if (payloadLen == 0 || payloadLen > left - kStoredFrameOverhead)
            return kDamaged;
        return payloadLen + kStoredFrameOverhead;
    }
    }
    return kDamaged;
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
