#include "serial/PtyDevice.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

namespace cosapi_sim {

SerialScript &SerialScript::send(const Bytes &bytes)
{
    Step step{Step::Send, bytes, 0};
    steps_.push_back(step);
    return *this;
}

SerialScript &SerialScript::delay(int ms)
{
    Step step{Step::Delay, {}, ms};
    steps_.push_back(step);
    return *this;
}

SerialScript &SerialScript::waitDrained()
{
    steps_.push_back(Step{Step::WaitDrained, {}, 0});
    return *this;
}

SerialScript &SerialScript::hold()
{
    steps_.push_back(Step{Step::Hold, {}, 0});
    return *this;
}

SerialScript &SerialScript::vanish()
{
    steps_.push_back(Step{Step::Vanish, {}, 0});
    return *this;
}

void ScriptedSerialModel::expect(size_t requestLength, const SerialScript &answer)
{
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.emplace_back(requestLength, answer);
}

void ScriptedSerialModel::onInput(const Bytes &input, SerialScript &reply)
{
    std::lock_guard<std::mutex> lock(mutex_);
    pending_ += input.size();
    while (!queue_.empty() && pending_ >= queue_.front().first) {
        pending_ -= queue_.front().first;
        for (const SerialScript::Step &step : queue_.front().second.steps()) {
            switch (step.kind) {
            case SerialScript::Step::Send:
                reply.send(step.bytes);
                break;
            case SerialScript::Step::Delay:
                reply.delay(step.delayMs);
                break;
            case SerialScript::Step::WaitDrained:
                reply.waitDrained();
                break;
            case SerialScript::Step::Hold:
                reply.hold();
                break;
            case SerialScript::Step::Vanish:
                reply.vanish();
                break;
            }
        }
        queue_.pop_front();
    }
}

PtyDevice::PtyDevice(std::shared_ptr<ByteStreamModel> model) : model_(std::move(model))
{
    struct termios raw;
    cfmakeraw(&raw);
    cfsetispeed(&raw, B115200);
    cfsetospeed(&raw, B115200);
    char name[PATH_MAX] = {0};
    if (openpty(&master_, &slave_, name, &raw, nullptr) != 0) {
        master_ = slave_ = -1;
        return;
    }
    path_ = name;
    /* Watched after the harness's own open of the slave: every open from now
     * on is another process's (or another connection's). */
    openWatch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (openWatch_ >= 0 && inotify_add_watch(openWatch_, path_.c_str(), IN_OPEN) < 0) {
        close(openWatch_);
        openWatch_ = -1;
    }
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    if (pipe(wake_) != 0) {
        close(master_);
        close(slave_);
        master_ = slave_ = -1;
        return;
    }
    made_ = true;
    thread_ = std::thread([this] { run(); });
}

PtyDevice::~PtyDevice()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    if (wake_[1] >= 0) {
        char c = 0;
        (void)!write(wake_[1], &c, 1);
    }
    if (thread_.joinable())
        thread_.join();
    for (int fd : {master_, slave_, wake_[0], wake_[1], openWatch_})
        if (fd >= 0)
            close(fd);
}

struct termios PtyDevice::lineSettings() const
{
    struct termios tio = {};
    if (slave_ >= 0)
        tcgetattr(slave_, &tio);
    return tio;
}

void PtyDevice::play(const SerialScript &script)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        unsolicited_.push_back(script);
    }
    char c = 0;
    (void)!write(wake_[1], &c, 1);
}

void PtyDevice::release()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++releases_;
    }
    changed_.notify_all();
}

unsigned PtyDevice::hostOpens() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    /* The kernel queues an event at every open; they are counted as read. */
    alignas(struct inotify_event) char events[4096];
    ssize_t n;
    while (openWatch_ >= 0 && (n = read(openWatch_, events, sizeof events)) > 0) {
        for (ssize_t at = 0; at < n;) {
            const auto *e = reinterpret_cast<const struct inotify_event *>(events + at);
            if (e->mask & IN_OPEN)
                ++opens_;
            at += static_cast<ssize_t>(sizeof *e + e->len);
        }
    }
    return opens_;
}

void PtyDevice::holdHost(pid_t host)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const pid_t before = host_;
    host_ = host;
    if (master_ >= 0) {
        /* Input arriving on the master sends the owner the signal chosen with
         * F_SETSIG: the kernel stops the host the moment its bytes arrive,
         * before the device thread has to run. */
        const int flags = fcntl(master_, F_GETFL);
        if (host > 0) {
            fcntl(master_, F_SETOWN, host);
            fcntl(master_, F_SETSIG, SIGSTOP);
            fcntl(master_, F_SETFL, flags | O_ASYNC);
        } else {
            fcntl(master_, F_SETFL, flags & ~O_ASYNC);
            fcntl(master_, F_SETOWN, 0);
        }
    }
    if (before > 0 && before != host)
        kill(before, SIGCONT);
}

void PtyDevice::letHostGo() const
{
    /* Under the lock: once holdHost(0) has returned, no signal goes to the
     * process that was held (its id may be reused after it is reaped). */
    std::lock_guard<std::mutex> lock(mutex_);
    if (host_ > 0)
        kill(host_, SIGCONT);
}

Bytes PtyDevice::received() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

bool PtyDevice::waitReceived(size_t n, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return received_.size() >= n; });
}

bool PtyDevice::drained() const
{
    /* Bytes written to the master may still sit in the line's flip buffer,
     * which FIONREAD does not count; a poll of the slave pushes them through
     * before it answers. */
    struct pollfd p = {slave_, POLLIN, 0};
    if (poll(&p, 1, 0) == 1 && (p.revents & POLLIN))
        return false;
    int pending = 0;
    return ioctl(slave_, FIONREAD, &pending) != 0 || pending == 0;
}

bool PtyDevice::waitHostPending(size_t n, int timeoutMs) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        /* The poll pushes bytes still in the flip buffer through. */
        struct pollfd p = {slave_, POLLIN, 0};
        poll(&p, 1, 1);
        int pending = 0;
        if (ioctl(slave_, FIONREAD, &pending) == 0 && pending >= 0 && static_cast<size_t>(pending) >= n)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
    }
}

bool PtyDevice::waitGone(int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return master_ < 0; });
}

bool PtyDevice::waitIdle(int timeoutMs) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!busy_ && unsolicited_.empty()) {
                /* Input the device thread has not taken yet; the poll also
                 * pushes the host's bytes still in the line's flip buffer
                 * through. */
                struct pollfd p = {master_, POLLIN, 0};
                if (master_ < 0 || poll(&p, 1, 0) != 1 || !(p.revents & POLLIN))
                    return true;
            }
            if (changed_.wait_until(lock,
                                    std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(5)),
                                    [&] { return stop_; }))
                return true;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
    }
}

/* Plays one step; false when the device is being stopped. */
bool PtyDevice::playStep(const SerialScript::Step &step)
{
    switch (step.kind) {
    case SerialScript::Step::Send: {
        size_t done = 0;
        while (done < step.bytes.size()) {
            ssize_t n = write(master_, step.bytes.data() + done, step.bytes.size() - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                return true; /* the host side is gone: the bytes are lost, as on a wire */
            } else {
                struct pollfd p = {master_, POLLOUT, 0};
                poll(&p, 1, 10);
                std::lock_guard<std::mutex> lock(mutex_);
                if (stop_)
                    return false;
            }
        }
        return true;
    }
    case SerialScript::Step::Delay: {
        std::unique_lock<std::mutex> lock(mutex_);
        return !changed_.wait_for(lock, std::chrono::milliseconds(step.delayMs), [&] { return stop_; });
    }
    case SerialScript::Step::WaitDrained:
        for (;;) {
            if (drained())
                return true;
            std::unique_lock<std::mutex> lock(mutex_);
            if (changed_.wait_for(lock, std::chrono::milliseconds(1), [&] { return stop_; }))
                return false;
        }
    case SerialScript::Step::Vanish: {
        std::lock_guard<std::mutex> lock(mutex_); /* waitIdle() and waitGone() read it */
        close(master_);
        master_ = -1;
        changed_.notify_all();
        return false;
    }
    case SerialScript::Step::Hold: {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || releases_ > 0; });
        if (stop_)
            return false;
        --releases_;
        return true;
    }
    }
    return true;
}

void PtyDevice::run()
{
    /* However the thread ends, a held host is not left stopped. */
    struct EndHold {
        PtyDevice *device;
        ~EndHold() { device->holdHost(0); }
    } endHold{this};
    uint8_t chunk[4096];
    for (;;) {
        SerialScript script;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stop_)
                return;
            busy_ = false;
            if (!unsolicited_.empty()) {
                script = unsolicited_.front();
                unsolicited_.pop_front();
                busy_ = true;
            }
        }
        changed_.notify_all();
        if (script.empty()) {
            struct pollfd p[2] = {{master_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (poll(p, 2, -1) < 0 && errno != EINTR)
                return;
            if (p[1].revents & POLLIN) {
                char drain[16];
                (void)!read(wake_[0], drain, sizeof drain);
            }
            if (p[0].revents & POLLIN) {
                {
                    /* Busy before the input leaves the line, so that
                     * waitIdle() never sees neither. */
                    std::lock_guard<std::mutex> lock(mutex_);
                    busy_ = true;
                }
                /* Everything that has come, so that a held host goes on only
                 * once the device has seen all it wrote. */
                Bytes input;
                for (ssize_t n; (n = read(master_, chunk, sizeof chunk)) > 0;)
                    input.insert(input.end(), chunk, chunk + n);
                if (!input.empty()) {
                    {
                        std::lock_guard<std::mutex> lock(mutex_);
                        received_.insert(received_.end(), input.begin(), input.end());
                    }
                    changed_.notify_all();
                    if (model_)
                        model_->onInput(input, script);
                }
            } else if (p[0].revents & (POLLHUP | POLLERR)) {
                /* No host has the line open; wait for one without spinning. */
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait_for(lock, std::chrono::milliseconds(5), [&] { return stop_; });
            }
        }
        for (const SerialScript::Step &step : script.steps())
            if (!playStep(step))
                return;
        /* The reply to what came is out (or there is none): whatever stopped
         * the host on its way here, it may go on. */
        letHostGo();
    }
}

}  // namespace cosapi_sim
