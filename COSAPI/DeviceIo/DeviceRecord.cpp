/*
 * The process's records of its devices: one per device identity, holding the lock over the
 * device's exchanges and what a cut command left owed on it.
 */
#include "DeviceRecord.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <map>
#include <mutex>
#include <new>

#include "CallDeadline.h"
#include "DeviceClock.h"
#include "DeviceIo.h"

namespace {

std::mutex g_recordsMutex; /* guards g_records; only non-blocking record locks are taken with it held */
std::map<std::string, std::shared_ptr<DeviceRecord>> g_records;

}  // namespace

DeviceRecord::DeviceRecord(std::string identity) : identity_(std::move(identity)) {}

DeviceRecord::~DeviceRecord() = default;

// Hands out process-wide indexes counting up from 0, one per call. Relaxed order is enough because
// only the values need to be distinct.
size_t DeviceRecord::newPartSlot()
{
    static std::atomic<size_t> s_next{0};
    return s_next.fetch_add(1, std::memory_order_relaxed);
}

// Indexes from kKeptParts on live in furtherParts_, which grows on demand. Index kKeptParts + 2
// makes it at least three long and returns its third slot.
std::unique_ptr<DeviceRecord::Part> &DeviceRecord::furtherSlot(size_t index)
{
    if (furtherParts_.size() <= index - kKeptParts)
        furtherParts_.resize(index - kKeptParts + 1);
    return furtherParts_[index - kKeptParts];
}

// A record whose lock is busy counts as owing, so a record in an exchange is not dropped. Only
// try_lock is used because the caller holds g_recordsMutex.
bool DeviceRecord::owesNow(int64_t nowMs)
{
    if (!lock_.try_lock())
        return true;
    auto owing = [nowMs](const std::unique_ptr<Part> &part) { return part && part->owes(nowMs); };
    const bool owes = std::any_of(std::begin(parts_), std::end(parts_), owing) ||
                      std::any_of(furtherParts_.begin(), furtherParts_.end(), owing) || operation.owes(nowMs);
    lock_.unlock();
    return owes;
}

std::shared_ptr<DeviceRecord> DeviceRecord::of(const std::string &identity)
{
    const int64_t now = DeviceClock_NowMs();
    std::lock_guard<std::mutex> guard(g_recordsMutex);
    /* The records that no connection holds and that owe nothing go. */
    for (auto it = g_records.begin(); it != g_records.end();) {
        // A use_count of 1 means only the map holds the record. The record asked for is kept even
        // when unused, so that it can be returned below.
        const bool unused = it->first != identity && it->second.use_count() == 1 && !it->second->owesNow(now);
        it = unused ? g_records.erase(it) : std::next(it);
    }
    const auto found = g_records.find(identity);
    if (found != g_records.end())
        return found->second;
    std::shared_ptr<DeviceRecord> record(new (std::nothrow) DeviceRecord(identity));
    // If allocation fails, the result is null and the map is not changed.
    if (!record)
        return nullptr;
    g_records.emplace(identity, record);
    return record;
}

// Drops every record whose identity starts with `place`, except the one for `identity`. Holders of
// a dropped record keep it alive, but of() no longer finds it and makes a new one.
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

static_assert(DEVIO_RET_OK == 0, "a Hold's code is 0 while it is held");

int32_t DeviceRecord::Hold::waitForLock(BoundedRecursiveMutex &lock)
{
    return CallDeadline::lockDevice(lock);
}

// The delegated constructor waits for the lock. If it got the lock, admit decides, and a refusal
// releases the lock so that a refused Hold does not keep it.
DeviceRecord::Hold::Hold(DeviceRecord &record, const void *connection) : Hold(record)
{
    if (code_ != DEVIO_RET_OK)
        return;
    code_ = record.operation.admit(connection);
    if (code_ != DEVIO_RET_OK)
        record.lock_.unlock();
}
