/*
 * The table of live connections behind the handles that COSAPI_Connect hands
 * out, and the lock that makes every flat operation on one connection run alone.
 *
 * A handle is an opaque number, never an address, and is never given out
 * twice: a handle that was closed or never issued finds no entry and gives
 * COSAPI_RET_ARGUMENTBAD without any memory behind it being touched. An entry
 * is shared by the table and by every call that found it, so a call that is
 * waiting for the connection's lock while the connection is closed still holds
 * valid memory and then finds the connection gone.
 */
#ifndef COSAPI_COSHANDLETABLE_H
#define COSAPI_COSHANDLETABLE_H

#include <stdint.h>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <new>

#include "BoundedRecursiveMutex.h"
#include "COSAPI.h"
#include "CallDeadline.h"

class COSInstance;
class DeviceRecord;

/* One open connection; the handle table owns it. */
typedef struct _COSAPIContext {
    void *devHandle;       /* transport device handle, passed first to every API operation */
    COSInstance *instance; /* the connection's objects, owned by the context */
    _COSAPI_COSTYPE cosType;
    /* The record of the device behind devHandle, found when the connection
       was opened (DeviceIo_Inner_RecordOf); null on a transport that keeps
       none and on a connection made without a transport. */
    DeviceRecord *record = nullptr;
} _COSAPIContext;

extern "C" {
/* Releases the context's COSInstance, then the context (may be null); 0. */
uint32_t COSAPI_Inner_FreeContext(_COSAPIContext *context);
}

class COSHandleTable {
public:
    /* One connection of the table. */
    struct Entry {
        /* Serialises the flat operations of this connection: held for the
           whole of one operation, so the API objects and the one sender of
           the connection are used by one thread at a time. Recursive: an
           operation that calls another flat function on the same handle (and
           a progress callback that does) runs nested on the same thread;
           a firmware update, though, never runs inside another one
           (FirmwareLoad).
           Held while the connection's objects call into the transport, which
           takes its per-device mutex inside it; never taken with a transport
           mutex held. Under the calling thread's call bound it is waited for
           no longer than the bound has left (takeLock), in a wait that
           ThreadSanitizer sees take the lock. */
        BoundedRecursiveMutex lock;
        /* The connection; null once closed. Guarded by lock. */
        _COSAPIContext *context = nullptr;
        /* Operations of this connection running on the thread that holds
           lock (more than one when nested). Guarded by lock. */
        unsigned depth = 0;
        /* A COSAPI_DisConnect of this connection is under way: calls that
           start now answer COSAPI_RET_ARGUMENTBAD at once instead of waiting
           for lock. Cleared again when that disconnect gives up under its
           call bound and leaves the connection open. */
        std::atomic<bool> closing{false};
    };

    /* Puts a context into the table, which owns it from then on, and stores
       its new handle. COSAPI_RET_ARGUMENTBAD for a null argument,
       COSAPI_RET_HOST_MEMORY when the entry cannot be made (the context is
       then still the caller's). */
    static uint32_t open(_COSAPIContext *context, void **handle) noexcept;

    /* Runs fn(context) with the connection's lock held and returns its code.
       COSAPI_RET_ARGUMENTBAD for a null, unknown or closed handle, and at once
       for one whose disconnect is under way (fn is not run). An exception
       from fn becomes a code. Under the calling thread's
       call bound, COSAPI_RET_DEV_TIMEOUT when the lock is not had before the
       bound has passed (fn is not run). */
    template <class Fn>
    static uint32_t call(void *handle, Fn &&fn) noexcept
    {
        std::shared_ptr<Entry> entry = find(handle);
        if (!entry || entry->closing.load())
            return COSAPI_RET_ARGUMENTBAD;
        try {
            std::unique_lock<BoundedRecursiveMutex> guard(entry->lock, std::defer_lock);
            if (!takeLock(guard))
                return COSAPI_RET_DEV_TIMEOUT;
            /* Closed while this call waited for the lock. */
            if (entry->context == nullptr)
                return COSAPI_RET_ARGUMENTBAD;
            Depth depth(entry->depth);
            return fn(entry->context);
        } catch (...) {
            return exceptionCode();
        }
    }

    /* Ends a handle. From the moment it starts, calls that start on the
       handle answer COSAPI_RET_ARGUMENTBAD at once (call), and so does a
       second close; a call that runs on another thread is waited for; then
       the handle leaves the table, release(context) runs with the lock held
       and its code is returned, and the context is freed whatever that code.
       COSAPI_RET_ARGUMENTBAD for a null, unknown or already closed handle;
       COSAPI_RET_DEV_BUSY, with the handle left open, when called from
       inside an operation on the same handle (a progress callback): the
       running operation still uses the connection. Under the calling
       thread's call bound the running call is waited for no longer than the
       bound has left: COSAPI_RET_DEV_TIMEOUT when it does not end in time,
       and the handle is left open and usable as before the close started. */
    template <class Release>
    static uint32_t close(void *handle, Release &&release) noexcept
    {
        std::shared_ptr<Entry> entry = find(handle);
        if (!entry)
            return COSAPI_RET_ARGUMENTBAD;
        try {
            std::unique_lock<BoundedRecursiveMutex> guard(entry->lock, std::try_to_lock);
            /* Only this thread can hold the lock when the try succeeds: a
               depth above zero is an operation of this very thread. */
            if (guard.owns_lock() && entry->depth > 0)
                return COSAPI_RET_DEV_BUSY;
            /* One of several closes of the same handle wins here. */
            bool open = false;
            if (!entry->closing.compare_exchange_strong(open, true))
                return COSAPI_RET_ARGUMENTBAD;
            if (!guard.owns_lock() && CallDeadline::active() && !takeLock(guard)) {
                entry->closing.store(false);
                return COSAPI_RET_DEV_TIMEOUT;
            }
            if (!erase(handle, entry))
                return COSAPI_RET_ARGUMENTBAD;
            if (!guard.owns_lock())
                guard.lock();
            _COSAPIContext *context = entry->context;
            entry->context = nullptr;
            uint32_t rc;
            try {
                rc = release(context);
            } catch (...) {
                rc = exceptionCode();
            }
            freeContext(context);
            return rc;
        } catch (...) {
            return exceptionCode();
        }
    }

    /* The context behind a handle, or null; no lock is taken, so only for
       a caller that knows no other thread closes the handle meanwhile (test
       rigs that look at a connection's objects). */
    static _COSAPIContext *peek(void *handle) noexcept;

    /* Number of open handles. */
    static size_t size() noexcept;

    /* Result of a flat function whose code threw: never let an exception
       cross the flat interface. Call only inside a catch block. */
    static uint32_t exceptionCode() noexcept
    {
        try {
            throw;
        } catch (const std::bad_alloc &) {
            return COSAPI_RET_HOST_MEMORY;
        } catch (...) {
            return COSAPI_RET_UNKOWN;
        }
    }

private:
    /* Takes an entry's lock: without a call bound whenever it is free, under
       one no later than the bound (one try once it has passed). */
    static bool takeLock(std::unique_lock<BoundedRecursiveMutex> &guard)
    {
        if (!CallDeadline::active()) {
            guard.lock();
            return true;
        }
        return guard.try_lock_for(std::chrono::milliseconds(CallDeadline::leftMs()));
    }

    class Depth {
    public:
        explicit Depth(unsigned &depth) : depth_(depth) { ++depth_; }
        ~Depth() { --depth_; }
        Depth(const Depth &) = delete;
        Depth &operator=(const Depth &) = delete;

    private:
        unsigned &depth_;
    };

    static std::shared_ptr<Entry> find(void *handle) noexcept;
    /* Removes the handle if it still maps to entry; false when it does not. */
    static bool erase(void *handle, const std::shared_ptr<Entry> &entry) noexcept;
    static void freeContext(_COSAPIContext *context) noexcept;
};

#endif
