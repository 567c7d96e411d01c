// Record files of all users together: the census of the templates they name,
// the sweep of interrupted writes and the reconciliation with the module.
#include "RecordStore.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtGlobal>

#include <cstring>
#include <memory>

#include "FingerDevice.h"
#include "LoggedText.h"
#include "ModuleCodes.h"
#include "RecordDir.h"
#include "RecordFiles.h"

namespace tsfinger {

namespace {

NamedTemplate describe(const std::string &user, const std::string &file, bool pending, const _ts_store_data &r)
{
    NamedTemplate t;
    t.user = user;
    t.file = file;
    t.pending = pending;
    t.type = r.recordType;
    const uint32_t length = r.dataLen;
    // An index record is well-formed only with exactly 4 bytes, a data record only with 1 to
    // sizeof r.data bytes, and any other record type is never well-formed.
    if (r.recordType == FP_RECORD_INDEX)
        t.wellFormed = length == 4;
    else if (r.recordType == FP_RECORD_DATA)
        t.wellFormed = length > 0 && length <= sizeof r.data;
    // Bytes are copied only for a well-formed record, so a malformed template keeps empty data.
    // That is why indexOf can rely on 4 bytes once wellFormed and the index type have been
    // checked.
    if (t.wellFormed)
        t.data.assign(r.data, r.data + length);
    return t;
}

// Two malformed templates never match, not even each other, so in reconcile every malformed file
// forms a group of its own.
bool sameTemplate(const NamedTemplate &a, const NamedTemplate &b)
{
    return a.wellFormed && b.wellFormed && a.type == b.type && a.data == b.data;
}

// The 4 bytes are read big-endian, so 00 00 01 02 gives 258. The caller must have checked
// wellFormed and FP_RECORD_INDEX first, because fewer than 4 data bytes would be read past the
// end.
uint64_t indexOf(const NamedTemplate &t)
{
    return uint64_t(t.data[0]) << 24 | uint64_t(t.data[1]) << 16 | uint64_t(t.data[2]) << 8 | t.data[3];
}

}  // namespace

RecordStore::RecordStore(std::string baseDir, const _COSAPI_DevInfo *device)
    : baseDir_(std::move(baseDir)), device_(device)
{}

// Compares the whole serial field. Without device information nothing matches, so census then
// finds no record of any module.
bool RecordStore::sameDevice(const uint8_t *serial) const
{
    return device_ && std::memcmp(serial, device_->serialNumber, sizeof device_->serialNumber) == 0;
}

// Index records are compared by number. For data records, record.value carries the address of the
// module's bytes.
bool RecordStore::names(const NamedTemplate &t, const _COSAPI_FPRecord &record)
{
    if (!t.wellFormed || t.type != record.type)
        return false;
    if (record.type == FP_RECORD_INDEX)
        return indexOf(t) == record.value;
    const void *bytes = reinterpret_cast<const void *>(static_cast<uintptr_t>(record.value));
    // The length is checked first and a null address is rejected, so memcmp never reads past
    // either buffer.
    return record.length == t.data.size() && bytes && std::memcmp(bytes, t.data.data(), t.data.size()) == 0;
}

// Fills `out` with the names of real subdirectories whose name isValidUserId accepts.
uint32_t RecordStore::users(std::vector<std::string> &out) const
{
    out.clear();
    DIR *d = opendir(baseDir_.c_str());
    if (!d)
        return errno == ENOENT ? COSAPI_RET_OK : COSAPI_RET_FILE_NOT_FOUND;  // no user has enrolled yet
    while (struct dirent *e = readdir(d)) {
        if (!isValidUserId(e->d_name))
            continue;
        struct stat st;
        // With AT_SYMLINK_NOFOLLOW a link is reported as a link rather than as its target. Entries
        // that cannot be stat'ed, or that are neither a directory nor a link, are skipped without
        // a message.
        if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            out.push_back(e->d_name);
        else if (S_ISLNK(st.st_mode))
            qDebug("skipping %s%s: a user directory is never a link", baseDir_.c_str(),
                   logged(std::string_view(e->d_name)).c_str());
    }
    closedir(d);
    return COSAPI_RET_OK;
}

uint32_t RecordStore::census(std::vector<NamedTemplate> &out) const
{
    out.clear();
    std::vector<std::string> names;
    // If the user list fails, `out` stays empty and that code is returned. A single user directory
    // that fails is skipped, and the census still returns success.
    uint32_t rc = users(names);
    if (rc != COSAPI_RET_OK)
        return rc;
    // One buffer is reused for every file read.
    std::unique_ptr<_ts_store_data> record(new _ts_store_data);
    for (const std::string &user : names) {
        RecordDir dir;
        std::vector<RecordDir::Entry> entries;
        if (dir.openUser(baseDir_, user, false) != COSAPI_RET_OK || dir.list(entries) != COSAPI_RET_OK)
            continue;  // gone meanwhile, or refused (logged)
        for (const RecordDir::Entry &e : entries) {
            // Only valid record files and pending markers count; temporaries and invalid entries
            // are skipped.
            if (!e.valid || (e.kind != EntryKind::Record && e.kind != EntryKind::Pending))
                continue;
            // Unreadable files and files whose serial belongs to another module are left out.
            if (dir.read(e.name, record.get()) != COSAPI_RET_OK || !sameDevice(record->serial))
                continue;
            out.push_back(describe(user, e.name, e.kind == EntryKind::Pending, *record));
        }
    }
    return COSAPI_RET_OK;
}

uint32_t RecordStore::namedIndexes(std::vector<uint64_t> &out) const
{
    out.clear();
    std::vector<NamedTemplate> all;
    // When census fails, `all` is empty, so `out` stays empty and the census code is returned.
    const uint32_t rc = census(all);
    for (const NamedTemplate &t : all)
        if (t.wellFormed && t.type == FP_RECORD_INDEX)
            out.push_back(indexOf(t));
    return rc;
}

// Errors are not reported. A failing user directory is skipped, and the result of each remove is
// ignored.
void RecordStore::sweepTemporaries() const
{
    std::vector<std::string> names;
    if (users(names) != COSAPI_RET_OK)
        return;
    for (const std::string &user : names) {
        RecordDir dir;
        std::vector<RecordDir::Entry> entries;
        if (dir.openUser(baseDir_, user, false) != COSAPI_RET_OK || dir.list(entries) != COSAPI_RET_OK)
            continue;
        for (const RecordDir::Entry &e : entries) {
            if (e.kind != EntryKind::Temporary || !e.valid)
                continue;
            qDebug("removing %s%s/%s: left by an interrupted write", baseDir_.c_str(), logged(user).c_str(),
                   e.name.c_str());
            dir.remove(e.name);
        }
    }
}

uint32_t RecordStore::dropOthersNaming(const _COSAPI_FPRecord &record, const std::string &keepUser,
                                       const std::string &keepFile) const
{
    std::vector<NamedTemplate> all;
    uint32_t rc = census(all);
    if (rc != COSAPI_RET_OK)
        return rc;
    // Only the file given by keepUser and keepFile survives. Each other file naming `record` is
    // removed and its directory synced.
    for (const NamedTemplate &t : all) {
        if ((t.user == keepUser && t.file == keepFile) || !names(t, record))
            continue;
        qDebug("removing %s%s/%s: it names a template the module has just made", baseDir_.c_str(),
               logged(t.user).c_str(), t.file.c_str());
        RecordDir dir;
        rc = dir.openUser(baseDir_, t.user, false);
        if (rc == COSAPI_RET_OK)
            rc = dir.remove(t.file);
        // The first failure to open or remove stops the loop, leaving the later files in place for
        // the caller to handle.
        if (rc != COSAPI_RET_OK)
            return rc;
        dir.sync();
    }
    return COSAPI_RET_OK;
}

uint32_t RecordStore::reconcile(void *connection, bool dataRecords, const Deadline &deadline) const
{
    FPRecordList module;
    // Room for kMaxDeviceRecords entries; readList lowers `n` to the number the module actually
    // listed.
    uint32_t rc = module.make(kMaxDeviceRecords, dataRecords);
    uint64_t n = kMaxDeviceRecords;
    if (rc == COSAPI_RET_OK)
        rc = FingerDevice::readList(connection, module.list, &n, deadline);
    std::vector<NamedTemplate> all;
    if (rc == COSAPI_RET_OK)
        rc = census(all);
    if (rc != COSAPI_RET_OK) {
        qDebug("reconciling the record files failed, iRtn = 0x%x %s", rc, codeName(rc));
        return rc;
    }
    // Clamped so the scans below never index past the list that was made.
    n = std::min(n, kMaxDeviceRecords);

    // Only the first failure is kept. Later ones are logged and the work goes on.
    uint32_t first = COSAPI_RET_OK;
    auto note = [&first](uint32_t r) {
        if (first == COSAPI_RET_OK)
            first = r;
    };
    // The directory is synced only after a successful remove, so the removal is on disk before the
    // next step.
    auto removeEntry = [&](const NamedTemplate &t, const char *why) {
        qDebug("removing %s%s/%s: %s", baseDir_.c_str(), logged(t.user).c_str(), t.file.c_str(), why);
        RecordDir dir;
        uint32_t r = dir.openUser(baseDir_, t.user, false);
        if (r == COSAPI_RET_OK)
            r = dir.remove(t.file);
        if (r == COSAPI_RET_OK)
            dir.sync();
        note(r);
        return r;
    };

    // Whether the module still takes deletions: not after one it did not
    // answer in time, nor once the time left does not cover one.
    bool deleting = true;
    // Marks files already placed in a group, so each file is handled once. Grouping compares every
    // pair of files.
    std::vector<bool> done(all.size(), false);
    for (size_t i = 0; i < all.size(); ++i) {
        if (done[i])
            continue;
        // The group is file i plus every later unhandled file naming the same template. For
        // example, a.rec and b.rec both naming slot 7 form one group of two.
        std::vector<size_t> group{i};
        for (size_t j = i + 1; j < all.size(); ++j)
            if (!done[j] && sameTemplate(all[i], all[j]))
                group.push_back(j);
        for (size_t k : group)
            done[k] = true;

        // All members of a group are sameTemplate, so looking up the first is enough. The first
        // matching module record is taken.
        const _COSAPI_FPRecord *onModule = nullptr;
        for (uint64_t j = 0; j < n && !onModule; ++j)
            if (names(all[i], module.list[j]))
                onModule = &module.list[j];

        if (!onModule) {
            // Nothing on the module to keep or reclaim: the files are stale.
            for (size_t k : group)
                removeEntry(all[k], all[k].pending ? "a pending slot the module does not hold"
                                                   : "its template is not on the module");
            continue;
        }
        // A lone committed file whose template the module holds is kept untouched.
        if (group.size() == 1 && !all[i].pending)
            continue;  // one record file, one template: a finger

        // A pending slot, or a template named twice: the files become pending
        // markers first, then the template goes, then the markers. Once the
        // module takes no more deletions the files still become markers, so
        // that neither of two files naming one template counts as a finger,
        // and the markers stay for the next time.
        std::vector<std::pair<std::string, std::string>> markers;  // user, marker
        bool marked = true;
        // Pending files are already markers and keep their name. Committed files are renamed by
        // toPending, which returns the marker's name.
        for (size_t k : group) {
            const NamedTemplate &t = all[k];
            if (t.pending) {
                markers.emplace_back(t.user, t.file);
                continue;
            }
            RecordDir dir;
            std::string marker;
            uint32_t r = dir.openUser(baseDir_, t.user, false);
            if (r == COSAPI_RET_OK)
                r = dir.toPending(t.file, marker);
            // Marking stops at the first failure and this group's template is not deleted, so no
            // committed file is left naming a deleted template. The group is retried at the next
            // reconciliation.
            if (r != COSAPI_RET_OK) {
                note(r);
                marked = false;
                break;
            }
            markers.emplace_back(t.user, marker);
        }
        // When deletions have stopped, the renaming above still happens; the markers then wait for
        // a later run.
        if (!marked || !deleting)
            continue;
        qDebug("%s: deleting slot %s from the module",
               group.size() > 1 ? "a template named by more than one record file" : "a pending slot never committed",
               RecordFiles::formatFPString(onModule).c_str());
        // Deletes just the one module record the group names.
        const uint32_t r = FingerDevice::deleteRecords(connection, onModule, 1, deadline);
        if (r != COSAPI_RET_OK) {
            qDebug("deleting the template failed, iRtn = 0x%x %s; the markers stay for the next start", r, codeName(r));
            note(r);
            // A module that did not answer a deletion in time would keep every
            // later one waiting as long, and a deadline that leaves no time
            // for one ends them all.
            if (r == COSAPI_RET_DEV_TIMEOUT) {
                qDebug("no more deletions in time: the remaining pending slots stay for the next time");
                deleting = false;
            }
            continue;
        }
        // Markers go only after the template is gone. In the example, a.rec and b.rec became
        // markers, slot 7 was deleted, and then both markers are removed.
        for (const auto &m : markers) {
            NamedTemplate t;
            t.user = m.first;
            t.file = m.second;
            removeEntry(t, "its template was deleted");
        }
    }
    // Success, or the first failure met anywhere in the pass.
    return first;
}

}  // namespace tsfinger
