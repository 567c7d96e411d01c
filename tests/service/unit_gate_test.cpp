// The service's request gate without a bus: who may call which method, and
// the pause and abort protocol between the methods and a worker thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <iostream>
#include <string>
#include <thread>

#include "ClaimGate.h"
#include "PauseProtocol.h"

namespace svctest {
namespace {

using tsfinger::Caller;
using tsfinger::ClaimGate;
using tsfinger::Method;

TEST(ClaimGate, RootOnlyStatusMethodsAndTheClaimingConnection)
{
    const Caller owner{true, ":1.7", 0};
    const Caller otherRoot{true, ":1.9", 0};
    const Caller user{true, ":1.11", 1000};
    const Caller service{false, "", 0};  // the service relaying a worker's status

    struct Case {
        Method method;
        bool claimed;
        const Caller &caller;
        bool allowed;
    };
    const Case cases[] = {
        // Forged status signals: root only.
        {Method::EmitVerifyStatus, false, user, false},
        {Method::EmitEnrollStatus, false, user, false},
        {Method::EmitTouch, false, user, false},
        {Method::EmitVerifyStatus, false, otherRoot, true},
        {Method::EmitVerifyStatus, true, service, true},
        // While claimed, only the claiming connection acts on the module.
        {Method::Claim, true, otherRoot, false},
        {Method::Enroll, true, otherRoot, false},
        {Method::StopEnroll, true, otherRoot, false},
        {Method::Verify, true, otherRoot, false},
        {Method::StopVerify, true, otherRoot, false},
        {Method::DeleteFinger, true, otherRoot, false},
        {Method::DeleteAllFingers, true, otherRoot, false},
        {Method::RenameFinger, true, otherRoot, false},
        {Method::ListFingers, true, otherRoot, true},
        {Method::Enroll, true, owner, true},
        {Method::Claim, true, owner, true},
        // Unclaimed, any connection may.
        {Method::Claim, false, otherRoot, true},
        {Method::DeleteFinger, false, otherRoot, true},
    };
    for (const Case &c : cases) {
        ClaimGate gate;
        if (c.claimed)
            gate.claim(owner.connection);
        const tsfinger::Verdict v = gate.check(c.method, c.caller);
        EXPECT_EQ(v.allowed, c.allowed) << tsfinger::methodName(c.method) << " from " << c.caller.connection;
        EXPECT_EQ(v.reason.empty(), c.allowed);
    }
}

// The worker side of an operation, on its own thread: holds the module and
// runs pause points until it is told to end, counting them.
class Worker {
public:
    Worker(tsfinger::PauseProtocol &p, const tsfinger::CancelToken &token) : protocol_(p), token_(token) {}
    // Polls until cancelled, or at most maxPolls times (a bound, so that a
    // worker that misses its stop ends the test instead of hanging it).
    void start(long maxPolls = -1)
    {
        thread_ = std::thread([this, maxPolls] {
            tsfinger::PauseProtocol::WorkerHold hold(protocol_);
            holding_ = true;
            tsfinger::PauseProtocol::Step step = tsfinger::PauseProtocol::Step::Continue;
            while (maxPolls < 0 || polls_ < maxPolls) {
                inStep_ = true;
                const auto stepEnds = std::chrono::steady_clock::now() + std::chrono::microseconds(stepMicros_.load());
                while (busy_ || std::chrono::steady_clock::now() < stepEnds)
                    std::this_thread::yield();
                inStep_ = false;
                if ((step = protocol_.pausePoint(token_)) != tsfinger::PauseProtocol::Step::Continue)
                    break;
                ++polls_;
            }
            cancelled_ = step == tsfinger::PauseProtocol::Step::Cancelled;
        });
        while (!holding_)
            std::this_thread::yield();
    }
    void join()
    {
        if (thread_.joinable())
            thread_.join();
    }
    bool cancelled() const { return cancelled_; }
    long polls() const { return polls_; }
    // While busy the worker is in the middle of a long sequence of exchanges
    // (a reconnection, say) and reaches no pause point.
    void setBusy(bool busy) { busy_ = busy; }
    // How long each step between two pause points takes.
    void setStepMicros(long us) { stepMicros_ = us; }
    // Between two pause points, using the module: never while a method holds
    // a mutex the worker lends.
    bool inStep() const { return inStep_; }

private:
    tsfinger::PauseProtocol &protocol_;
    const tsfinger::CancelToken &token_;
    std::thread thread_;
    std::atomic<bool> holding_{false}, cancelled_{false}, busy_{false}, inStep_{false};
    std::atomic<long> polls_{0};
    std::atomic<long> stepMicros_{0};
};

TEST(PauseProtocol, AStopRequestEndsTheWorkerAfterTheAbortWasSent)
{
    tsfinger::PauseProtocol p;
    ASSERT_TRUE(p.valid());
    tsfinger::CancelToken token;
    Worker w(p, token);
    w.start();
    bool workerRunningDuringAbort = false;
    p.withAbortRequest([&] { workerRunningDuringAbort = !w.cancelled(); });
    p.waitForWorker();  // returns once the worker has let go of the module
    w.join();
    EXPECT_TRUE(workerRunningDuringAbort);
    EXPECT_TRUE(w.cancelled());
    EXPECT_FALSE(p.abortPending());
}

TEST(PauseProtocol, AListRequestOnlyPausesTheWorker)
{
    tsfinger::PauseProtocol p;
    tsfinger::CancelToken token;
    Worker w(p, token);
    w.start();
    // Granted at the worker's next pause point, however long that takes.
    tsfinger::PauseProtocol::ListRequest list(p, tsfinger::Deadline());
    ASSERT_TRUE(list.held());
    const long during = w.polls();
    EXPECT_FALSE(w.cancelled());
    list.release();
    // The worker goes on polling afterwards.
    while (w.polls() <= during + 2)
        std::this_thread::yield();
    EXPECT_FALSE(w.cancelled());
    token.cancel();
    w.join();
}

TEST(PauseProtocol, AClaimTakesTheModuleAndEndsTheWorker)
{
    tsfinger::PauseProtocol p;
    tsfinger::CancelToken token;
    Worker w(p, token);
    w.start();
    tsfinger::PauseProtocol::ClaimRequest claim(p);
    EXPECT_FALSE(w.cancelled());  // it waits while the claim holds op
    claim.release();
    w.join();
    EXPECT_TRUE(w.cancelled());
}

// A method that fails by an exception while it holds a request: the request
// drops and its mutex goes back, so the worker goes on (a list) or ends (a
// claim, a stop) instead of waiting for ever.
TEST(PauseProtocol, ARequestLeftByAnExceptionIsDroppedAndItsMutexFreed)
{
    struct Failed {};
    tsfinger::PauseProtocol p;
    tsfinger::CancelToken token;
    {
        Worker w(p, token);
        w.start();
        EXPECT_THROW(
            {
                tsfinger::PauseProtocol::ListRequest list(p, tsfinger::Deadline());
                throw Failed();
            },
            Failed);
        ASSERT_FALSE(p.getListPending());  // else the worker would wait for ever
        const long after = w.polls();
        while (w.polls() <= after + 2)
            std::this_thread::yield();
        EXPECT_FALSE(w.cancelled());
        token.cancel();
        w.join();
    }
    for (const bool claim : {true, false}) {
        tsfinger::CancelToken own;
        Worker w(p, own);
        w.start();
        if (claim) {
            EXPECT_THROW(
                {
                    tsfinger::PauseProtocol::ClaimRequest request(p);
                    throw Failed();
                },
                Failed);
        } else {
            EXPECT_THROW(p.withAbortRequest([] { throw Failed(); }), Failed);
        }
        ASSERT_FALSE(p.claimPending());
        ASSERT_FALSE(p.abortPending());
        w.join();
        EXPECT_TRUE(w.cancelled()) << (claim ? "claim" : "stop");
    }
}

TEST(PauseProtocol, AStopRequestedBeforeTheWorkerTookTheModuleIsNotLost)
{
    tsfinger::PauseProtocol p;
    tsfinger::CancelToken token;
    // The stop method runs in full before the worker has taken anything...
    token.cancel();
    p.withAbortRequest(nullptr);
    p.waitForWorker();
    EXPECT_FALSE(p.abortPending());
    // ...and the worker still ends at its first pause point.
    Worker w(p, token);
    w.start(1000);
    w.join();
    EXPECT_TRUE(w.cancelled());
    EXPECT_EQ(w.polls(), 0);
}

// Waits until `done` holds. Only a guard against a hang: a protocol fault
// that would keep a thread waiting for ever fails the test instead.
bool eventually(const std::function<bool()> &done)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// A list request held: the worker waits at its pause point meanwhile.
void expectPaused(const Worker &w, const std::string &when)
{
    EXPECT_FALSE(w.inStep()) << when;
    const long during = w.polls();
    for (int i = 0; i < 100; ++i)
        std::this_thread::yield();
    EXPECT_EQ(w.polls(), during) << when;
}

// The worker is in the middle of a long sequence and reaches no pause point
// before the deadline of a list request: the request ends there, not held,
// and leaves the worker as if it had never been made (no flag raised, getlist
// neither lent nor taken): it goes on, and pauses for the next request.
TEST(PauseProtocol, AListRequestEndsAtItsDeadlineAndLeavesABusyWorkerAsItWas)
{
    tsfinger::PauseProtocol p;
    tsfinger::CancelToken token;
    Worker w(p, token);
    w.setBusy(true);
    w.start();
    std::atomic<bool> ended{false};
    auto request = std::async(std::launch::async, [&] {
        tsfinger::PauseProtocol::ListRequest list(p, tsfinger::Deadline::in(50));
        ended = true;
        return list.held();
    });
    const bool endedAlone = eventually([&] { return ended.load(); });
    w.setBusy(false);  // lets a request that did not end go on, rather than hang the test
    EXPECT_TRUE(endedAlone) << "the request waited for the worker past its deadline";
    EXPECT_FALSE(request.get());
    EXPECT_FALSE(p.getListPending());

    const long after = w.polls();
    EXPECT_TRUE(eventually([&] { return w.polls() > after + 2; })) << "the worker stays paused";
    {
        tsfinger::PauseProtocol::ListRequest list(p, tsfinger::Deadline::in(60000));
        EXPECT_TRUE(list.held());
        expectPaused(w, "the request after the one that timed out");
    }
    const long resumed = w.polls();
    EXPECT_TRUE(eventually([&] { return w.polls() > resumed + 2; })) << "the worker stays paused";

    p.clearRequests();  // wakes a worker that a fault left waiting
    token.cancel();
    w.join();
    EXPECT_TRUE(w.cancelled());
    // With the worker gone, getlist is taken at once.
    tsfinger::PauseProtocol::ListRequest idle(p, tsfinger::Deadline::in(50));
    EXPECT_TRUE(idle.held());
}

// List requests whose deadlines end about when the worker comes to its
// pause point (none, 1 ms or 2 ms left, steps of up to 3 ms): each either
// holds getlist while the worker is paused, or drops, and the worker goes on
// either way.
TEST(PauseProtocol, ListRequestsRunningOutAsTheWorkerLendsLeaveItPausedOrGoingOn)
{
    tsfinger::PauseProtocol p;
    tsfinger::CancelToken token;
    Worker w(p, token);
    w.start();
    long held = 0;
    for (int round = 0; round < 300; ++round) {
        const std::string when = "round " + std::to_string(round);
        w.setStepMicros((round * 701) % 3000);
        {
            tsfinger::PauseProtocol::ListRequest list(p, tsfinger::Deadline::in(static_cast<uint64_t>(round % 3)));
            if (list.held()) {
                ++held;
                expectPaused(w, when);
            }
        }
        EXPECT_FALSE(p.getListPending()) << when;
        const long after = w.polls();
        if (!eventually([&] { return w.polls() > after; })) {
            ADD_FAILURE() << "the worker stays paused after " << when;
            break;
        }
    }
    std::cout << held << " of 300 requests held getlist\n";  // for the record, not judged
    p.clearRequests();
    token.cancel();
    w.join();
    EXPECT_TRUE(w.cancelled());
}

}  // namespace
}  // namespace svctest
