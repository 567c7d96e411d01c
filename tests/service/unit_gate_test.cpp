// The service's request gate without a bus: who may call which method, and
// the pause and abort protocol between the methods and a worker thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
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
            while ((maxPolls < 0 || polls_ < maxPolls) &&
                   (step = protocol_.pausePoint(token_)) == tsfinger::PauseProtocol::Step::Continue)
                ++polls_;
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

private:
    tsfinger::PauseProtocol &protocol_;
    const tsfinger::CancelToken &token_;
    std::thread thread_;
    std::atomic<bool> holding_{false}, cancelled_{false};
    std::atomic<long> polls_{0};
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
    tsfinger::PauseProtocol::ListRequest list(p);  // granted at the worker's next pause point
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
                tsfinger::PauseProtocol::ListRequest list(p);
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

}  // namespace
}  // namespace svctest
