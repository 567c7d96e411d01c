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
    lock(getList_);
}

void PauseProtocol::unlockAll()
{
    unlock(getList_);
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

PauseProtocol::Step PauseProtocol::pausePoint(const CancelToken &token)
{
    if (abortPending_.load()) {
        qDebug("start waiting abort...");
        lendWhile(abort_, abortPending_);
        qDebug("stop wait abort");
        return Step::Cancelled;
    }
    if (getListPending_.load()) {
        qDebug("start waiting get list...");
        lendWhile(getList_, getListPending_);
        qDebug("stop wait get list");
    }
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

void PauseProtocol::beginList()
{
    setFlag(getListPending_, true);
    lock(getList_);
}

void PauseProtocol::endList()
{
    setFlag(getListPending_, false);
    unlock(getList_);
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
