/*
 * The per-thread scope in which the rows of one enumeration share their bus
 * scans.
 */
#include "DeviceIoEnumScope.h"

namespace {

// The innermost scope open on this thread. Each thread has its own, so it needs no lock.
thread_local DeviceIoEnumScope *t_current = nullptr;

}  // namespace

// Remembers the scope that was innermost, so the destructor can restore it. This needs scopes on a
// thread to close in reverse order of opening.
DeviceIoEnumScope::DeviceIoEnumScope() : outer_(t_current)
{
    t_current = this;
}

DeviceIoEnumScope::~DeviceIoEnumScope()
{
    // Destroys the scans newest first, each through the deleter that Keep stored with it.
    for (auto slot = slots_.rbegin(); slot != slots_.rend(); ++slot)
        slot->destroy(slot->scan);
    t_current = outer_;
}

DeviceIoEnumScope *DeviceIoEnumScope::Current()
{
    return t_current;
}

void *DeviceIoEnumScope::Find(const void *kind) const
{
    for (const Slot &slot : slots_)
        if (slot.kind == kind)
            return slot.scan;
    return nullptr;
}

bool DeviceIoEnumScope::Keep(const void *kind, void *scan, void (*destroy)(void *))
{
    try {
        slots_.push_back(Slot{kind, scan, destroy});
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}
