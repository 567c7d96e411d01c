// Bytes whose last one is followed by a page that can be neither read nor
// written, so that a read or a write past them crashes, sanitizer or not.
#pragma once

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace cosapitest {

class GuardedBytes {
public:
    explicit GuardedBytes(const std::vector<uint8_t> &bytes) : GuardedBytes(bytes.size(), 0)
    {
        if (data_ != nullptr && !bytes.empty())
            std::memcpy(data_, bytes.data(), bytes.size());
    }
    // n bytes of fill (readable and writable).
    GuardedBytes(size_t n, uint8_t fill)
    {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        span_ = (n + page - 1) / page * page + page;
        void *map = mmap(nullptr, span_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(map, MAP_FAILED);
        if (map == MAP_FAILED) {
            span_ = 0;
            return;
        }
        base_ = static_cast<uint8_t *>(map);
        EXPECT_EQ(mprotect(base_ + span_ - page, page, PROT_NONE), 0);
        data_ = base_ + span_ - page - n;
        std::memset(data_, fill, n);
        size_ = n;
    }
    ~GuardedBytes()
    {
        if (base_ != nullptr)
            munmap(base_, span_);
    }
    GuardedBytes(const GuardedBytes &) = delete;
    GuardedBytes &operator=(const GuardedBytes &) = delete;

    uint8_t *data() { return data_; }
    const uint8_t *data() const { return data_; }
    size_t size() const { return size_; }

private:
    uint8_t *base_ = nullptr;
    uint8_t *data_ = nullptr;
    size_t span_ = 0;
    size_t size_ = 0;
};

}  // namespace cosapitest
