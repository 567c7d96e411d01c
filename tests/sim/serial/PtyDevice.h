/*
 * A serial device on a pseudo-terminal.
 *
 * PtyDevice opens a pty pair. The library under test opens the slave side by
 * its path (path()), exactly as it would open /dev/ttyUSB0; a device thread
 * owns the master side and runs a byte-stream device model behind it.
 *
 * Device model interface (ByteStreamModel): bytes in -> bytes out.
 *   - onInput(bytes, reply) is called on the device thread with every chunk
 *     that the host wrote, in order, as it arrives (a frame may come in
 *     several chunks, so a model keeps its own reassembly state);
 *   - the model answers by appending steps to `reply` (a SerialScript); the
 *     thread plays them in order before it reads the next input:
 *       send(bytes)    write bytes to the host,
 *       delay(ms)      pause the device (real time: a slow device for demos
 *                      and for tests that judge what the host asked for
 *                      meanwhile, never for tests that judge how long a
 *                      step took),
 *       waitDrained()  pause until the host has read everything sent so far
 *                      (makes a split answer deterministic: the host's read
 *                      must return the first part before the second is sent),
 *       hold()         pause until the test calls release();
 *       vanish()       the device goes away: the master side is closed and
 *                      the device thread ends, so the host's reads and
 *                      writes fail from then on (an unplugged adapter);
 *     an empty reply is silence. A partial answer is simply a send of fewer
 *     bytes than the frame has, followed by nothing.
 *   - onInput runs on the device thread only; a model that the test inspects
 *     while the thread runs guards its own state.
 *
 * The test may also play output that no input triggered (play()), read
 * back everything the host wrote (received(), waitReceived()), and read the
 * line settings that the host set (lineSettings(), through the slave side:
 * a pty stores the settings without enforcing them).
 *
 * A host that runs in a process of its own (a program under test) can be
 * held while the device works (holdHost()): the kernel stops the host
 * process (SIGSTOP) as soon as bytes it wrote reach the device, and the
 * device thread lets it go on (SIGCONT) once it has played its reply to
 * them, silence included. The host's clock then cannot run out while the
 * device is still to answer, however late the device thread gets to run on
 * a loaded machine; a host that looks at the line after its deadline finds
 * the answer there. Steps that pause the device (delay, hold) keep the host
 * stopped with it.
 *
 * The harness keeps its own descriptor of the slave open, so the pair stays
 * alive across the host's connects and disconnects; it never reads from it.
 * Every other open of the slave, by any process, is counted (hostOpens()):
 * a test can tell that a program never opened the line.
 * The slave starts in raw mode, so nothing is echoed before the host sets
 * the line up.
 */
#ifndef COSAPI_SIM_SERIAL_PTYDEVICE_H
#define COSAPI_SIM_SERIAL_PTYDEVICE_H

#include <sys/types.h>
#include <termios.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace cosapi_sim {

using Bytes = std::vector<uint8_t>;

/* Output steps of a serial device, played in order. */
class SerialScript {
public:
    struct Step {
        enum Kind { Send, Delay, WaitDrained, Hold, Vanish } kind;
        Bytes bytes;     /* Send */
        int delayMs = 0; /* Delay */
    };

    SerialScript &send(const Bytes &bytes);
    SerialScript &delay(int ms);
    SerialScript &waitDrained();
    SerialScript &hold();
    SerialScript &vanish();

    const std::vector<Step> &steps() const { return steps_; }
    bool empty() const { return steps_.empty(); }

private:
    std::vector<Step> steps_;
};

/* The device behind the line: bytes in, scripted bytes out. */
class ByteStreamModel {
public:
    virtual ~ByteStreamModel() = default;
    virtual void onInput(const Bytes &input, SerialScript &reply) = 0;
};

/* A model that answers requests in turn: once the host has written at least
 * `requestLength` bytes since the last answer, the next queued script plays
 * (the excess input counts towards the next request). Without queued
 * scripts it stays silent. */
class ScriptedSerialModel : public ByteStreamModel {
public:
    void expect(size_t requestLength, const SerialScript &answer);
    void onInput(const Bytes &input, SerialScript &reply) override;

private:
    std::mutex mutex_;
    std::deque<std::pair<size_t, SerialScript>> queue_;
    size_t pending_ = 0;
};

class PtyDevice {
public:
    explicit PtyDevice(std::shared_ptr<ByteStreamModel> model);
    ~PtyDevice();
    PtyDevice(const PtyDevice &) = delete;
    PtyDevice &operator=(const PtyDevice &) = delete;

    /* False when the pty pair could not be made (the other calls then do nothing). */
    bool ok() const { return made_; }
    /* Path of the slave side, for the library's connect. */
    const std::string &path() const { return path_; }
    /* Line settings as the host left them. */
    struct termios lineSettings() const;

    /* Plays a script now, as if the device spoke on its own. */
    void play(const SerialScript &script);
    /* Waits (up to timeoutMs) until at least n bytes that the device sent
     * wait unread on the host's side of the line (e.g. after play()). */
    bool waitHostPending(size_t n, int timeoutMs) const;
    /* Lets the device go past its current hold() step. */
    void release();
    /* Waits (up to timeoutMs) until the device has nothing left to do: every
     * script it owes played (its delays served, its bytes sent) and nothing
     * the host wrote waiting unread. A test whose device answered late lets
     * the late answer reach the line before it goes on. */
    bool waitIdle(int timeoutMs) const;
    /* Waits (up to timeoutMs) until the device has vanished (a vanish() step
     * played): from then on the host's reads and writes fail. play() only
     * queues the step for the device thread. */
    bool waitGone(int timeoutMs) const;

    /* How many times the slave side was opened since the pair was made (the
     * harness's own descriptor not counted), by any process. */
    unsigned hostOpens() const;

    /* Holds the process `host` while the device works on what it wrote (see
     * above); 0 holds nothing any more. Set it before the host writes, and
     * clear it once the host has ended, before its process id can be reused. */
    void holdHost(pid_t host);

    /* Everything the host wrote so far. */
    Bytes received() const;
    /* Waits (up to timeoutMs) until the host has written at least n bytes. */
    bool waitReceived(size_t n, int timeoutMs) const;

private:
    void run();
    bool playStep(const SerialScript::Step &step);
    bool drained() const;
    /* The held host goes on (after the device played its reply). */
    void letHostGo() const;

    std::shared_ptr<ByteStreamModel> model_;
    bool made_ = false;
    int master_ = -1; /* owned by the device thread once it runs */
    int slave_ = -1;
    int wake_[2] = {-1, -1};
    int openWatch_ = -1; /* inotify descriptor watching the slave's opens */
    std::string path_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Bytes received_;
    std::deque<SerialScript> unsolicited_;
    unsigned releases_ = 0;
    mutable unsigned opens_ = 0;
    bool busy_ = false; /* the device thread has input or a script in hand */
    bool stop_ = false;
    pid_t host_ = 0; /* the held host, 0 none */
    std::thread thread_;
};

}  // namespace cosapi_sim

#endif
