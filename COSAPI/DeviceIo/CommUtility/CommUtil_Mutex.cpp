/*
 * Named mutexes: a process-wide table of 256 recursive mutexes found by name.
 * A lock may wait without limit (CommUtil_Mutex_Lock) or for a given time
 * (CommUtil_Inner_Mutex_LockWithin).
 *
 * The handle of a named mutex is the address of its slot. Every Init of a
 * name counts as one holder; the slot is freed only by the Destroy of the
 * last holder, and never while its mutex is locked: a last Destroy that
 * finds the mutex locked leaves the slot to be freed by the final Unlock.
 */
#include "CommUtil.h"
#include "CommUtil_Mutex.h"

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#if defined(__SANITIZE_THREAD__)
#define COMMUTIL_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define COMMUTIL_TSAN 1
#endif
#endif

namespace {

constexpr size_t kSlotCount = 256;
constexpr size_t kNameMax = 4096;

struct CommUtilMutexSlot {
    pthread_mutex_t mutex;  // first: the slot's address is the mutex's address
    pthread_mutexattr_t attributes;
    std::atomic<uint8_t> inUse;
    char name[kNameMax + 1];
    uint32_t holders;                  // Inits not yet matched by a Destroy
    std::atomic<bool> destroyPending;  // last Destroy came while the mutex was locked
    std::atomic<pthread_t> owner;      // valid while depth > 0; written by the owner only
    std::atomic<uint32_t> depth;       // recursion depth of the owner
};

CommUtilMutexSlot g_CommUtilMutex[kSlotCount];
pthread_mutex_t g_CommUtilMutexLock = PTHREAD_MUTEX_INITIALIZER;

const char kModule[] = "CommUtil_Mutex.cpp";

struct GuardLock {
    GuardLock() { pthread_mutex_lock(&g_CommUtilMutexLock); }
    ~GuardLock() { pthread_mutex_unlock(&g_CommUtilMutexLock); }
    GuardLock(const GuardLock &) = delete;
    GuardLock &operator=(const GuardLock &) = delete;
};

struct Trace {
    explicit Trace(const char *function) : function_(function)
    {
        CommUtil_Inner_EntryStub(kModule, function_, __LINE__);
    }
    ~Trace() { CommUtil_Inner_ExitStub(kModule, function_, __LINE__); }
    const char *function_;
};

/* The slot a handle names, or null when the handle is not a slot of the table. */
CommUtilMutexSlot *SlotOfHandle(void *handle)
{
    const auto addr = reinterpret_cast<uintptr_t>(handle);
    const auto first = reinterpret_cast<uintptr_t>(&g_CommUtilMutex[0]);
    if (addr < first)
        return nullptr;
    const uintptr_t offset = addr - first;
    if (offset % sizeof(CommUtilMutexSlot) != 0 || offset / sizeof(CommUtilMutexSlot) >= kSlotCount)
        return nullptr;
    return &g_CommUtilMutex[offset / sizeof(CommUtilMutexSlot)];
}

void ClearSlot(CommUtilMutexSlot &slot)
{
    slot.inUse.store(0);
    std::memset(slot.name, 0, sizeof(slot.name));
    slot.holders = 0;
    slot.destroyPending.store(false);
    slot.depth = 0;
}

/* Destroys the mutex of a slot that nobody holds and frees the slot. Guard held. */
uint32_t FreeSlot(CommUtilMutexSlot &slot)
{
    ClearSlot(slot);
    if (pthread_mutexattr_destroy(&slot.attributes) != 0)
        return COMMUTIL_RET_MUTEX_DESTROY_FAIL;
    if (pthread_mutex_destroy(&slot.mutex) != 0)
        return COMMUTIL_RET_MUTEX_DESTROY_FAIL;
    return COMMUTIL_RET_OK;
}

/*
 * True when no thread holds the slot's mutex. Guard held. A successful
 * trylock by a thread that already owns the recursive mutex also succeeds,
 * so the owner's recursion depth is checked too.
 */
bool MutexIsFree(CommUtilMutexSlot &slot)
{
    if (pthread_mutex_trylock(&slot.mutex) != 0)
        return false;
    const bool heldBySelf = slot.depth > 0;
    pthread_mutex_unlock(&slot.mutex);
    return !heldBySelf;
}

}  // namespace

extern "C" uint32_t CommUtil_Inner_FindFreeIndex(const char *name, uint64_t *index)
{
    if (name == nullptr || index == nullptr)
        return COMMUTIL_RET_ARGUMENTBAD;
    for (size_t i = 0; i < kSlotCount; ++i) {
        if (g_CommUtilMutex[i].inUse.load() == 1 && std::strcmp(g_CommUtilMutex[i].name, name) == 0) {
            *index = i;
            return COMMUTIL_RET_MUTEX_EXISTS;
        }
    }
    for (size_t i = 0; i < kSlotCount; ++i) {
        if (g_CommUtilMutex[i].inUse.load() == 0) {
            *index = i;
            return COMMUTIL_RET_OK;
        }
    }
    return COMMUTIL_RET_MUTEX_TABLE_FULL;
}

extern "C" uint32_t CommUtil_Mutex_Init(const char *name, void **handleOut)
{
    Trace trace(__func__);
    if (name == nullptr || handleOut == nullptr || strnlen(name, kNameMax + 1) > kNameMax)
        return COMMUTIL_RET_ARGUMENTBAD;

    GuardLock guard;
    uint64_t index = 0;
    uint32_t rc = CommUtil_Inner_FindFreeIndex(name, &index);
    if (rc == COMMUTIL_RET_MUTEX_EXISTS) {
        CommUtilMutexSlot &slot = g_CommUtilMutex[index];
        ++slot.holders;
        slot.destroyPending.store(false);  // a new holder takes over a slot waiting to be freed
        *handleOut = &slot;
        return COMMUTIL_RET_OK;
    }
    if (rc != COMMUTIL_RET_OK)
        return rc;

    CommUtilMutexSlot &slot = g_CommUtilMutex[index];
    std::memset(slot.name, 0, sizeof(slot.name));
    std::memcpy(slot.name, name, std::strlen(name));
    slot.holders = 1;
    slot.depth = 0;
    slot.destroyPending.store(false);

    bool attrInit = false;
    bool ok = pthread_mutexattr_init(&slot.attributes) == 0;
    attrInit = ok;
    ok = ok && pthread_mutexattr_setpshared(&slot.attributes, PTHREAD_PROCESS_SHARED) == 0;
    ok = ok && pthread_mutexattr_settype(&slot.attributes, PTHREAD_MUTEX_RECURSIVE) == 0;
    ok = ok && pthread_mutex_init(&slot.mutex, &slot.attributes) == 0;
    if (!ok) {
        if (attrInit)
            pthread_mutexattr_destroy(&slot.attributes);
        ClearSlot(slot);
        return COMMUTIL_RET_MUTEX_INIT_FAIL;
    }
    slot.inUse.store(1);
    *handleOut = &slot;
    return COMMUTIL_RET_OK;
}

extern "C" uint32_t CommUtil_Mutex_Destroy(void *handle)
{
    Trace trace(__func__);
    if (handle == nullptr)
        return COMMUTIL_RET_ARGUMENTBAD;

    GuardLock guard;
    CommUtilMutexSlot *slot = SlotOfHandle(handle);
    // A handle is its slot: a freed slot, or one whose holders have all left, is not found.
    if (slot == nullptr || slot->inUse.load() != 1 || slot->holders == 0)
        return COMMUTIL_RET_MUTEX_NOT_FOUND;
    if (--slot->holders > 0)
        return COMMUTIL_RET_OK;
    // Marked before the mutex is tried: an Unlock that lets the mutex go after
    // the try then sees the mark and frees the slot itself, so a slot whose
    // last holder has left is never kept for ever.
    slot->destroyPending.store(true);
    if (!MutexIsFree(*slot))
        return COMMUTIL_RET_OK;  // still locked: the final Unlock frees the slot
    return FreeSlot(*slot);
}

namespace {

/* The clock by which a timed lock waits: the monotonic one, which no setting
 * of the system time moves. ThreadSanitizer of this toolchain does not see
 * pthread_mutex_clocklock take a mutex (it would report the accesses the
 * mutex guards as races), so a build under it waits by the realtime clock
 * with pthread_mutex_timedlock. */
#ifdef COMMUTIL_TSAN
constexpr clockid_t kWaitClock = CLOCK_REALTIME;
#else
constexpr clockid_t kWaitClock = CLOCK_MONOTONIC;
#endif

/* The point in time waitMs from now on kWaitClock. */
timespec PointAfter(uint64_t waitMs)
{
    /* Far enough for any wait a caller can mean, and far from overflowing. */
    constexpr uint64_t kLongestMs = uint64_t(1) << 40;
    if (waitMs > kLongestMs)
        waitMs = kLongestMs;
    timespec at{};
    clock_gettime(kWaitClock, &at);
    at.tv_sec += static_cast<time_t>(waitMs / 1000);
    at.tv_nsec += static_cast<long>((waitMs % 1000) * 1000000);
    if (at.tv_nsec >= 1000000000L) {
        at.tv_sec += 1;
        at.tv_nsec -= 1000000000L;
    }
    return at;
}

/*
 * Locks a handle's mutex with `take` and counts the owner's depth. The depth
 * and the owner change only once the mutex is held, so a wait that ran out
 * leaves the bookkeeping of the thread that holds it as it was.
 */
template <class Take>
uint32_t LockSlot(void *handle, Take take, int *timedOut)
{
    if (timedOut != nullptr)
        *timedOut = 0;
    if (handle == nullptr)
        return COMMUTIL_RET_ARGUMENTBAD;
    CommUtilMutexSlot *slot = SlotOfHandle(handle);
    if (slot == nullptr || slot->inUse.load() != 1)
        return COMMUTIL_RET_MUTEX_LOCK_FAIL;
    const int r = take(&slot->mutex);
    if (r == ETIMEDOUT && timedOut != nullptr)
        *timedOut = 1;
    if (r != 0)
        return COMMUTIL_RET_MUTEX_LOCK_FAIL;
    if (slot->depth++ == 0)
        slot->owner = pthread_self();
    return COMMUTIL_RET_OK;
}

}  // namespace

extern "C" int CommUtil_Inner_Mutex_TimedLock(pthread_mutex_t *mutex, uint64_t waitMs)
{
    const timespec at = PointAfter(waitMs);
#ifdef COMMUTIL_TSAN
    return pthread_mutex_timedlock(mutex, &at);
#else
    return pthread_mutex_clocklock(mutex, kWaitClock, &at);
#endif
}

extern "C" uint32_t CommUtil_Mutex_Lock(void *handle)
{
    Trace trace(__func__);
    return LockSlot(handle, pthread_mutex_lock, nullptr);
}

extern "C" uint32_t CommUtil_Inner_Mutex_LockWithin(void *handle, uint64_t waitMs, int *timedOut)
{
    return LockSlot(
        handle, [waitMs](pthread_mutex_t *mutex) { return CommUtil_Inner_Mutex_TimedLock(mutex, waitMs); }, timedOut);
}

extern "C" uint32_t CommUtil_Mutex_Unlock(void *handle)
{
    Trace trace(__func__);
    if (handle == nullptr)
        return COMMUTIL_RET_ARGUMENTBAD;
    CommUtilMutexSlot *slot = SlotOfHandle(handle);
    if (slot == nullptr || slot->inUse.load() != 1)
        return COMMUTIL_RET_MUTEX_UNLOCK_FAIL;
    // Only the owner may unlock; the recursion depth belongs to it.
    if (slot->depth == 0 || !pthread_equal(slot->owner, pthread_self()))
        return COMMUTIL_RET_MUTEX_UNLOCK_FAIL;
    --slot->depth;
    if (pthread_mutex_unlock(&slot->mutex) != 0) {
        ++slot->depth;
        return COMMUTIL_RET_MUTEX_UNLOCK_FAIL;
    }
    if (slot->destroyPending.load()) {
        GuardLock guard;
        if (slot->destroyPending.load() && slot->holders == 0 && slot->inUse.load() == 1 && MutexIsFree(*slot))
            FreeSlot(*slot);
    }
    return COMMUTIL_RET_OK;
}
