// Device-side reader of a command's data field: big-endian integers and
// byte runs; every read past the end fails (and leaves the value alone).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace keysim {

class CommandReader {
public:
    explicit CommandReader(const std::vector<uint8_t> &d) : d_(d) {}
    bool u8(uint32_t &v) { return num(1, v); }
    bool u16(uint32_t &v) { return num(2, v); }
    bool u32(uint32_t &v) { return num(4, v); }
    bool take(size_t n, std::vector<uint8_t> &out)
    {
        if (n > d_.size() - pos_)
            return false;
        out.assign(d_.begin() + pos_, d_.begin() + pos_ + n);
        pos_ += n;
        return true;
    }
    std::vector<uint8_t> rest()
    {
        std::vector<uint8_t> out(d_.begin() + pos_, d_.end());
        pos_ = d_.size();
        return out;
    }
    size_t left() const { return d_.size() - pos_; }

private:
    bool num(size_t n, uint32_t &v)
    {
        if (n > d_.size() - pos_)
            return false;
        v = 0;
        for (size_t i = 0; i < n; ++i)
            v = (v << 8) | d_[pos_ + i];
        pos_ += n;
        return true;
    }
    const std::vector<uint8_t> &d_;
    size_t pos_ = 0;
};

}  // namespace keysim
