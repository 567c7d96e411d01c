/*
 * The bounded wait of BoundedRecursiveMutex.
 */
#include "BoundedRecursiveMutex.h"

#include "CommUtil_Mutex.h"

bool BoundedRecursiveMutex::lockWithin(uint64_t waitMs)
{
    if (try_lock())
        return true;
    // A zero wait stays one try. After a timed take, the calling thread becomes owner at depth
    // one.
    if (waitMs == 0 || CommUtil_Inner_Mutex_TimedLock(&mutex_, waitMs) != 0)
        return false;
    own(std::this_thread::get_id());
    return true;
}
