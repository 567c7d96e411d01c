/*
 * Data of one device command, built field by field in the order the command
 * lays it out, never larger than the command can carry. PINs and keys
 * travel in these fields, so the storage is a SecureBytes and wiped when
 * released.
 */
#ifndef COSAPI_COMMANDDATA_H
#define COSAPI_COMMANDDATA_H

#include <stdint.h>

#include "common/CallerLength.h"
#include "common/SecureBytes.h"

/* Integers go big-endian. Every field is compared with the room left before
   any of its bytes is read: a caller's length that the command cannot carry
   marks the data as too long and nothing of that field is copied, so a
   length larger than the caller's buffer is never read past its end. A
   pointer without bytes behind it (null with a non-zero length) marks the
   data as bad instead of sending filler. Either way the caller answers
   before anything is sent; after the first fault further fields are
   ignored. */
class CommandData {
public:
    explicit CommandData(uint64_t capacity) : capacity_(capacity) {}

    CommandData &u8(uint8_t v) { return integer(v, 1); }
    CommandData &u16(uint64_t v) { return integer(v, 2); }
    CommandData &u32(uint64_t v) { return integer(v, 4); }
    CommandData &put(const uint8_t *p, uint64_t n)
    {
        if (n == 0 || bad())
            return *this;
        if (p == nullptr) {
            bad_ = true;
            return *this;
        }
        if (room(n))
            bytes_.insert(bytes_.end(), p, p + n);
        return *this;
    }
    CommandData &put(const SecureBytes &b) { return put(b.data(), b.size()); }
    /* For a caller's buffer of n bytes that travels cut into several
       fields with fixed more bytes of other fields among them: marks the
       data too long, before any piece of the buffer is taken, when the
       whole does not fit behind what is there. A piece that fits on its own
       is otherwise read before the rest is found too long. */
    CommandData &whole(uint64_t fixed, uint64_t n)
    {
        if (!bad() && !(CallerLength_Fits(bytes_.size(), fixed, capacity_) &&
                        CallerLength_Fits(bytes_.size() + fixed, n, capacity_)))
            tooLong_ = true;
        return *this;
    }
    /* n zero bytes, to be filled in place later (at(offset)). */
    CommandData &zeros(uint64_t n)
    {
        if (room(n))
            bytes_.insert(bytes_.end(), n, 0);
        return *this;
    }

    /* A field could not be taken: too long, or bytes missing. */
    bool bad() const { return bad_ || tooLong_; }
    /* A field went beyond what the command carries. */
    bool tooLong() const { return tooLong_; }
    const uint8_t *data() const { return bytes_.data(); }
    uint64_t size() const { return bytes_.size(); }
    uint8_t *at(uint64_t offset) { return bytes_.data() + offset; }

private:
    /* Whether n more bytes fit; a field that does not fit marks the data
       too long. Nothing is taken after a fault. */
    bool room(uint64_t n)
    {
        if (bad())
            return false;
        if (!CallerLength_Fits(bytes_.size(), n, capacity_)) {
            tooLong_ = true;
            return false;
        }
        return true;
    }
    CommandData &integer(uint64_t v, int n)
    {
        if (!room(static_cast<uint64_t>(n)))
            return *this;
        for (int shift = 8 * (n - 1); shift >= 0; shift -= 8)
            bytes_.push_back(static_cast<uint8_t>(v >> shift));
        return *this;
    }

    SecureBytes bytes_;
    uint64_t capacity_;
    bool bad_ = false;
    bool tooLong_ = false;
};

#endif
