/*
 * Data field of one APDU, built field by field in the order a command lays
 * it out. PINs and keys travel in these fields, so the storage is a
 * SecureBytes and wiped when released.
 */
#ifndef COSAPI_APDUDATA_H
#define COSAPI_APDUDATA_H

#include <stdint.h>

#include "common/SecureBytes.h"

/* Integers go big-endian. A pointer without bytes behind it (null with a
   non-zero length) marks the field as bad instead of sending filler: the
   caller then answers ARGUMENTBAD before anything is sent. */
class ApduData {
public:
    ApduData &u8(uint8_t v)
    {
        bytes_.push_back(v);
        return *this;
    }
    ApduData &u16(uint64_t v)
    {
        bytes_.push_back(static_cast<uint8_t>(v >> 8));
        bytes_.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    ApduData &u32(uint64_t v)
    {
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes_.push_back(static_cast<uint8_t>(v >> shift));
        return *this;
    }
    ApduData &put(const uint8_t *p, uint64_t n)
    {
        if (n == 0)
            return *this;
        if (p == nullptr) {
            bad_ = true;
            return *this;
        }
        bytes_.insert(bytes_.end(), p, p + n);
        return *this;
    }
    ApduData &put(const SecureBytes &b) { return put(b.data(), b.size()); }
    /* n zero bytes, to be filled in place later (at(offset)). */
    ApduData &zeros(uint64_t n)
    {
        bytes_.insert(bytes_.end(), n, 0);
        return *this;
    }

    bool bad() const { return bad_; }
    const uint8_t *data() const { return bytes_.data(); }
    uint64_t size() const { return bytes_.size(); }
    uint8_t *at(uint64_t offset) { return bytes_.data() + offset; }

private:
    SecureBytes bytes_;
    bool bad_ = false;
};

#endif
