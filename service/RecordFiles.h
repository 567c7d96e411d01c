// Record files of enrolled fingers: one file per finger in one directory per
// user, reconciled with the module's own list of records.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "COSAPI.h"
#include "ExchangeBound.h"
#include "RecordDir.h"

namespace tsfinger {

#pragma pack(push, 1)
// Content of one record file, written raw as the whole structure.
struct _ts_store_data {
    uint8_t version[4];   // the module's COS version bytes
    uint8_t serial[32];   // the module's serial-number field
    char name[512];       // finger name, UTF-8, NUL-terminated, zero-filled
    uint8_t recordType;   // FP_RECORD_INDEX or FP_RECORD_DATA
    uint32_t dataLen;     // host byte order: 4 for an index, else the data length
    uint8_t data[30720];  // index: big-endian u32 in the first four bytes; data: the bytes
};
#pragma pack(pop)
static_assert(sizeof(_ts_store_data) == 31273, "record files are 31273 bytes");

constexpr uint64_t kMaxDeviceRecords = 255;  // records read from a module at once
constexpr uint64_t kMaxRecordFiles = 255;    // record files handled at once
constexpr size_t kMaxNameBytes = sizeof(_ts_store_data::name) - 1;

// An array of records made by the library (COSAPI_NewFPRecord) and freed
// with their buffers when it goes.
class FPRecordList {
public:
    FPRecordList() = default;
    ~FPRecordList() { reset(); }
    FPRecordList(const FPRecordList &) = delete;
    FPRecordList &operator=(const FPRecordList &) = delete;
    // n empty records, or n data records (whose buffers the library fills).
    uint32_t make(uint64_t n, bool dataRecords);
    void reset();
    _COSAPI_FPRecord *list = nullptr;
    uint64_t count = 0;
};

// A user identifier names a directory under the base directory. Refused:
// empty, ".", "..", anything holding '/' or NUL, more than 255 bytes.
bool isValidUserId(const std::string &id);
// A finger name must fit the name field with its NUL and hold no NUL.
bool isValidFingerName(const std::string &name);

// Sorting rule of file numbers and slot indexes: -1, 0 or 1.
int compare_index(uint64_t a, uint64_t b);

class RecordFiles {
public:
    // baseDir ends with '/'; userId must have passed isValidUserId. `device`
    // is the current module's information (serial number and version); it
    // is read at each use, so a reconnection that refreshes it is seen.
    RecordFiles(std::string baseDir, std::string userId, std::string fingerName, const _COSAPI_DevInfo *device);

    std::string userDir() const { return baseDir_ + userId_ + "/"; }
    const std::string &userId() const { return userId_; }

    // ---- Files --------------------------------------------------------------
    // Writes the whole record or nothing: a temporary file in the same
    // directory, flushed to disk, then renamed over the target.
    static uint32_t write_file(const char *path, const _ts_store_data *record);
    // Reads a regular file (no link followed, no blocking open) of at most
    // the record size; a short file reads as zero-filled.
    static uint32_t read_file(const char *path, _ts_store_data *record);
    static uint32_t mkdirs(const char *path);
    // Removes the record files (digit-named regular files of exactly the
    // record size) of a directory; everything else in it stays, and a link
    // at `path` is not followed.
    static uint32_t rmdir(const char *path);
    static uint32_t validateRecordFileName(const char *name);

    // Test seam: the write and flush primitives of every record write
    // (::write and ::fsync by default; null restores them).
    using WriteFunction = RecordDir::WriteFunction;
    using FsyncFunction = RecordDir::FsyncFunction;
    static void setWriteFunction(WriteFunction fn);
    static void setFsyncFunction(FsyncFunction fn);

    // ---- The user's files ---------------------------------------------------------
    // Only regular files of exactly the record size count as record files;
    // other entries with a record name are skipped and never renumbered, and
    // their names are never taken by a new file.
    uint32_t reorderFinger();
    uint32_t storeFinger(const _ts_store_data *record);
    uint32_t readFingers(_ts_store_data *records, uint64_t *count);
    uint32_t deleteFingers(const _ts_store_data *records, uint64_t count);
    // Renames the first record file of the current module named `oldName`;
    // files of other modules keep their names (0 when none is renamed).
    uint32_t renameFinger(const char *oldName, const char *newName);

    // A pending marker names a slot the service holds but has not committed
    // to a finger: made before an enrollment starts on the module, committed
    // into a record file when it is stored, or reclaimed at the next start
    // when the service never came back to it.
    uint32_t storePending(const _ts_store_data *record, std::string &marker);
    uint32_t commitPending(const std::string &marker);
    uint32_t dropPending(const std::string &marker);
    // Turns the record files byte-equal to one of `records` into pending
    // markers (their names go to `markers`), durable before it returns: the
    // files go before the module's templates do.
    uint32_t markFingers(const _ts_store_data *records, uint64_t count, std::vector<std::string> &markers);
    // After a deletion that failed on the module: a marker whose template the
    // module still holds becomes a record file again, one whose template is
    // gone goes. When the module's list cannot be read (within `deadline`)
    // the markers stay (the next start reclaims their templates).
    uint32_t restoreMarkers(void *connection, bool dataRecords, const std::vector<std::string> &markers,
                            const Deadline &deadline = Deadline());
    // Removes the user's record files and then the directory, which stays
    // (logged) while it holds anything else.
    uint32_t removeUserDir();

    // ---- Records and files --------------------------------------------------------
    uint32_t isSameDevice(const _ts_store_data *record) const;
    uint32_t isSameRecord(const _ts_store_data *record, const _COSAPI_FPRecord *fp) const;
    uint32_t fpRecord2StoreData(const _COSAPI_FPRecord *fp, _ts_store_data *out) const;

    // The user's fingers that the module still holds (optionally only those
    // named `name`): the module's records, or the record files. Files of this
    // module whose record the module no longer holds are deleted on the way.
    // The module's list is read under `deadline`.
    uint32_t getValidRecords(void *connection, bool dataRecords, _COSAPI_FPRecord *out, uint64_t *count,
                             const char *name, const Deadline &deadline = Deadline());
    uint32_t getValidStores(void *connection, bool dataRecords, _ts_store_data *out, uint64_t *count, const char *name,
                            const Deadline &deadline = Deadline());

    // ---- Helpers ------------------------------------------------------------------------
    static uint32_t findFreeIndex(uint64_t first, const _COSAPI_FPRecord *list, uint64_t count, uint64_t *out);
    static uint32_t findFreeIndex(uint64_t first, const uint64_t *list, uint64_t count, uint64_t *out);
    static uint32_t isFPRecordsIdentical(const _COSAPI_FPRecord *a, const _COSAPI_FPRecord *b);
    static uint32_t findDiff(const _COSAPI_FPRecord *a, uint64_t countA, const _COSAPI_FPRecord *b, uint64_t countB,
                             _COSAPI_FPRecord *out, uint64_t *count);
    static std::string formatFPString(const _COSAPI_FPRecord *fp);
    static void print_fp_list_ex(const _COSAPI_FPRecord *list, uint64_t count);

private:
    // userDir() as the log shows it: the user identifier is a client's string.
    std::string loggedDir() const;
    // The user's directory (made first with `create`) and its entries.
    uint32_t openDir(RecordDir &dir, std::vector<RecordDir::Entry> &entries, bool create) const;
    // Opens the user's directory and picks the name of a new record file.
    uint32_t newRecordName(RecordDir &dir, bool create, std::string &name) const;
    // Runs `act` on each valid record file byte-equal to one of `records`;
    // the first failure ends the walk.
    uint32_t forMatchingFiles(const _ts_store_data *records, uint64_t count,
                              const std::function<uint32_t(RecordDir &, const std::string &)> &act);
    // Names of the valid record files, in ascending order of their numbers.
    static std::vector<std::string> recordNames(const std::vector<RecordDir::Entry> &entries);
    template <typename Out>
    uint32_t collectValid(void *connection, bool dataRecords, Out *out, uint64_t *count, const char *name,
                          const Deadline &deadline);

    std::string baseDir_;
    std::string userId_;
    std::string fingerName_;
    const _COSAPI_DevInfo *device_;
};

}  // namespace tsfinger
