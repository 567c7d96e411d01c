// File primitives of the record directories: entries classified without
// following links, whole-or-nothing writes, pending markers, flushes.
#include "RecordDir.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

#include "LoggedText.h"
#include "RecordFiles.h"

namespace tsfinger {

namespace {

// Atomic so that a test can swap the primitive while other threads write; each write or flush
// loads it once and uses that copy.
std::atomic<RecordDir::WriteFunction> g_write{&::write};
std::atomic<RecordDir::FsyncFunction> g_fsync{&::fsync};

// A pending marker is this prefix followed by exactly kSuffixLength characters drawn from
// kSuffixChars.
constexpr char kPendingPrefix[] = ".pending.";
constexpr size_t kSuffixLength = 6;
constexpr char kSuffixChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// An empty name is never a number, so "" falls through to Other in classifyEntry.
bool allDigits(const char *s, size_t n)
{
    if (n == 0)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (s[i] < '0' || s[i] > '9')
            return false;
    return true;
}

// The loop stops at the terminating nul, so strchr never searches for '\0' here; any character
// outside kSuffixChars rejects the suffix.
bool isSuffix(const char *s)
{
    if (std::strlen(s) != kSuffixLength)
        return false;
    for (const char *c = s; *c; ++c)
        if (!std::strchr(kSuffixChars, *c))
            return false;
    return true;
}

std::string randomSuffix()
{
    static thread_local std::mt19937 gen{std::random_device{}()};
    // sizeof counts the string's terminating nul, so the upper bound, sizeof minus 2, is the index
    // of the last real character and the nul is never picked.
    std::uniform_int_distribution<size_t> pick(0, sizeof kSuffixChars - 2);
    std::string s;
    for (size_t i = 0; i < kSuffixLength; ++i)
        s += kSuffixChars[pick(gen)];
    return s;
}

// Goes through g_fsync, so a test can make both file and directory flushes fail.
bool flush(int fd)
{
    return g_fsync.load()(fd) == 0;
}

// Whether an entry is a regular file, links not followed.
bool isRegular(int dirFd, const char *name, struct stat &st)
{
    return fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// Checked in order: digits only, then the pending prefix, then the temporary pattern. A name like
// ".12.AbC123" (n = 10) has its second dot at index 10 - 6 - 1 = 3, digits "12" from index 1
// (length 10 - 8), and its suffix from index 4, so it is Temporary.
EntryKind classifyEntry(const char *name)
{
    if (!name)
        return EntryKind::Other;
    const size_t n = std::strlen(name);
    if (allDigits(name, n))
        return EntryKind::Record;
    if (std::strncmp(name, kPendingPrefix, sizeof kPendingPrefix - 1) == 0 &&
        isSuffix(name + sizeof kPendingPrefix - 1))
        return EntryKind::Pending;
    // ".<digits>.<suffix>": what a write leaves behind when it is interrupted.
    if (n > 2 + kSuffixLength && name[0] == '.' && name[n - kSuffixLength - 1] == '.' &&
        allDigits(name + 1, n - kSuffixLength - 2) && isSuffix(name + n - kSuffixLength))
        return EntryKind::Temporary;
    return EntryKind::Other;
}

RecordDir::~RecordDir()
{
    if (fd_ >= 0)
        close(fd_);
}

void RecordDir::setWriteFunction(WriteFunction fn)
{
    // A null function restores the system call rather than leaving a null pointer to be called.
    g_write = fn ? fn : &::write;
}

void RecordDir::setFsyncFunction(FsyncFunction fn)
{
    g_fsync = fn ? fn : &::fsync;
}

// The loop starts at 1 so a leading '/' never makes an empty prefix. Each prefix ending before a
// '/' is made when stat fails. EEXIST is accepted in case another process made it meanwhile; with
// a trailing slash the last prefix is the whole path, and the final stat then succeeds.
uint32_t RecordDir::makeDirs(const std::string &p)
{
    struct stat st;
    for (size_t i = 1; i < p.size(); ++i) {
        if (p[i] != '/')
            continue;
        const std::string prefix = p.substr(0, i);
        if (stat(prefix.c_str(), &st) != 0) {
            qDebug("mkdir %s", prefix.c_str());
            if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST)
                return COSAPI_RET_FILE_NOT_FOUND;
        }
    }
    if (stat(p.c_str(), &st) != 0 && mkdir(p.c_str(), 0755) != 0 && errno != EEXIST)
        return COSAPI_RET_FILE_NOT_FOUND;
    return COSAPI_RET_OK;
}

uint32_t RecordDir::openPath(const std::string &dir, bool followLink)
{
    if (fd_ >= 0)
        close(fd_);
    // path_ is kept only for log lines and always ends in '/', unless dir is empty.
    path_ = dir.empty() || dir.back() == '/' ? dir : dir + "/";
    fd_ = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
    return fd_ >= 0 ? COSAPI_RET_OK : COSAPI_RET_FILE_NOT_FOUND;
}

uint32_t RecordDir::openUser(const std::string &baseDir, const std::string &user, bool create)
{
    if (fd_ >= 0)
        close(fd_);
    // Reset before any early return, so a failure leaves the object closed rather than holding the
    // previous directory.
    fd_ = -1;
    path_ = baseDir + logged(user) + "/";
    if (create && makeDirs(baseDir) != COSAPI_RET_OK)
        return COSAPI_RET_FILE_NOT_FOUND;
    // The base directory is the administrator's setting and may be reached
    // through links; below it nothing is followed.
    const int base = open(baseDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (base < 0)
        return COSAPI_RET_FILE_NOT_FOUND;
    // A failing mkdirat (the directory usually exists already) is not an error here: the openat
    // below decides.
    if (create && mkdirat(base, user.c_str(), 0755) == 0)
        qDebug("mkdir %s", path_.c_str());
    fd_ = openat(base, user.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Saved before close(base), which may change errno.
    const int err = errno;
    close(base);
    if (fd_ >= 0)
        return COSAPI_RET_OK;
    if (err == ELOOP || err == ENOTDIR)
        qDebug("refusing user directory %s: not a directory (a link is never followed)", path_.c_str());
    return COSAPI_RET_FILE_NOT_FOUND;
}

uint32_t RecordDir::list(std::vector<Entry> &out) const
{
    out.clear();
    if (fd_ < 0)
        return COSAPI_RET_FILE_NOT_FOUND;
    // The walk gets a descriptor of its own: closedir closes it.
    const int walkFd = openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *d = walkFd >= 0 ? fdopendir(walkFd) : nullptr;
    if (!d) {
        if (walkFd >= 0)
            close(walkFd);
        return COSAPI_RET_FILE_NOT_FOUND;
    }
    while (struct dirent *e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        Entry entry;
        entry.name = e->d_name;
        entry.kind = classifyEntry(e->d_name);
        if (entry.kind == EntryKind::Record) {
            errno = 0;
            char *end = nullptr;
            // allDigits has already vetted the name; strtoull can still overflow, and such an
            // entry becomes Other so that it is never touched.
            const unsigned long long n = std::strtoull(e->d_name, &end, 10);
            if (errno == ERANGE || *end) {
                entry.kind = EntryKind::Other;  // a number too large to be one of ours
            } else {
                entry.number = n;
            }
        }
        if (entry.kind != EntryKind::Other) {
            struct stat st;
            // Checked through fd_ without following links; a Temporary entry only has to be a
            // regular file, while records and pending markers must also have exactly the record
            // size.
            const bool regular = isRegular(fd_, e->d_name, st);
            entry.valid = regular && (entry.kind == EntryKind::Temporary ||
                                      static_cast<uint64_t>(st.st_size) == sizeof(_ts_store_data));
            if (!entry.valid && entry.kind != EntryKind::Temporary)
                qDebug("skipping %s%s: not a regular file of %zu bytes", path_.c_str(), e->d_name,
                       sizeof(_ts_store_data));
        }
        out.push_back(std::move(entry));
    }
    closedir(d);
    return COSAPI_RET_OK;
}

uint64_t RecordDir::firstFreeNumber(const std::vector<Entry> &entries)
{
    std::vector<uint64_t> used;
    for (const Entry &e : entries)
        if (e.kind == EntryKind::Record)
            used.push_back(e.number);
    std::sort(used.begin(), used.end());
    uint64_t n = 0;
    // Only Record entries count, whether valid or not, so a digit-named file of the wrong size
    // still blocks its number. They are sorted first and passed to RecordFiles::findFreeIndex,
    // starting from 0.
    RecordFiles::findFreeIndex(0, used.data(), used.size(), &n);
    return n;
}

uint32_t RecordDir::readOpened(int fd, _ts_store_data *record, bool exact)
{
    // Zeroed first, so every failure and any short non-exact read leave no stale bytes in the
    // record.
    std::memset(record, 0, sizeof *record);
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return COSAPI_RET_FILE_NOT_FOUND;
    // A file larger than the record is always refused; a smaller one only when exact is set.
    if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > sizeof *record ||
        (exact && static_cast<uint64_t>(st.st_size) != sizeof *record))
        return COSAPI_RET_DATA_LEN_ERROR;
    uint8_t *bytes = reinterpret_cast<uint8_t *>(record);
    const size_t size = static_cast<size_t>(st.st_size);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, bytes + done, size - done);
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else if (n == 0)
            // The file became shorter: what was read stands, the rest reads as
            // zero; a record file must still be whole.
            return exact ? COSAPI_RET_DATA_LEN_ERROR : COSAPI_RET_OK;
        else
            return COSAPI_RET_UNKOWN;
    }
    return COSAPI_RET_OK;
}

uint32_t RecordDir::read(const std::string &name, _ts_store_data *record) const
{
    if (!record)
        return COSAPI_RET_ARGUMENTBAD;
    // No link is followed, and a FIFO or device cannot block the open.
    const int fd = openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        std::memset(record, 0, sizeof *record);
        return COSAPI_RET_FILE_NOT_FOUND;
    }
    const uint32_t rc = readOpened(fd, record, true);
    close(fd);
    return rc;
}

uint32_t RecordDir::writeNew(const std::string &prefix, const _ts_store_data *record, std::string &name) const
{
    int fd = -1;
    // O_EXCL makes a taken name fail with EEXIST, which alone leads to another random suffix; up
    // to 100 tries, and any other error stops at once.
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        name = prefix + randomSuffix();
        fd = openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return COSAPI_RET_FILE_NOT_FOUND;

    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(record);
    size_t done = 0;
    bool ok = true;
    const WriteFunction writeFn = g_write.load();
    while (ok && done < sizeof *record) {
        const ssize_t n = writeFn(fd, bytes + done, sizeof *record - done);
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            ok = false;  // an error, or a write that makes no progress (a full disk)
    }
    // Data is flushed before close, and a failing close also counts as failure. On any failure the
    // half-written file is removed, so no temporary file is left behind.
    ok = ok && flush(fd);
    ok = close(fd) == 0 && ok;
    if (!ok) {
        unlinkat(fd_, name.c_str(), 0);
        return COSAPI_RET_UNKOWN;
    }
    return COSAPI_RET_OK;
}

uint32_t RecordDir::write(const std::string &name, const _ts_store_data *record) const
{
    if (!record || fd_ < 0)
        return COSAPI_RET_ARGUMENTBAD;
    // The temporary name starts with '.', so no directory walk takes it for a record.
    std::string temp;
    // For a digit-named record the temporary is ".<digits>.XXXXXX", the pattern that classifyEntry
    // calls Temporary.
    uint32_t rc = writeNew("." + name + ".", record, temp);
    if (rc != COSAPI_RET_OK)
        return rc;
    // renameat replaces an existing record in one step, so readers see either the old file or the
    // whole new one.
    if (renameat(fd_, temp.c_str(), fd_, name.c_str()) != 0) {
        unlinkat(fd_, temp.c_str(), 0);
        return COSAPI_RET_UNKOWN;
    }
    // Make the rename itself durable. Once it has taken place the new record
    // is the file; undoing it could only be worse than a rename whose
    // durability is in doubt.
    if (!sync())
        qDebug("flushing %s after writing %s failed", path_.c_str(), name.c_str());
    return COSAPI_RET_OK;
}

uint32_t RecordDir::createPending(const _ts_store_data *record, std::string &name) const
{
    if (!record || fd_ < 0)
        return COSAPI_RET_ARGUMENTBAD;
    uint32_t rc = writeNew(kPendingPrefix, record, name);
    if (rc != COSAPI_RET_OK)
        return rc;
    // The marker must exist on disk before the module is touched.
    if (!sync()) {
        // A marker not known to be on disk is removed and reported as failure.
        unlinkat(fd_, name.c_str(), 0);
        return COSAPI_RET_UNKOWN;
    }
    return COSAPI_RET_OK;
}

bool RecordDir::renameNoReplace(const std::string &from, const std::string &to) const
{
    // EINVAL or ENOSYS means the file system or kernel lacks the flag; any other errno, EEXIST
    // included, is passed to the caller as it is.
    if (renameat2(fd_, from.c_str(), fd_, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the no-replace rename: the target is checked
    // first (every caller holds the service's lock on the records).
    struct stat st;
    if (fstatat(fd_, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        // Set so that toPending's loop treats a taken name like an EEXIST from the kernel and
        // tries another suffix.
        errno = EEXIST;
        return false;
    }
    return renameat(fd_, from.c_str(), fd_, to.c_str()) == 0;
}

uint32_t RecordDir::toPending(const std::string &from, std::string &name) const
{
    if (fd_ < 0)
        return COSAPI_RET_ARGUMENTBAD;
    bool renamed = false;
    for (int attempt = 0; !renamed && attempt < 100; ++attempt) {
        name = kPendingPrefix + randomSuffix();
        // A random pending name that is already taken is retried up to 100 times; any other
        // failure stops at once.
        renamed = renameNoReplace(from, name);
        if (!renamed && errno != EEXIST)
            break;
    }
    if (!renamed)
        return COSAPI_RET_UNKOWN;
    // The record file must be gone on disk before its template is.
    return sync() ? COSAPI_RET_OK : COSAPI_RET_UNKOWN;
}

uint32_t RecordDir::rename(const std::string &from, const std::string &to) const
{
    if (fd_ < 0)
        return COSAPI_RET_ARGUMENTBAD;
    if (!renameNoReplace(from, to))
        return COSAPI_RET_UNKOWN;
    if (!sync())
        qDebug("flushing %s after renaming %s to %s failed", path_.c_str(), from.c_str(), to.c_str());
    return COSAPI_RET_OK;
}

uint32_t RecordDir::remove(const std::string &name) const
{
    if (fd_ < 0)
        return COSAPI_RET_ARGUMENTBAD;
    // Flags 0, so a directory entry is never removed; unlinkat then fails and the result is an
    // error.
    return unlinkat(fd_, name.c_str(), 0) == 0 ? COSAPI_RET_OK : COSAPI_RET_UNKOWN;
}

bool RecordDir::sync() const
{
    // fsync on the directory descriptor makes the entries created, renamed or removed in it
    // durable.
    return fd_ >= 0 && flush(fd_);
}

}  // namespace tsfinger
