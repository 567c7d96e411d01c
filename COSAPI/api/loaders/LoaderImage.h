/*
 * Firmware images that callers hand to the loaders: the record walk of each
 * image format, checked over the whole image before a loader sends anything,
 * and the progress reports of the loaders' update loops.
 *
 * An image is refused unless its records tile it exactly (a record that
 * reaches past the end, a record too short for its own header, a record too
 * long for the loader's command, a zero-length record where the format has
 * none, an empty image). A damaged file is therefore refused before the
 * device is touched and never leaves it half-flashed.
 */
#ifndef COSAPI_LOADERIMAGE_H
#define COSAPI_LOADERIMAGE_H

#include <stdint.h>

#include <vector>

#include "COSAPI.h"

/* One record of an image: where it starts and how many bytes it takes,
 * header included. */
struct LoaderRecord {
    uint64_t offset;
    uint64_t length;
};

class LoaderImage {
public:
    /* APDU-record image: CLA, INS, P1, P2, one byte not interpreted, Lc
     * (u16 little-endian), then Lc data bytes; records back to back up to the
     * image's end. maxRecordLen is the longest record (header included) the
     * loader's command can carry. */
    static constexpr uint64_t kApduRecordHeaderLen = 7;
    static uint32_t walkApduRecords(const uint8_t *image, uint64_t len, uint64_t maxRecordLen,
                                    std::vector<LoaderRecord> *records);

    /* Text-line image: lines of 'U', a command text and a line feed, back to
     * back; a byte other than 'U' where a line should begin ends the image
     * (what follows is not looked at). Each record is a whole line, 'U' and
     * line feed included; maxLineLen bounds it. */
    static uint32_t walkTextLines(const uint8_t *image, uint64_t len, uint64_t maxLineLen,
                                  std::vector<LoaderRecord> *records);

    /* Stored-frame image: complete module frames back to back: six bytes not
     * interpreted, the payload length L (u16 big-endian, at least 1: the
     * command byte), the command byte, L - 1 data bytes and two checksum
     * bytes that are not interpreted; a record takes L + 10 bytes. */
    static constexpr uint64_t kStoredFrameOverhead = 10;
    static constexpr uint64_t kStoredFrameHeaderLen = 8;
    static uint32_t walkStoredFrames(const uint8_t *image, uint64_t len, std::vector<LoaderRecord> *records);

    /* Progress of a record at byte offset of an image of len bytes: offset
     * / len * 100 in double precision, truncated, at most 100. */
    static unsigned long progressPercent(uint64_t offset, uint64_t len);
};

/* The caller's progress callback (may be null): one report before each
 * record and one of 100 when every record went through. A loop that fails
 * stops reporting. */
class LoaderProgress {
public:
    LoaderProgress(COSAPI_PROGRESS_CALLBACK callback, void *user, uint64_t imageLen)
        : callback_(callback), user_(user), imageLen_(imageLen)
    {}

    /* The update loop of every loader: for each record in order, its report,
     * then send(index, record); the first code other than 0 ends the loop
     * and is returned; after the last record the report of 100 and 0. */
    template <class Send>
    uint32_t eachRecord(const std::vector<LoaderRecord> &records, Send send) const
    {
        for (uint64_t i = 0; i < records.size(); ++i) {
            report(LoaderImage::progressPercent(records[i].offset, imageLen_));
            const uint32_t rc = send(i, records[i]);
            if (rc != COSAPI_RET_OK)
                return rc;
        }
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
    uint64_t imageLen_;
};

#endif
