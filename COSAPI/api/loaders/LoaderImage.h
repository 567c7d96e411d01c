/*
 * Firmware images that callers hand to the loaders: one pass that checks the
 * whole image before a loader sends anything, the walk over its records
 * while they are sent, and the progress reports of the loaders' update loops.
 *
 * An image is refused unless its records tile it exactly (a record that
 * reaches past the end, a record too short for its own header, a record too
 * long for the loader's command, a zero-length record where the format has
 * none, an empty image). A damaged file is therefore refused before the
 * device is touched and never leaves it half-flashed. Nothing is kept per
 * record: the check counts, and the send walks the image again, so that a
 * loader's memory does not grow with the image.
 */
#ifndef COSAPI_LOADERIMAGE_H
#define COSAPI_LOADERIMAGE_H

#include <stdint.h>

#include "COSAPI.h"

/* One record of an image: where it starts and how many bytes it takes,
 * header included. */
struct LoaderRecord {
    uint64_t offset;
    uint64_t length;
};

class LoaderImage {
public:
    enum class Format {
        /* CLA, INS, P1, P2, one byte not interpreted, Lc (u16
         * little-endian), then Lc data bytes; records back to back up to
         * the image's end. */
        ApduRecords,
        /* Lines of 'U', a command text and a line feed, back to back; a
         * byte other than 'U' where a line should begin ends the image
         * (what follows is not looked at). A record is a whole line, 'U'
         * and line feed included. */
        TextLines,
        /* Complete module frames back to back: six bytes not interpreted,
         * the payload length L (u16 big-endian, at least 1: the command
         * byte), the command byte, L - 1 data bytes and two checksum bytes
         * that are not interpreted; a record takes L + 10 bytes. */
        StoredFrames,
    };
    static constexpr uint64_t kApduRecordHeaderLen = 7;
    static constexpr uint64_t kStoredFrameOverhead = 10;
    static constexpr uint64_t kStoredFrameHeaderLen = 8;
    /* The longest image any loader takes. */
    static constexpr uint64_t kMaxImageLen = COSAPI_FIRMWARE_IMAGE_MAX_LEN;

    /* maxRecordLen: the longest record (header included) one command of
     * the loader carries. */
    LoaderImage(Format format, const uint8_t *image, uint64_t len, uint64_t maxRecordLen)
        : format_(format), image_(image), len_(len), maxRecordLen_(maxRecordLen)
    {}

    /* The whole image in one pass: 0 with the number of records in *count
     * (may be null); COSAPI_RET_ARGUMENTBAD for a missing image or one
     * longer than kMaxImageLen (nothing of it is read);
     * COSAPI_RET_IN_DATA_INVALID for an empty or damaged one. */
    uint32_t check(uint64_t *count) const;

    /* visit(index, record) for every record of an image that check()
     * accepted, in order; the first code other than 0 ends the walk and is
     * returned. */
    template <class Visit>
    uint32_t eachRecord(Visit visit) const
    {
        uint64_t offset = 0;
        for (uint64_t index = 0;; ++index) {
            LoaderRecord record;
            const uint32_t rc = next(&offset, &record);
            if (rc == kEnd)
                return COSAPI_RET_OK;
            if (rc != COSAPI_RET_OK)
                return rc;
            const uint32_t sent = visit(index, record);
            if (sent != COSAPI_RET_OK)
                return sent;
        }
    }

    uint64_t length() const { return len_; }

    /* Progress of a record at byte offset of an image of len bytes: offset
     * / len * 100 in double precision, truncated, at most 100. */
    static unsigned long progressPercent(uint64_t offset, uint64_t len);

private:
    /* What next() gives once the records are over; no library code has it. */
    static constexpr uint32_t kEnd = 1;

    /* The record at *offset, which moves past it: 0, kEnd or
     * COSAPI_RET_IN_DATA_INVALID. */
    uint32_t next(uint64_t *offset, LoaderRecord *record) const;
    /* The length of the record at offset, with `left` bytes from there to
     * the end: 0 for the end of the image, UINT64_MAX for damage. */
    uint64_t recordLengthAt(uint64_t offset, uint64_t left) const;

    Format format_;
    const uint8_t *image_;
    uint64_t len_;
    uint64_t maxRecordLen_;
};

/* The caller's progress callback (may be null): one report before each
 * record and one of 100 when every record went through. A loop that fails
 * stops reporting. The loaders' update loops are one transaction on the
 * device: the callback runs while it is held. */
class LoaderProgress {
public:
    LoaderProgress(COSAPI_PROGRESS_CALLBACK callback, void *user) : callback_(callback), user_(user) {}

    /* The update loop of every loader over a checked image: for each record
     * in order, its report, then send(index, record); the first code other
     * than 0 ends the loop and is returned; after the last record the
     * report of 100 and 0. */
    template <class Send>
    uint32_t eachRecord(const LoaderImage &image, Send send) const
    {
        const uint32_t rc = image.eachRecord([&](uint64_t index, const LoaderRecord &record) {
            report(LoaderImage::progressPercent(record.offset, image.length()));
            return send(index, record);
        });
        if (rc != COSAPI_RET_OK)
            return rc;
        report(100);
        return COSAPI_RET_OK;
    }

private:
    void report(unsigned long percent) const
    {
        if (callback_ != nullptr)
            callback_(user_, percent);
    }

    COSAPI_PROGRESS_CALLBACK callback_;
    void *user_;
};

#endif
