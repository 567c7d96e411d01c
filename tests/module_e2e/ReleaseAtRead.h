// Lets the command that the module holds go at the first wait of a read on
// the serial line from now on that may wait longer than minWaitMs (0: any
// read): the host has then written what it awaits the answer to, or settles
// what an earlier exchange left owed. The waits of the wait for a quiet line
// (a few milliseconds each) can be passed over, so that a host that does not
// await the held answer has written its own command when the answer goes.
// The real clock and waits stay.
#pragma once

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>

#include "CommUtil.h"
#include "SerialComm.h"
#include "module/ModuleModel.h"

namespace moduleroad {

class ReleaseAtRead {
public:
    explicit ReleaseAtRead(modsim::ModuleModel &model, int64_t minWaitMs = 0)
    {
        minWait() = minWaitMs;
        releasedFlag() = false;
        pending() = &model;
        const SerialCommTiming timing = {CommUtil_GetTickCount, waitReadable, waitWritable};
        SerialComm_Inner_SetTiming(&timing);
    }
    ~ReleaseAtRead()
    {
        SerialComm_Inner_SetTiming(nullptr);
        if (modsim::ModuleModel *model = pending().exchange(nullptr))
            model->releaseHold();
    }
    ReleaseAtRead(const ReleaseAtRead &) = delete;
    ReleaseAtRead &operator=(const ReleaseAtRead &) = delete;
    bool released() const { return releasedFlag().load(); }

private:
    static std::atomic<modsim::ModuleModel *> &pending()
    {
        static std::atomic<modsim::ModuleModel *> model{nullptr};
        return model;
    }
    static std::atomic<bool> &releasedFlag()
    {
        static std::atomic<bool> flag{false};
        return flag;
    }
    static std::atomic<int64_t> &minWait()
    {
        static std::atomic<int64_t> ms{0};
        return ms;
    }
    static int waitReadable(int fd, int64_t timeoutMs)
    {
        if (timeoutMs > minWait().load() || minWait().load() == 0) {
            if (modsim::ModuleModel *model = pending().exchange(nullptr)) {
                model->releaseHold();
                releasedFlag() = true;
            }
        }
        return pollFor(fd, POLLIN, timeoutMs);
    }
    static int waitWritable(int fd, int64_t timeoutMs) { return pollFor(fd, POLLOUT, timeoutMs); }
    static int pollFor(int fd, short events, int64_t timeoutMs)
    {
        pollfd p{fd, events, 0};
        return poll(&p, 1, static_cast<int>(std::min<int64_t>(std::max<int64_t>(timeoutMs, 0), INT_MAX)));
    }
};

}  // namespace moduleroad
