/*
 * Pieces of the timings that serial tests install in the serial transport
 * (SerialComm_Inner_SetTiming): the real wait of poll(), and the longest
 * wait the transport asked the line for, kept across threads.
 */
#ifndef COSAPI_TESTS_SERIALLINEWAITS_H
#define COSAPI_TESTS_SERIALLINEWAITS_H

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>

namespace linewaits {

/* poll() of one descriptor for events, up to timeoutMs (at least 0). */
inline int pollFor(int fd, short events, int64_t timeoutMs)
{
    pollfd p{fd, events, 0};
    return poll(&p, 1, static_cast<int>(std::min<int64_t>(std::max<int64_t>(timeoutMs, 0), INT_MAX)));
}

/* Raises longest to ms when ms is longer. */
inline void keepLongest(std::atomic<int64_t> &longest, int64_t ms)
{
    int64_t seen = longest.load();
    while (ms > seen && !longest.compare_exchange_weak(seen, ms)) {
    }
}

}  // namespace linewaits

#endif
