// Pause and abort protocol between the D-Bus methods and the worker thread.
#include "PauseProtocol.h"

#include <QtGlobal>

#include "CommUtil.h"

namespace tsfinger {

PauseProtocol::PauseProtocol()
{
    if (CommUtil_Mutex_Init("halcyq5_op_mutex", &op_) != COMMUTIL_RET_OK)
        op_ = nullptr;
    if (CommUtil_Mutex_Init("halcyq5_abort_mutex", &abort_) != COMMUTIL_RET_OK)
        abort_ = nullptr;
    if (CommUtil_Mutex_Init("halcyq5_getlist_mutex", &getList_) != COMMUTIL_RET_OK)
        getList_ = nullptr;
}

PauseProtocol::~PauseProtocol()
{
    for (void **m : {&op_, &abort_, &getList_}) {
        if (*m)
            CommUtil_Mutex_Destroy(*m);
        *m = nullptr;
    }
}

void PauseProtocol::lock(void *m)
{
    CommUtil_Mutex_Lock(m);
}
void PauseProtocol::unlock(void *m)
{
    CommUtil_Mutex_Unlock(m);
}

void PauseProtocol::setFlag(std::atomic<bool> &flag, bool value)
{
    // Changed under flagMutex_ so that a worker about to wait cannot miss it.
    std::lock_guard<std::mutex> guard(flagMutex_);
    flag.store(value);
    flagChanged_.notify_all();
}

void PauseProtocol::waitWhile(const std::atomic<bool> &flag)
{
    std::unique_lock<std::mutex> guard(flagMutex_);
    flagChanged_.wait(guard, [&] { return !flag.load(); });
}

void PauseProtocol::lockAll()
{
    lock(op_);
    lock(abort_);
    {
        // Said before getlist is taken, and only once no list request holds
        // it: a request that finds no worker then never waits for getlist.
        std::unique_lock<std::mutex> guard(flagMutex_);
        flagChanged_.wait(guard, [&] { return !listHeld_; });
        workerHolds_ = true;
    }
    lock(getList_);
}

void PauseProtocol::unlockAll()
{
    unlock(getList_);
    {
        std::lock_guard<std::mutex> guard(flagMutex_);
        workerHolds_ = false;
        flagChanged_.notify_all();  // a list request may take getlist now
    }
    unlock(abort_);
    unlock(op_);
}

void PauseProtocol::lendWhile(void *m, const std::atomic<bool> &flag)
{
    // Taken back however the wait ends: the worker's hold lets go of it.
    struct Lent {
        void *m;
        explicit Lent(void *mutex) : m(mutex) { unlock(m); }
        ~Lent() { lock(m); }
        Lent(const Lent &) = delete;
        Lent &operator=(const Lent &) = delete;
    } lent(m);
    waitWhile(flag);
}

void PauseProtocol::lendList()
{
    std::unique_lock<std::mutex> guard(flagMutex_);
    // A request that ran out of time has dropped under flagMutex_: then the
    // worker keeps getlist and goes on, as if it had never been asked.
    if (!getListPending_.load())
        return;
    qDebug("start waiting get list...");
    // Let go of and told under flagMutex_, so that the method, waking on
    // listLent_, finds getlist free; taken back after the request has
    // dropped, which the method does once it has let go of getlist.
    unlock(getList_);
    listLent_ = true;
    flagChanged_.notify_all();
    flagChanged_.wait(guard, [&] { return !getListPending_.load(); });
    listLent_ = false;
    guard.unlock();
    lock(getList_);
    qDebug("stop wait get list");
}

PauseProtocol::Step PauseProtocol::pausePoint(const CancelToken &token)
{
    if (abortPending_.load()) {
        qDebug("start waiting abort...");
        lendWhile(abort_, abortPending_);
        qDebug("stop wait abort");
        return Step::Cancelled;
    }
    if (getListPending_.load())
        lendList();
    if (claimPending_.load()) {
        qDebug("start waiting claim...");
        lendWhile(op_, claimPending_);
        qDebug("stop wait claim");
        return Step::Cancelled;
    }
    return token.cancelled() ? Step::Cancelled : Step::Continue;
}

void PauseProtocol::withAbortRequest(const std::function<void()> &abortCommand)
{
    const Scoped<&PauseProtocol::beginAbort, &PauseProtocol::endAbort> request(*this);
    if (abortCommand)
        abortCommand();
}

void PauseProtocol::beginAbort()
{
    setFlag(abortPending_, true);
    lock(abort_);
}

void PauseProtocol::endAbort()
{
    setFlag(abortPending_, false);
    unlock(abort_);
}

bool PauseProtocol::beginList(const Deadline &deadline)
{
    std::unique_lock<std::mutex> guard(flagMutex_);
    getListPending_.store(true);
    flagChanged_.notify_all();
    // Said once the request stands: the worker lends getlist at its next
    // pause point from here on.
    if (workerHolds_ && !listLent_)
        qDebug("waiting for the running operation to pause...");
    const auto free = [&] { return listLent_ || !workerHolds_; };
    const bool got = deadline.bounded()
                         ? flagChanged_.wait_for(guard, std::chrono::milliseconds(deadline.leftMs()), free)
                         : (flagChanged_.wait(guard, free), true);
    if (!got) {
        // Dropped under the same lock: a worker about to lend sees it down
        // and keeps getlist; nothing was lent, nothing is held.
        getListPending_.store(false);
        flagChanged_.notify_all();
        return false;
    }
    // Free of the worker: it has lent getlist, or holds nothing and, seeing
    // listHeld_, does not take getlist before endList. So this does not wait.
    listHeld_ = true;
    guard.unlock();
    lock(getList_);
    return true;
}

void PauseProtocol::endList()
{
    // getlist first: the worker that waits for the request to end takes it
    // at once.
    unlock(getList_);
    std::lock_guard<std::mutex> guard(flagMutex_);
    listHeld_ = false;
    getListPending_.store(false);
    flagChanged_.notify_all();
}

void PauseProtocol::beginClaim()
{
    setFlag(claimPending_, true);
    lock(op_);
}

void PauseProtocol::endClaim()
{
    setFlag(claimPending_, false);
    unlock(op_);
}

void PauseProtocol::lockOp()
{
    lock(op_);
}
void PauseProtocol::unlockOp()
{
    unlock(op_);
}

void PauseProtocol::waitForWorker()
{
    lock(op_);
    unlock(op_);
}

void PauseProtocol::clearRequests()
{
    setFlag(abortPending_, false);
    setFlag(getListPending_, false);
    setFlag(claimPending_, false);
}

}  // namespace tsfinger
