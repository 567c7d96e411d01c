// What the loader tests share: a loader connected through the transport
// function list the way COSAPI_Connect connects it, a recorder of progress
// reports, and image files written and read back as a caller hands them in.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "COSAPI.h"
#include "funclist/FuncListConnect.h"
#include "funclist/FuncListDevice.h"
#include "GuardedBytes.h"
#include "ReturnCodeAssert.h"

namespace loadertest {

using Bytes = std::vector<uint8_t>;

// A connection of the COS type to a simulated device behind the function
// list (the device outlives the connection).
class FuncListConnection {
public:
    FuncListConnection(_COSAPI_COSTYPE cosType, sim::FuncListDevice &device) : reg_(device)
    {
        EXPECT_TRUE(reg_.ok());
        EXPECT_RC(COSAPI_RET_OK, sim::connectLikeCOSAPI(reg_, cosType, &handle));
    }
    ~FuncListConnection()
    {
        if (handle != nullptr)
            COSAPI_DisConnect(handle, nullptr);
    }
    FuncListConnection(const FuncListConnection &) = delete;
    FuncListConnection &operator=(const FuncListConnection &) = delete;

    void *handle = nullptr;

private:
    sim::FuncListRegistration reg_;
};

// A loader model behind its function-list device, connected as the COS type.
template <class Loader, class Device>
struct SeamLoader {
    explicit SeamLoader(_COSAPI_COSTYPE cosType) : dev(loader), conn(cosType, dev) {}
    void *handle() const { return conn.handle; }

    Loader loader;
    Device dev;
    FuncListConnection conn;
};

// Every percent a loader reported, in order.
struct ProgressLog {
    std::vector<unsigned long> percents;
    // When set, called with each report's place (from 0) before it is kept.
    std::function<void(size_t report)> each;
    static void record(void *user, unsigned long percent)
    {
        ProgressLog *log = static_cast<ProgressLog *>(user);
        if (log->each)
            log->each(log->percents.size());
        log->percents.push_back(percent);
    }
};

// The image as a caller reads it from a firmware file: written to a fresh
// file, then read back whole.
inline Bytes throughFile(const Bytes &image)
{
    char name[] = "/tmp/cosapi-image-XXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    if (fd < 0)
        return {};
    {
        std::ofstream out(name, std::ios::binary);
        out.write(reinterpret_cast<const char *>(image.data()), static_cast<std::streamsize>(image.size()));
    }
    std::ifstream in(name, std::ios::binary);
    Bytes back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ::close(fd);
    std::remove(name);
    return back;
}

// Bytes at a guard page: a read past them crashes.
using cosapitest::GuardedBytes;

// Bytes of a pattern that differs from block to block.
inline Bytes pattern(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(seed * 17 + i * 7 + (i >> 9));
    return b;
}

inline Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace loadertest
