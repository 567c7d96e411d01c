/*
 * The scans that the rows of one enumeration share: while a scope is open on
 * a thread, a transport that scans a bus keeps its first scan in the scope
 * and serves every further row of the same enumeration from it.
 */
#ifndef COSAPI_DEVICEIOENUMSCOPE_H
#define COSAPI_DEVICEIOENUMSCOPE_H

#include <memory>
#include <new>
#include <vector>

/*
 * The enumeration dispatcher opens one scope around its walk over the rows.
 * Outside a scope (a row's enumerator called on its own) Shared() answers
 * null and the transport scans for that one call. A scope belongs to the
 * thread that opened it, so its scans need no lock; a scope opened inside
 * another one on the same thread starts with no scans and hands the outer
 * one back when it closes.
 */
class DeviceIoEnumScope {
public:
    DeviceIoEnumScope();
    ~DeviceIoEnumScope();
    DeviceIoEnumScope(const DeviceIoEnumScope &) = delete;
    DeviceIoEnumScope &operator=(const DeviceIoEnumScope &) = delete;

    /*
     * The scan of type Scan of the scope open on this thread, made by Scan's
     * default constructor on first use and kept until the scope closes; null
     * when no scope is open (or the scan could not be allocated).
     */
    template <class Scan>
    static Scan *Shared()
    {
        static const char kind = 0; /* one address per scan type */
        DeviceIoEnumScope *scope = Current();
        if (scope == nullptr)
            return nullptr;
        if (void *kept = scope->Find(&kind))
            return static_cast<Scan *>(kept);
        Scan *scan = new (std::nothrow) Scan();
        if (scan == nullptr)
            return nullptr;
        if (!scope->Keep(&kind, scan, [](void *p) { delete static_cast<Scan *>(p); })) {
            delete scan;
            return nullptr;
        }
        return scan;
    }

private:
    struct Slot {
        const void *kind;
        void *scan;
        void (*destroy)(void *);
    };
    static DeviceIoEnumScope *Current();
    void *Find(const void *kind) const;
    bool Keep(const void *kind, void *scan, void (*destroy)(void *));

    std::vector<Slot> slots_;
    DeviceIoEnumScope *outer_;
};

#endif
