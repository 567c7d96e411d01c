// The protocol between the D-Bus methods and the worker thread that holds
// the module: three named mutexes, three request flags, and the worker's
// pause point between two polls of the device.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "ExchangeBound.h"

namespace tsfinger {

// A worker's own stop request. Set by a stop method, by a claim and when the
// claiming client leaves; never cleared, so a request made before the worker
// has even taken the module is seen when it does.
class CancelToken {
public:
    void cancel() { cancelled_.store(true); }
    bool cancelled() const { return cancelled_.load(); }

private:
    std::atomic<bool> cancelled_{false};
};

class PauseProtocol {
public:
    // Creates the named mutexes "halcyq5_op_mutex", "halcyq5_abort_mutex"
    // and "halcyq5_getlist_mutex".
    PauseProtocol();
    ~PauseProtocol();
    PauseProtocol(const PauseProtocol &) = delete;
    PauseProtocol &operator=(const PauseProtocol &) = delete;
    bool valid() const { return op_ && abort_ && getList_; }

    // Holds one begin/end pair of the protocol for a scope: begun when it is
    // made (or at take(), when made with std::defer_lock), ended when it goes
    // or at release(), whichever comes first, so that no return or exception
    // leaves a mutex held or a request raised.
    template <void (PauseProtocol::*Begin)(), void (PauseProtocol::*End)()>
    class Scoped {
    public:
        explicit Scoped(PauseProtocol &protocol) : protocol_(protocol) { take(); }
        Scoped(PauseProtocol &protocol, std::defer_lock_t) : protocol_(protocol) {}
        ~Scoped() { release(); }
        Scoped(const Scoped &) = delete;
        Scoped &operator=(const Scoped &) = delete;

        void take()
        {
            if (held_)
                return;
            (protocol_.*Begin)();
            held_ = true;
        }
        void release()
        {
            if (!held_)
                return;
            held_ = false;
            (protocol_.*End)();
        }
        bool held() const { return held_; }

    private:
        PauseProtocol &protocol_;
        bool held_ = false;
    };

private:
    // The begin/end pairs, used only through the guards below.
    // op, abort and getlist, taken in this order for a whole operation and
    // let go of in the reverse order.
    void lockAll();
    void unlockAll();
    // Raises the list request and takes getlist once no worker holds it or
    // the worker has lent it, until `deadline` at most. Out of time, the
    // request drops again and nothing is taken: false. endList drops both.
    bool beginList(const Deadline &deadline);
    void endList();
    // Raises the claim request and takes op; endClaim drops both.
    void beginClaim();
    void endClaim();
    // Raises the abort request and takes abort; endAbort drops both.
    void beginAbort();
    void endAbort();
    // op, without any request.
    void lockOp();
    void unlockOp();

public:
    // ---- Worker side ----------------------------------------------------------
    // The module, held by a worker for a whole operation (op, abort, getlist).
    using WorkerHold = Scoped<&PauseProtocol::lockAll, &PauseProtocol::unlockAll>;
    enum class Step { Continue, Cancelled };
    // Between two polls: lends the mutex a method asked for and waits until
    // the method is done. An abort or claim request, or the worker's own
    // token, ends the operation as cancelled; a list request only pauses it.
    Step pausePoint(const CancelToken &token);

    // ---- Method side ----------------------------------------------------------
    // The stop methods: raise the abort request, take the abort mutex (a
    // running worker lends it at its next poll), run `abortCommand` with it
    // held, drop the request.
    void withAbortRequest(const std::function<void()> &abortCommand);
    // The list methods (ListFingers, Enroll's check of the finger names): the
    // list request raised and getlist held, from when it is made to when it
    // goes or release() is called. A running worker lends getlist at its next
    // pause point; one that does not reach it before `deadline` leaves the
    // request not held(), and the worker goes on as if it had never been made.
    class ListRequest {
    public:
        ListRequest(PauseProtocol &protocol, const Deadline &deadline)
            : protocol_(protocol), held_(protocol.beginList(deadline))
        {}
        ~ListRequest() { release(); }
        ListRequest(const ListRequest &) = delete;
        ListRequest &operator=(const ListRequest &) = delete;

        void release()
        {
            if (!held_)
                return;
            held_ = false;
            protocol_.endList();
        }
        bool held() const { return held_; }

    private:
        PauseProtocol &protocol_;
        bool held_;
    };
    // The claim method: the claim request raised and op held.
    using ClaimRequest = Scoped<&PauseProtocol::beginClaim, &PauseProtocol::endClaim>;
    // Methods that change records: op held, without any request.
    using OpHold = Scoped<&PauseProtocol::lockOp, &PauseProtocol::unlockOp>;
    // Takes op and lets go of it at once: waits until a running worker has
    // ended its operation.
    void waitForWorker();

    // A request that ends the running operation is pending: a stop, a claim,
    // or the worker's own token. A worker checks it between the steps of a
    // longer sequence, so that the request does not wait for all of them.
    bool stopRequested(const CancelToken &token) const
    {
        return abortPending_.load() || claimPending_.load() || token.cancelled();
    }

    bool abortPending() const { return abortPending_.load(); }
    bool getListPending() const { return getListPending_.load(); }
    bool claimPending() const { return claimPending_.load(); }
    void clearRequests();

private:
    void setFlag(std::atomic<bool> &flag, bool value);
    void waitWhile(const std::atomic<bool> &flag);
    // Lends `m` to the method that asked for it while `flag` stands, and
    // takes it back.
    void lendWhile(void *m, const std::atomic<bool> &flag);
    // The same for getlist, told to the method that waits for it; nothing is
    // lent when the request has dropped (ran out of time) meanwhile.
    void lendList();
    static void lock(void *m);
    static void unlock(void *m);

    void *op_ = nullptr;
    void *abort_ = nullptr;
    void *getList_ = nullptr;
    std::atomic<bool> abortPending_{false};
    std::atomic<bool> getListPending_{false};
    std::atomic<bool> claimPending_{false};
    // Guards the changes of the request flags, workerHolds_, listLent_ and
    // listHeld_. No named mutex is taken while it is held (a worker may take
    // it while it holds them).
    std::mutex flagMutex_;
    // Wakes a worker that waits for a request flag to drop, and a list
    // request that waits for getlist.
    std::condition_variable flagChanged_;
    // A worker holds getlist, or is about to take it (op and abort taken):
    // a list request then waits for it to be lent.
    bool workerHolds_ = false;
    // The worker has let go of getlist for the list request and waits.
    bool listLent_ = false;
    // A list request holds getlist (or is about to take it): a worker that
    // begins meanwhile waits for it to end before it takes getlist.
    bool listHeld_ = false;
};

}  // namespace tsfinger
