/*
 * The table of live connections: handle numbers, lookup and removal. The
 * per-connection lock and the calls through it are in the header.
 */
#include "flat/COSHandleTable.h"

#include <shared_mutex>
#include <unordered_map>

#include "flat/COSFactory.h"

namespace {

struct Table {
    /* Guards entries and next; held only to look up, add or remove an
       entry, never while an operation runs, so connections stay parallel. */
    std::shared_mutex lock;
    std::unordered_map<uintptr_t, std::shared_ptr<COSHandleTable::Entry>> entries;
    /* The next handle number: counts up from 1 and is never reused, so a
       stale handle cannot reach a later connection. */
    uintptr_t next = 1;
};

/* Built on first use and never destroyed: a handle may still be used or
   closed while the library's static objects are being torn down. */
Table &table()
{
    static Table *instance = new Table();
    return *instance;
}

uintptr_t key(void *handle)
{
    return reinterpret_cast<uintptr_t>(handle);
}

}  // namespace

uint32_t COSHandleTable::open(_COSAPIContext *context, void **handle) noexcept
{
    if (context == nullptr || handle == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    try {
        auto entry = std::make_shared<Entry>();
        entry->context = context;
        Table &t = table();
        std::unique_lock<std::shared_mutex> guard(t.lock);
        const uintptr_t number = t.next++;
        t.entries.emplace(number, std::move(entry));
        *handle = reinterpret_cast<void *>(number);
        return COSAPI_RET_OK;
    } catch (...) {
        return exceptionCode();
    }
}

std::shared_ptr<COSHandleTable::Entry> COSHandleTable::find(void *handle) noexcept
{
    if (handle == nullptr)
        return nullptr;
    Table &t = table();
    std::shared_lock<std::shared_mutex> guard(t.lock);
    auto it = t.entries.find(key(handle));
    return it == t.entries.end() ? nullptr : it->second;
}

bool COSHandleTable::erase(void *handle, const std::shared_ptr<Entry> &entry) noexcept
{
    Table &t = table();
    std::unique_lock<std::shared_mutex> guard(t.lock);
    auto it = t.entries.find(key(handle));
    if (it == t.entries.end() || it->second != entry)
        return false;
    t.entries.erase(it);
    return true;
}

void COSHandleTable::freeContext(_COSAPIContext *context) noexcept
{
    COSAPI_Inner_FreeContext(context);
}

extern "C" uint32_t COSAPI_Inner_FreeContext(_COSAPIContext *context)
{
    if (context == nullptr)
        return COSAPI_RET_OK;
    COSFactory::releaseCOSInstance(context->instance);
    context->instance = nullptr;
    delete context;
    return COSAPI_RET_OK;
}

_COSAPIContext *COSHandleTable::peek(void *handle) noexcept
{
    std::shared_ptr<Entry> entry = find(handle);
    return entry ? entry->context : nullptr;
}

size_t COSHandleTable::size() noexcept
{
    Table &t = table();
    std::shared_lock<std::shared_mutex> guard(t.lock);
    return t.entries.size();
}
