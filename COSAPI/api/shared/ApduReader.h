/*
 * Checked reader of an APDU answer's data: integers big-endian, every read
 * compared with the bytes that arrived.
 */
#ifndef COSAPI_APDUREADER_H
#define COSAPI_APDUREADER_H

#include <stdint.h>

/* Reads an answer's data front to back; every read is checked against the
   bytes that arrived, and the first read past the end fails them all. */
class ApduReader {
public:
    ApduReader(const uint8_t *data, uint64_t len) : data_(data), len_(len) {}

    bool u16(uint64_t *v) { return integer(2, v); }
    bool u32(uint64_t *v) { return integer(4, v); }
    /* The next n bytes: *p points at them. */
    bool take(uint64_t n, const uint8_t **p)
    {
        if (!ok_ || n > len_ - pos_) {
            ok_ = false;
            return false;
        }
        *p = data_ + pos_;
        pos_ += n;
        return true;
    }
    bool ok() const { return ok_; }
    uint64_t remaining() const { return len_ - pos_; }

private:
    bool integer(int n, uint64_t *v)
    {
        const uint8_t *p = nullptr;
        if (!take(static_cast<uint64_t>(n), &p))
            return false;
        uint64_t value = 0;
        for (int i = 0; i < n; ++i)
            value = (value << 8) | p[i];
        *v = value;
        return true;
    }

    const uint8_t *data_;
    uint64_t len_;
    uint64_t pos_ = 0;
    bool ok_ = true;
};

#endif
