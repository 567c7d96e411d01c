/*
 * The process's records of its devices: one per device identity, holding the lock over the
 * device's exchanges and what a cut command left owed on it.
 */
#include "DeviceRecord.h"

#include "CallDeadline.h"
#include "CommUtil.h"
#include "CommUtil_Mutex.h"
#include "DeviceClock.h"
#include "DeviceIo.h"

namespace {

std::mutex g_recordsMutex; /* guards g_records; only non-blocking record locks are taken with it held */
std::map<std::string, std::shared_ptr<DeviceRecord>> g_records;

}  // namespace

DeviceRecord::DeviceRecord(std::string identity, void *lock) : identity_(std::move(identity)), lock_(lock) {}

DeviceRecord::~DeviceRecord()
{
    parts_.clear();
    if (lock_ != nullptr)
        CommUtil_Mutex_Destroy(lock_);
}

bool DeviceRecord::owesNow(int64_t nowMs)
{
    int timedOut = 0;
    if (CommUtil_Inner_Mutex_LockWithin(lock_, 0, &timedOut) != COMMUTIL_RET_OK)
        return true;
    bool owes = false;
    for (const auto &entry : parts_)
        owes = owes || entry.second->owes(nowMs);
    CommUtil_Mutex_Unlock(lock_);
    return owes;
}

std::shared_ptr<DeviceRecord> DeviceRecord::of(const std::string &identity)
{
    const int64_t now = DeviceClock_NowMs();
    std::lock_guard<std::mutex> guard(g_recordsMutex);
    /* The records that no connection holds and that owe nothing go. */
    for (auto it = g_records.begin(); it != g_records.end();) {
        const bool unused = it->first != identity && it->second.use_count() == 1 && !it->second->owesNow(now);
        it = unused ? g_records.erase(it) : std::next(it);
    }
    const auto found = g_records.find(identity);
    if (found != g_records.end())
        return found->second;
    void *lock = nullptr;
    if (CommUtil_Mutex_Init(("DeviceRecord_" + identity).c_str(), &lock) != COMMUTIL_RET_OK)
        return nullptr;
    std::shared_ptr<DeviceRecord> record(new DeviceRecord(identity, lock));
    g_records.emplace(identity, record);
    return record;
}

void DeviceRecord::arrivedAt(const std::string &place, const std::string &identity)
{
    std::lock_guard<std::mutex> guard(g_recordsMutex);
    for (auto it = g_records.lower_bound(place);
         it != g_records.end() && it->first.compare(0, place.size(), place) == 0;)
        it = it->first != identity ? g_records.erase(it) : std::next(it);
}

size_t DeviceRecord::count()
{
    std::lock_guard<std::mutex> guard(g_recordsMutex);
    return g_records.size();
}

DeviceRecord::Hold::Hold(DeviceRecord &record) : record_(record), code_(CallDeadline::lockDevice(record.lock_)) {}

DeviceRecord::Hold::~Hold()
{
    if (code_ == DEVIO_RET_OK)
        CommUtil_Mutex_Unlock(record_.lock_);
}
