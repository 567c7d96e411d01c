/*
 * Two threads on one connection to a simulated fingerprint module, as the
 * fingerprint service has them (a worker thread and the D-Bus thread): each
 * alternates a fingerprint count query and a device-information read, and
 * every answer is checked against what the module holds.
 */
#ifndef FLATAPI_HAMMER_H
#define FLATAPI_HAMMER_H

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>

#include "COSAPI.h"
#include "module/ModuleModel.h"

namespace flattest {

struct HammerOutcome {
    int calls = 0;
    int failed = 0;         // calls that answered an error
    int wrong = 0;          // calls that answered OK with a wrong result
    std::string first;      // the first problem seen
    uint32_t lastCode = 0;  // the code of the last call
};

/* Calls per thread: the test's own number, or what the environment says
   (the sanitizer stages, which run the same code many times slower). */
inline int hammerCalls(int byDefault)
{
    const char *env = std::getenv("COSAPI_HAMMER_CALLS");
    int n = env != nullptr ? std::atoi(env) : 0;
    return n > 0 ? n : byDefault;
}

inline HammerOutcome hammerOneThread(void *h, _deviceContext *ctx, int calls, int offset, uint64_t enrolled,
                                     const modsim::ModuleConfig &cfg)
{
    HammerOutcome out;
    auto problem = [&out](bool failed, const std::string &what) {
        (failed ? out.failed : out.wrong)++;
        if (out.first.empty())
            out.first = what;
    };
    for (int i = 0; i < calls; ++i, ++out.calls) {
        if ((i + offset) % 2 == 0) {
            uint64_t count = 0;
            uint32_t rc = out.lastCode = COSAPI_GetFPList(h, ctx, nullptr, &count);
            std::ostringstream what;
            what << "GetFPList answered 0x" << std::hex << rc << std::dec << " with count " << count;
            if (rc != COSAPI_RET_OK)
                problem(true, what.str());
            else if (count != enrolled)
                problem(false, what.str());
        } else {
            _COSAPI_DevInfo info;
            uint32_t rc = out.lastCode =
                COSAPI_GetDeviceInfo(h, ctx, DEVINFO_SERIAL_NUMBER | DEVINFO_FP_INDEX_LIMIT, &info);
            std::ostringstream what;
            what << "GetDeviceInfo answered 0x" << std::hex << rc;
            if (rc != COSAPI_RET_OK)
                problem(true, what.str());
            else if (std::memcmp(info.serialNumber, cfg.serialNumber.data(), 16) != 0 ||
                     info.fpIndexLimit != cfg.fpIndexLimit)
                problem(false, what.str() + " with another device's information");
        }
    }
    return out;
}

/* Runs both threads to the end and adds up what they saw. The threads start
   together, so that their calls overlap from the first one on. */
inline HammerOutcome hammer(void *h, _deviceContext *ctx, int calls, uint64_t enrolled, const modsim::ModuleConfig &cfg)
{
    HammerOutcome a, b;
    std::atomic<int> ready{0};
    auto startTogether = [&ready] {
        ready.fetch_add(1);
        while (ready.load() < 2)
            std::this_thread::yield();
    };
    std::thread worker([&] {
        startTogether();
        a = hammerOneThread(h, ctx, calls, 0, enrolled, cfg);
    });
    startTogether();
    b = hammerOneThread(h, ctx, calls, 1, enrolled, cfg);
    worker.join();
    HammerOutcome sum;
    sum.calls = a.calls + b.calls;
    sum.failed = a.failed + b.failed;
    sum.wrong = a.wrong + b.wrong;
    sum.first = !a.first.empty() ? a.first : b.first;
    return sum;
}

}  // namespace flattest

#endif
