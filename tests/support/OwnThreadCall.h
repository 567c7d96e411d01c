/* A library call made on a thread of its own under a call bound, for rows whose calls meet each
 * other on a device: the test waits for its answer only as long as it chooses, and joins it. */
#ifndef COSAPI_TESTS_OWNTHREADCALL_H
#define COSAPI_TESTS_OWNTHREADCALL_H

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "COSAPI_CallBound.h"

namespace ownthread {

/* ms as a test's message writes it: "0.3 s". */
inline std::string inSeconds(uint64_t ms)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g s", double(ms) / 1000);
    return text;
}

/* A call made on a thread of its own under a call bound of boundMs (none
 * for 0), from the construction on; the thread is joined before the object
 * goes. */
class Call {
public:
    Call(uint64_t boundMs, std::function<uint32_t()> call)
        : answer_(promise_.get_future()), thread_([this, boundMs, call = std::move(call)] {
              std::optional<COSAPI_CallBoundScope> bound;
              if (boundMs != 0)
                  bound.emplace(boundMs);
              promise_.set_value(call());
          })
    {}
    ~Call()
    {
        if (thread_.joinable())
            thread_.join();
    }
    Call(const Call &) = delete;
    Call &operator=(const Call &) = delete;

    /* It has answered, or does within ms. */
    bool answeredWithin(uint64_t ms)
    {
        return answer_.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready;
    }
    /* Its code, once: waits for it as long as it takes. */
    uint32_t code()
    {
        thread_.join();
        return answer_.get();
    }

private:
    std::promise<uint32_t> promise_;
    std::future<uint32_t> answer_;
    std::thread thread_;
};

}  // namespace ownthread

#endif
