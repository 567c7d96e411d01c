// One user's directory of record files, opened from the base directory
// without following a link, and the file primitives the record code uses in it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tsfinger {

struct _ts_store_data;

// What a directory entry is to the service, by its name.
enum class EntryKind {
    Record,     // digits only: a record file (when it is a regular file of the record size)
    Pending,    // ".pending.XXXXXX": a slot this service holds but has not committed to a finger
    Temporary,  // ".N.XXXXXX": the temporary file of an interrupted write
    Other,      // anything else; never touched
};
EntryKind classifyEntry(const char *name);

class RecordDir {
public:
    RecordDir() = default;
    ~RecordDir();
    RecordDir(const RecordDir &) = delete;
    RecordDir &operator=(const RecordDir &) = delete;

    // Opens `user` below `baseDir`; a user directory that is a symbolic link
    // (or anything but a directory) is refused and logged, never followed.
    // With `create` the base directory chain and the user directory are made
    // first. 0, or COSAPI_RET_FILE_NOT_FOUND when it is missing or refused.
    uint32_t openUser(const std::string &baseDir, const std::string &user, bool create);
    // Opens a directory by the caller's own path; without `followLink` a
    // link as its last component is refused.
    uint32_t openPath(const std::string &dir, bool followLink = true);
    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    struct Entry {
        std::string name;
        EntryKind kind = EntryKind::Other;
        uint64_t number = 0;  // of a record name
        bool valid = false;   // a regular file (of exactly the record size, for records and markers)
    };
    // Every entry but "." and "..", classified without following links.
    // Record and pending entries of the wrong kind or size are logged and
    // marked not valid.
    uint32_t list(std::vector<Entry> &out) const;
    // The smallest number that no digit-named entry uses, valid or not.
    static uint64_t firstFreeNumber(const std::vector<Entry> &entries);

    // Reads a record file, which must be a regular file of exactly the
    // record size (opened without following a link and without blocking).
    uint32_t read(const std::string &name, _ts_store_data *record) const;
    // Reads an open file into a zeroed record: exactly the record size with
    // `exact`, else at most it (a short file reads as zero-filled).
    static uint32_t readOpened(int fd, _ts_store_data *record, bool exact);
    // Writes the whole record or nothing: a temporary file in this directory,
    // flushed, renamed over `name`, then the directory flushed (a failure of
    // that last flush is logged: the rename has taken place).
    uint32_t write(const std::string &name, const _ts_store_data *record) const;
    // Creates a new pending marker holding `record`, flushed with the
    // directory before it returns; its name goes to `name`.
    uint32_t createPending(const _ts_store_data *record, std::string &name) const;
    // Renames a record file to a new pending marker, flushed with the directory.
    uint32_t toPending(const std::string &from, std::string &name) const;
    // Renames an entry to a name that must be free; the directory is flushed
    // (its failure logged).
    uint32_t rename(const std::string &from, const std::string &to) const;
    uint32_t remove(const std::string &name) const;
    // Flushes the directory itself (names created, renamed or removed).
    bool sync() const;

    // Makes every missing component of a path, mode 0755.
    static uint32_t makeDirs(const std::string &path);

    // Test seam: the write and flush primitives of the record files and of
    // the directory (::write and ::fsync by default; null restores them).
    using WriteFunction = ssize_t (*)(int fd, const void *data, size_t length);
    using FsyncFunction = int (*)(int fd);
    static void setWriteFunction(WriteFunction fn);
    static void setFsyncFunction(FsyncFunction fn);

private:
    // A new file "<prefix>XXXXXX" holding the record, written and flushed.
    uint32_t writeNew(const std::string &prefix, const _ts_store_data *record, std::string &name) const;
    // Renames without replacing; false with errno set.
    bool renameNoReplace(const std::string &from, const std::string &to) const;

    int fd_ = -1;
    std::string path_;  // for the log: a user identifier in it as logged() writes it
};

}  // namespace tsfinger
