// Record files of enrolled fingers: format, directory rules, crash-safe
// writes and the reconciliation of the files with the module's records.
#include "RecordFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

#include "FingerDevice.h"
#include "LoggedText.h"

namespace tsfinger {

namespace {

// Key that findFreeIndex uses on a module list: a record's slot index is its value field.
uint64_t recordIndex(const _COSAPI_FPRecord &r)
{
    return r.value;
}

// Bounded by the field size, so a name field that holds no NUL still yields at most sizeof name
// bytes instead of running past the field.
std::string nameOf(const _ts_store_data &file)
{
    return std::string(file.name, strnlen(file.name, sizeof file.name));
}

// collectValid picks this overload when it returns module records: the matched record is copied
// with COSAPI_CopyFPRecord, and the library's code comes back through rc.
void copyOut(_COSAPI_FPRecord *out, const _COSAPI_FPRecord &device, const _ts_store_data &, uint32_t &rc)
{
    rc = COSAPI_CopyFPRecord(out, &device);
}

// Used when collectValid returns files: the whole file structure is copied and rc is always OK,
// because the module's record only served to choose the file.
void copyOut(_ts_store_data *out, const _COSAPI_FPRecord &, const _ts_store_data &file, uint32_t &rc)
{
    std::memcpy(out, &file, sizeof file);
    rc = COSAPI_RET_OK;
}

}  // namespace

// Any earlier list is freed first, so make can be called again on the same object. On failure list
// stays null and count zero, so reset and the destructor free nothing.
uint32_t FPRecordList::make(uint64_t n, bool dataRecords)
{
    reset();
    const uint32_t rc = COSAPI_NewFPRecord(n, &list);
    if (rc != COSAPI_RET_OK) {
        list = nullptr;
        return rc;
    }
    count = n;
    for (uint64_t i = 0; dataRecords && i < n; ++i)
        list[i].type = FP_RECORD_DATA;
    return rc;
}

// count is still set when the delete call runs, since the call takes it. Clearing both afterwards
// turns a second reset, or the destructor after reset, into a no-op.
void FPRecordList::reset()
{
    if (list)
        COSAPI_DeleteFPRecord(list, count);
    list = nullptr;
    count = 0;
}

bool isValidUserId(const std::string &id)
{
    // The identifier becomes one path component under baseDir_. "." or ".." would name the base or
    // its parent, and '/' would reach deeper. 255 is the usual NAME_MAX of one Linux name.
    return !id.empty() && id != "." && id != ".." && id.size() <= 255 && id.find('/') == std::string::npos &&
           id.find('\0') == std::string::npos;
}

bool isValidFingerName(const std::string &name)
{
    // kMaxNameBytes leaves room for the terminating NUL: a 511-byte name passes and a 512-byte one
    // fails. An empty name passes.
    return name.size() <= kMaxNameBytes && name.find('\0') == std::string::npos;
}

int compare_index(uint64_t a, uint64_t b)
{
    // An explicit three-way test, because a - b on uint64_t would wrap instead of going negative.
    return a < b ? -1 : (a > b ? 1 : 0);
}

// device_ is kept as a pointer, not as a copy, and may be null. In that case isSameDevice and
// fpRecord2StoreData return COSAPI_RET_ARGUMENTBAD.
RecordFiles::RecordFiles(std::string baseDir, std::string userId, std::string fingerName, const _COSAPI_DevInfo *device)
    : baseDir_(std::move(baseDir)), userId_(std::move(userId)), fingerName_(std::move(fingerName)), device_(device)
{}

void RecordFiles::setWriteFunction(WriteFunction fn)
{
    // Forwards to RecordDir, which does the writing; RecordFiles keeps no hook of its own.
    RecordDir::setWriteFunction(fn);
}

void RecordFiles::setFsyncFunction(FsyncFunction fn)
{
    RecordDir::setFsyncFunction(fn);
}

// ---------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------

uint32_t RecordFiles::write_file(const char *path, const _ts_store_data *record)
{
    if (!path || !record)
        return COSAPI_RET_ARGUMENTBAD;
    const std::string target = path;
    // The path is split at its last '/': "a/b/7" gives directory "a/b/" and name "7", a bare "7"
    // gives "./" and "7", and "a/" leaves an empty name, which is refused.
    const size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string("./") : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    RecordDir d;
    if (base.empty() || d.openPath(dir) != COSAPI_RET_OK)
        return COSAPI_RET_FILE_NOT_FOUND;
    // The directory handle does the write, so the temporary file and the rename stay inside the
    // directory that was opened.
    return d.write(base, record);
}

uint32_t RecordFiles::read_file(const char *path, _ts_store_data *record)
{
    if (!path || !record)
        return COSAPI_RET_ARGUMENTBAD;
    // Zeroed before the open, so a failed read or a short file leaves zeros in the caller's record
    // and never stale bytes.
    std::memset(record, 0, sizeof *record);
    // No link is followed, and a FIFO or device cannot block the open.
    const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return COSAPI_RET_FILE_NOT_FOUND;
    const uint32_t rc = RecordDir::readOpened(fd, record, false);
    // The descriptor is closed whatever readOpened returned.
    close(fd);
    return rc;
}

uint32_t RecordFiles::mkdirs(const char *path)
{
    if (!path)
        return COSAPI_RET_ARGUMENTBAD;
    return RecordDir::makeDirs(path);
}

namespace {

// Removes the record files of a directory: exactly the entries that count
// as records (digit-named regular files of the record size). Anything else
// under a record name is skipped everywhere, and so it is left here too.
uint32_t removeRecordEntries(const RecordDir &dir)
{
    // The listing is taken once, so the removals below do not disturb the walk.
    std::vector<RecordDir::Entry> entries;
    uint32_t rc = dir.list(entries);
    if (rc != COSAPI_RET_OK)
        return rc;
    for (const RecordDir::Entry &e : entries) {
        if (e.kind != EntryKind::Record || !e.valid)
            continue;
        // The first failed removal ends the walk and leaves the later record files in place. The
        // caller sees COSAPI_RET_UNKOWN whatever code RecordDir gave.
        if (dir.remove(e.name) != COSAPI_RET_OK)
            return COSAPI_RET_UNKOWN;
    }
    return COSAPI_RET_OK;
}

}  // namespace

uint32_t RecordFiles::rmdir(const char *path)
{
    if (!path)
        return COSAPI_RET_ARGUMENTBAD;
    std::string dir = path;
    // Trailing slashes are stripped, so "d///" opens as "d". At least one character is kept, so
    // "/" stays "/".
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    RecordDir d;
    if (d.openPath(dir, false) != COSAPI_RET_OK)
        return COSAPI_RET_FILE_NOT_FOUND;
    return removeRecordEntries(d);
}

uint32_t RecordFiles::validateRecordFileName(const char *name)
{
    if (!name)
        return COSAPI_RET_ARGUMENTBAD;
    // Only non-empty runs of ASCII digits pass: "007" is accepted, while "" and "7a" give
    // COSAPI_RET_IN_DATA_INVALID.
    if (!*name)
        return COSAPI_RET_IN_DATA_INVALID;
    for (const char *c = name; *c; ++c)
        if (*c < '0' || *c > '9')
            return COSAPI_RET_IN_DATA_INVALID;
    return COSAPI_RET_OK;
}

// ---------------------------------------------------------------------------
// The user's files
// ---------------------------------------------------------------------------

std::string RecordFiles::loggedDir() const
{
    // Used only in log lines, where the identifier goes through logged().
    return baseDir_ + logged(userId_) + "/";
}

uint32_t RecordFiles::openDir(RecordDir &dir, std::vector<RecordDir::Entry> &entries, bool create) const
{
    // The listing is taken only after the directory opened; on failure entries is left as it was.
    uint32_t rc = dir.openUser(baseDir_, userId_, create);
    if (rc == COSAPI_RET_OK)
        rc = dir.list(entries);
    return rc;
}

std::vector<std::string> RecordFiles::recordNames(const std::vector<RecordDir::Entry> &entries)
{
    // Pointers avoid copying the entries. Sorting by number rather than by name puts "10" after
    // "9".
    std::vector<const RecordDir::Entry *> records;
    for (const RecordDir::Entry &e : entries)
        if (e.kind == EntryKind::Record && e.valid)
            records.push_back(&e);
    std::sort(records.begin(), records.end(), [](const RecordDir::Entry *a, const RecordDir::Entry *b) {
        return compare_index(a->number, b->number) < 0;
    });
    std::vector<std::string> names;
    for (const RecordDir::Entry *e : records)
        names.push_back(e->name);
    return names;
}

uint32_t RecordFiles::reorderFinger()
{
    RecordDir dir;
    std::vector<RecordDir::Entry> entries;
    // Opened without create: a user with no directory has nothing to reorder, and the open error
    // is returned.
    uint32_t rc = openDir(dir, entries, false);
    if (rc != COSAPI_RET_OK)
        return rc;
    // Numbers held by entries that are not record files stay theirs: the
    // record files take the free numbers in order around them.
    std::vector<uint64_t> held, numbers;
    for (const RecordDir::Entry &e : entries) {
        if (e.kind != EntryKind::Record)
            continue;
        (e.valid ? numbers : held).push_back(e.number);
    }
    // firstFree expects an ascending list, so held must be sorted before the search.
    std::sort(held.begin(), held.end());
    std::sort(numbers.begin(), numbers.end(), [](uint64_t a, uint64_t b) { return compare_index(a, b) < 0; });
    uint64_t next = 0;
    for (uint64_t number : numbers) {
        // Example: valid files 1, 4 and 6 with a held entry at 0. File 1 stays, because the first
        // free number from 0 is 1. Then 4 is renamed to 2 and 6 to 3.
        rc = findFreeIndex(next, held.data(), held.size(), &next);
        if (rc != COSAPI_RET_OK)
            return rc;
        // The numbers are sorted and distinct, so the target is free.
        if (number != next) {
            const std::string from = std::to_string(number), to = std::to_string(next);
            qDebug("rename file: %s%s to %s%s", loggedDir().c_str(), from.c_str(), loggedDir().c_str(), to.c_str());
            if (dir.rename(from, to) != COSAPI_RET_OK)
                return COSAPI_RET_UNKOWN;
        }
        // The next search starts above the number just given out.
        ++next;
    }
    return COSAPI_RET_OK;
}

uint32_t RecordFiles::newRecordName(RecordDir &dir, bool create, std::string &name) const
{
    std::vector<RecordDir::Entry> entries;
    const uint32_t rc = openDir(dir, entries, create);
    if (rc != COSAPI_RET_OK)
        return rc;
    // The listing is taken fresh at each call, so a file written since the last call is seen
    // before its number could be given out again.
    name = std::to_string(RecordDir::firstFreeNumber(entries));
    qDebug("store record in file: %s%s", loggedDir().c_str(), name.c_str());
    return COSAPI_RET_OK;
}

uint32_t RecordFiles::storeFinger(const _ts_store_data *record)
{
    if (!record)
        return COSAPI_RET_ARGUMENTBAD;
    RecordDir dir;
    std::string name;
    // Created if missing, because a user's first finger may have no directory yet.
    const uint32_t rc = newRecordName(dir, true, name);
    return rc == COSAPI_RET_OK ? dir.write(name, record) : rc;
}

uint32_t RecordFiles::readFingers(_ts_store_data *records, uint64_t *count)
{
    if (!count)
        return COSAPI_RET_ARGUMENTBAD;
    RecordDir dir;
    std::vector<RecordDir::Entry> entries;
    uint32_t rc = openDir(dir, entries, false);
    if (rc != COSAPI_RET_OK)
        return rc;
    const std::vector<std::string> names = recordNames(entries);
    // Two-call pattern: a null buffer asks only for the count. A buffer too small gets the needed
    // count and COSAPI_RET_BUFFER_TOO_SMALL; for example, three files with *count 2 give 3.
    if (!records) {
        *count = names.size();
        return COSAPI_RET_OK;
    }
    if (*count < names.size()) {
        *count = names.size();
        return COSAPI_RET_BUFFER_TOO_SMALL;
    }
    for (size_t i = 0; i < names.size(); ++i) {
        // Filled in file-number order. A failed read returns at once and leaves the earlier slots
        // filled.
        rc = dir.read(names[i], &records[i]);
        if (rc != COSAPI_RET_OK)
            return rc;
    }
    return COSAPI_RET_OK;
}

uint32_t RecordFiles::forMatchingFiles(const _ts_store_data *records, uint64_t count,
                                       const std::function<uint32_t(RecordDir &, const std::string &)> &act)
{
    // A null list is allowed only with count 0; every file is then read but none matches.
    if (!records && count)
        return COSAPI_RET_ARGUMENTBAD;
    RecordDir dir;
    std::vector<RecordDir::Entry> entries;
    uint32_t rc = openDir(dir, entries, false);
    if (rc != COSAPI_RET_OK)
        return rc;
    // On the heap because one record is 31273 bytes.
    std::unique_ptr<_ts_store_data> file(new _ts_store_data);
    for (const std::string &name : recordNames(entries)) {
        rc = dir.read(name, file.get());
        if (rc != COSAPI_RET_OK)
            return rc;
        for (uint64_t i = 0; i < count; ++i) {
            // The whole packed structure is compared, including the zero-filled tails of name and
            // data, so a file matches only an exact copy.
            if (std::memcmp(file.get(), &records[i], sizeof *file) != 0)
                continue;
            rc = act(dir, name);
            if (rc != COSAPI_RET_OK)
                return rc;
            // At most one action per file, even when several of the given records equal it.
            break;
        }
    }
    return COSAPI_RET_OK;
}

uint32_t RecordFiles::deleteFingers(const _ts_store_data *records, uint64_t count)
{
    return forMatchingFiles(records, count, [this](RecordDir &dir, const std::string &name) {
        qDebug("deleting %s%s", loggedDir().c_str(), name.c_str());
        // Any removal error is reported as COSAPI_RET_UNKOWN.
        return dir.remove(name) == COSAPI_RET_OK ? COSAPI_RET_OK : COSAPI_RET_UNKOWN;
    });
}

uint32_t RecordFiles::renameFinger(const char *oldName, const char *newName)
{
    if (!oldName || !newName || !*oldName || !*newName)
        return COSAPI_RET_ARGUMENTBAD;
    // Checked before the directory is touched: a name of 512 bytes or more gives
    // COSAPI_RET_DATA_LEN_ERROR.
    if (std::strlen(newName) > kMaxNameBytes)
        return COSAPI_RET_DATA_LEN_ERROR;
    RecordDir dir;
    std::vector<RecordDir::Entry> entries;
    uint32_t rc = openDir(dir, entries, false);
    if (rc != COSAPI_RET_OK)
        return rc;
    std::unique_ptr<_ts_store_data> file(new _ts_store_data);
    for (const std::string &name : recordNames(entries)) {
        rc = dir.read(name, file.get());
        if (rc != COSAPI_RET_OK)
            return rc;
        // Only a finger of this module: the name of another module's file
        // is no name of this module's fingers, whose names the caller
        // checked the new name against.
        if (nameOf(*file) != oldName || isSameDevice(file.get()) != COSAPI_RET_OK)
            continue;
        qDebug("rename %s to %s", logged(std::string_view(oldName)).c_str(), logged(std::string_view(newName)).c_str());
        // The whole field is cleared, so no byte of a longer old name survives after the new name
        // and its NUL.
        std::memset(file->name, 0, sizeof file->name);
        std::memcpy(file->name, newName, std::strlen(newName));
        // Only the first matching file, in number order, is rewritten, and the function returns.
        // With no match the result is COSAPI_RET_OK.
        return dir.write(name, file.get());
    }
    return COSAPI_RET_OK;
}

uint32_t RecordFiles::storePending(const _ts_store_data *record, std::string &marker)
{
    if (!record)
        return COSAPI_RET_ARGUMENTBAD;
    RecordDir dir;
    uint32_t rc = dir.openUser(baseDir_, userId_, true);
    if (rc == COSAPI_RET_OK)
        rc = dir.createPending(record, marker);
    if (rc == COSAPI_RET_OK)
        qDebug("pending record in file: %s%s", loggedDir().c_str(), marker.c_str());
    return rc;
}

uint32_t RecordFiles::commitPending(const std::string &marker)
{
    RecordDir dir;
    std::string name;
    // Without create: the marker already lives in the directory. The marker takes the lowest free
    // record number at commit time, not at the time it was made.
    const uint32_t rc = newRecordName(dir, false, name);
    return rc == COSAPI_RET_OK ? dir.rename(marker, name) : rc;
}

uint32_t RecordFiles::dropPending(const std::string &marker)
{
    RecordDir dir;
    const uint32_t rc = dir.openUser(baseDir_, userId_, false);
    return rc == COSAPI_RET_OK ? dir.remove(marker) : rc;
}

uint32_t RecordFiles::markFingers(const _ts_store_data *records, uint64_t count, std::vector<std::string> &markers)
{
    // Cleared first, so after a failure markers holds exactly the markers made before it, ready
    // for restoreMarkers.
    markers.clear();
    // With nothing to mark, the directory is not even opened.
    if (count == 0)
        return COSAPI_RET_OK;
    return forMatchingFiles(records, count, [&](RecordDir &dir, const std::string &name) {
        std::string marker;
        const uint32_t rc = dir.toPending(name, marker);
        if (rc == COSAPI_RET_OK) {
            qDebug("deleting %s%s (pending as %s)", loggedDir().c_str(), name.c_str(), marker.c_str());
            // A name is recorded only after toPending succeeded, so every entry in markers names a
            // file that exists.
            markers.push_back(marker);
        }
        return rc;
    });
}

uint32_t RecordFiles::restoreMarkers(void *connection, bool dataRecords, const std::vector<std::string> &markers,
                                     const Deadline &deadline)
{
    FPRecordList device;
    // The module's list is read once, before any marker is touched. If the read fails, every
    // marker stays as it was.
    uint32_t rc = device.make(kMaxDeviceRecords, dataRecords);
    uint64_t n = kMaxDeviceRecords;
    if (rc == COSAPI_RET_OK)
        rc = FingerDevice::readList(connection, device.list, &n, deadline);
    if (rc != COSAPI_RET_OK)
        return rc;
    // n is clamped to the list's capacity, in case the module reports more records than the buffer
    // holds.
    n = std::min(n, kMaxDeviceRecords);
    std::unique_ptr<_ts_store_data> file(new _ts_store_data);
    for (const std::string &marker : markers) {
        RecordDir dir;
        rc = dir.openUser(baseDir_, userId_, false);
        if (rc == COSAPI_RET_OK)
            rc = dir.read(marker, file.get());
        // The first failure returns; earlier markers are already settled and later ones stay
        // markers.
        if (rc != COSAPI_RET_OK)
            return rc;
        bool held = false;
        for (uint64_t j = 0; j < n && !held; ++j)
            held = isSameRecord(file.get(), &device.list[j]) == COSAPI_RET_OK;
        std::string name;
        if (held) {
            // A fresh name is chosen at each commit, so two restored markers never get the same
            // number.
            rc = newRecordName(dir, false, name);
            if (rc == COSAPI_RET_OK)
                rc = dir.rename(marker, name);
        } else {
            rc = dir.remove(marker);
        }
        if (rc != COSAPI_RET_OK)
            return rc;
    }
    return COSAPI_RET_OK;
}

uint32_t RecordFiles::removeUserDir()
{
    RecordDir dir;
    uint32_t rc = dir.openUser(baseDir_, userId_, false);
    // Record files go first, so that a directory holding only records can then be removed.
    if (rc == COSAPI_RET_OK)
        rc = removeRecordEntries(dir);
    if (rc != COSAPI_RET_OK)
        return rc;
    const int base = open(baseDir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (base < 0)
        return COSAPI_RET_FILE_NOT_FOUND;
    const bool removed = unlinkat(base, userId_.c_str(), AT_REMOVEDIR) == 0;
    // errno is saved before close, which may overwrite it.
    const int err = errno;
    close(base);
    if (removed)
        return COSAPI_RET_OK;
    // POSIX lets rmdir report a non-empty directory with either code, so both are accepted.
    if (err == ENOTEMPTY || err == EEXIST) {
        // Entries that are not record files are not the service's to remove.
        qDebug("keeping %s: it holds entries that are not record files", loggedDir().c_str());
        return COSAPI_RET_OK;
    }
    return COSAPI_RET_UNKOWN;
}

// ---------------------------------------------------------------------------
// Records and files
// ---------------------------------------------------------------------------

uint32_t RecordFiles::isSameDevice(const _ts_store_data *record) const
{
    if (!record || !device_)
        return COSAPI_RET_ARGUMENTBAD;
    // All 32 serial bytes are compared; the version bytes are not.
    return std::memcmp(record->serial, device_->serialNumber, sizeof record->serial) == 0 ? COSAPI_RET_OK
                                                                                          : COSAPI_RET_IN_DATA_INVALID;
}

uint32_t RecordFiles::isSameRecord(const _ts_store_data *record, const _COSAPI_FPRecord *fp) const
{
    if (!record || !fp)
        return COSAPI_RET_ARGUMENTBAD;
    const uint32_t rc = isSameDevice(record);
    if (rc != COSAPI_RET_OK)
        return rc;
    if (record->recordType != fp->type)
        return COSAPI_RET_IN_DATA_INVALID;
    if (fp->type == FP_RECORD_INDEX) {
        // The index is rebuilt big-endian from the first four data bytes: 00 00 01 02 gives 258.
        const uint64_t index = uint64_t(record->data[0]) << 24 | uint64_t(record->data[1]) << 16 |
                               uint64_t(record->data[2]) << 8 | record->data[3];
        return record->dataLen == 4 && index == fp->value ? COSAPI_RET_OK : COSAPI_RET_IN_DATA_INVALID;
    }
    if (fp->type == FP_RECORD_DATA) {
        // The length is bounded by the data field, so memcmp reads inside both buffers. For a data
        // record, value holds the address of the module's bytes.
        if (record->dataLen != fp->length || fp->length > sizeof record->data)
            return COSAPI_RET_IN_DATA_INVALID;
        const void *bytes = reinterpret_cast<const void *>(static_cast<uintptr_t>(fp->value));
        // An empty data record matches without dereferencing its address.
        return fp->length == 0 || (bytes && std::memcmp(record->data, bytes, fp->length) == 0)
                   ? COSAPI_RET_OK
                   : COSAPI_RET_IN_DATA_INVALID;
    }
    return COSAPI_RET_IN_DATA_INVALID;
}

uint32_t RecordFiles::fpRecord2StoreData(const _COSAPI_FPRecord *fp, _ts_store_data *out) const
{
    if (!fp || !out || !device_)
        return COSAPI_RET_ARGUMENTBAD;
    // Checked before the memset, so out is untouched on a length error.
    if (fp->type == FP_RECORD_DATA && fp->length > sizeof out->data)
        return COSAPI_RET_DATA_LEN_ERROR;
    std::memset(out, 0, sizeof *out);
    std::memcpy(out->version, device_->cosVersion, sizeof out->version);
    std::memcpy(out->serial, device_->serialNumber, sizeof out->serial);
    // The name is cut to 511 bytes, and the earlier memset supplies its NUL.
    std::memcpy(out->name, fingerName_.data(), std::min(fingerName_.size(), kMaxNameBytes));
    out->recordType = static_cast<uint8_t>(fp->type);
    if (fp->type == FP_RECORD_DATA) {
        out->dataLen = static_cast<uint32_t>(fp->length);
        if (fp->length)
            std::memcpy(out->data, reinterpret_cast<const void *>(static_cast<uintptr_t>(fp->value)), fp->length);
        return COSAPI_RET_OK;
    }
    if (fp->type == FP_RECORD_INDEX) {
        out->dataLen = 4;
        // The index is cut to 32 bits and stored big-endian: 258 becomes 00 00 01 02, the inverse
        // of isSameRecord.
        const uint32_t index = static_cast<uint32_t>(fp->value);
        out->data[0] = static_cast<uint8_t>(index >> 24);
        out->data[1] = static_cast<uint8_t>(index >> 16);
        out->data[2] = static_cast<uint8_t>(index >> 8);
        out->data[3] = static_cast<uint8_t>(index);
        return COSAPI_RET_OK;
    }
    // An unknown type leaves out zeroed apart from version, serial, name and type.
    return COSAPI_RET_NOT_SUPPORTED;
}

template <typename Out>
uint32_t RecordFiles::collectValid(void *connection, bool dataRecords, Out *out, uint64_t *count, const char *name,
                                   const Deadline &deadline)
{
    if (!count)
        return COSAPI_RET_ARGUMENTBAD;
    FPRecordList device;
    uint32_t rc = device.make(kMaxDeviceRecords, dataRecords);
    if (rc != COSAPI_RET_OK)
        return rc;
    uint64_t n = kMaxDeviceRecords;
    // Order: read the module's list, read all files, count the matches while deleting stale files,
    // then copy. Deletion happens even on a count-only call.
    rc = FingerDevice::readList(connection, device.list, &n, deadline);
    if (rc != COSAPI_RET_OK)
        return rc;
    // The list is clamped as in restoreMarkers.
    n = std::min(n, kMaxDeviceRecords);

    uint64_t m = 0;
    // The first call only counts; the files are then read into a buffer of exactly that size.
    rc = readFingers(nullptr, &m);
    if (rc != COSAPI_RET_OK)
        return rc;
    std::vector<_ts_store_data> files(m);
    if (m) {
        rc = readFingers(files.data(), &m);
        if (rc != COSAPI_RET_OK)
            return rc;
    }

    // A null name keeps every file.
    auto wanted = [&](const _ts_store_data &f) { return !name || nameOf(f) == name; };
    auto match = [&](const _ts_store_data &f) -> const _COSAPI_FPRecord * {
        for (uint64_t j = 0; j < n; ++j)
            if (isSameRecord(&f, &device.list[j]) == COSAPI_RET_OK)
                return &device.list[j];
        return nullptr;
    };

    uint64_t valid = 0;
    for (const _ts_store_data &f : files) {
        if (!wanted(f))
            continue;
        if (match(f)) {
            ++valid;
        } else if (isSameDevice(&f) == COSAPI_RET_OK) {
            qDebug("delete records that not exists in device");
            rc = deleteFingers(&f, 1);
            if (rc != COSAPI_RET_OK)
                return rc;
        }
    }
    // A null output asks only for the count of matched files.
    if (!out) {
        *count = valid;
        return COSAPI_RET_OK;
    }
    if (*count < valid) {
        *count = valid;
        return COSAPI_RET_BUFFER_TOO_SMALL;
    }
    uint64_t entries = 0;
    for (const _ts_store_data &f : files) {
        if (!wanted(f))
            continue;
        const _COSAPI_FPRecord *record = match(f);
        if (!record)
            continue;
        // Several files may match the same module record, so the module output can repeat a
        // record.
        copyOut(&out[entries], *record, f, rc);
        if (rc != COSAPI_RET_OK)
            return rc;
        ++entries;
    }
    *count = entries;
    return COSAPI_RET_OK;
}

uint32_t RecordFiles::getValidRecords(void *connection, bool dataRecords, _COSAPI_FPRecord *out, uint64_t *count,
                                      const char *name, const Deadline &deadline)
{
    return collectValid(connection, dataRecords, out, count, name, deadline);
}

uint32_t RecordFiles::getValidStores(void *connection, bool dataRecords, _ts_store_data *out, uint64_t *count,
                                     const char *name, const Deadline &deadline)
{
    return collectValid(connection, dataRecords, out, count, name, deadline);
}

// ---------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------

namespace {

template <typename T, typename Key>
uint32_t firstFree(uint64_t first, const T *list, uint64_t count, uint64_t *out, Key key)
{
    // list must be ascending by key. Example: first 2 with keys 0, 2, 3, 5: 0 is skipped, 2 and 3
    // match in turn, 5 differs from 4, so the result is 4. An empty list returns first.
    if (!out || (!list && count))
        return COSAPI_RET_ARGUMENTBAD;
    uint64_t i = 0;
    while (i < count && key(list[i]) < first)
        ++i;
    uint64_t candidate = first;
    while (i < count && key(list[i]) == candidate) {
        ++candidate;
        ++i;
    }
    *out = candidate;
    return COSAPI_RET_OK;
}

}  // namespace

uint32_t RecordFiles::findFreeIndex(uint64_t first, const _COSAPI_FPRecord *list, uint64_t count, uint64_t *out)
{
    // The module list must be ascending by slot value for the search to be right.
    return firstFree(first, list, count, out, recordIndex);
}

uint32_t RecordFiles::findFreeIndex(uint64_t first, const uint64_t *list, uint64_t count, uint64_t *out)
{
    return firstFree(first, list, count, out, [](uint64_t v) { return v; });
}

uint32_t RecordFiles::isFPRecordsIdentical(const _COSAPI_FPRecord *a, const _COSAPI_FPRecord *b)
{
    // Different types give COSAPI_RET_ARGUMENTBAD rather than a mismatch code; callers that test
    // for COSAPI_RET_OK simply see no match.
    if (!a || !b || a->type != b->type)
        return COSAPI_RET_ARGUMENTBAD;
    if (a->type == FP_RECORD_INDEX)
        return a->value == b->value ? COSAPI_RET_OK : COSAPI_RET_IN_DATA_INVALID;
    if (a->type == FP_RECORD_DATA) {
        if (a->length != b->length)
            return COSAPI_RET_IN_DATA_INVALID;
        if (a->length == 0)
            return COSAPI_RET_OK;
        const void *pa = reinterpret_cast<const void *>(static_cast<uintptr_t>(a->value));
        const void *pb = reinterpret_cast<const void *>(static_cast<uintptr_t>(b->value));
        if (!pa || !pb)
            return COSAPI_RET_ARGUMENTBAD;
        // Data records are equal when their lengths and the bytes at their addresses are equal;
        // null addresses are refused unless the length is 0.
        return std::memcmp(pa, pb, a->length) == 0 ? COSAPI_RET_OK : COSAPI_RET_IN_DATA_INVALID;
    }
    return COSAPI_RET_ARGUMENTBAD;
}

uint32_t RecordFiles::findDiff(const _COSAPI_FPRecord *a, uint64_t countA, const _COSAPI_FPRecord *b, uint64_t countB,
                               _COSAPI_FPRecord *out, uint64_t *count)
{
    // a must be non-null even when countA is 0. Each record of a is tested against all of b.
    if (!a || !count || (!b && countB))
        return COSAPI_RET_ARGUMENTBAD;
    const uint64_t capacity = *count;
    uint64_t found = 0;
    bool overflow = false;
    for (uint64_t i = 0; i < countA; ++i) {
        bool inB = false;
        for (uint64_t j = 0; j < countB && !inB; ++j)
            inB = isFPRecordsIdentical(&a[i], &b[j]) == COSAPI_RET_OK;
        if (inB)
            continue;
        if (out && found < capacity) {
            const uint32_t rc = COSAPI_CopyFPRecord(&out[found], &a[i]);
            if (rc != COSAPI_RET_OK)
                return rc;
        } else {
            // Counting goes on past the capacity, so *count reports the full number. Example:
            // capacity 1 with three differences copies the first, sets 3 and gives
            // COSAPI_RET_BUFFER_TOO_SMALL. A null out only counts.
            overflow = true;
        }
        ++found;
    }
    *count = found;
    return overflow && out ? COSAPI_RET_BUFFER_TOO_SMALL : COSAPI_RET_OK;
}

std::string RecordFiles::formatFPString(const _COSAPI_FPRecord *fp)
{
    if (!fp)
        return std::string();
    // An index is printed in decimal. A data record is printed as lowercase hex, two characters
    // per byte: 0x3c gives "3c". A null buffer gives "".
    if (fp->type == FP_RECORD_INDEX)
        return std::to_string(fp->value);
    if (fp->type != FP_RECORD_DATA)
        return std::string();
    static const char digits[] = "0123456789abcdef";
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(fp->value));
    std::string s;
    for (uint64_t i = 0; bytes && i < fp->length; ++i) {
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    return s;
}

void RecordFiles::print_fp_list_ex(const _COSAPI_FPRecord *list, uint64_t count)
{
    // A null list prints nothing.
    for (uint64_t i = 0; list && i < count; ++i)
        qDebug("Finger %zd: %s", static_cast<ssize_t>(i), formatFPString(&list[i]).c_str());
}

}  // namespace tsfinger
