// The console's own files and directories: every one of them is opened here,
// relative to an opened parent, without following links and without blocking.
#include "ConsoleFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ConsoleIo.h"

namespace {

// A descriptor closed on every way out.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(-1); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;

    int get() const { return fd_; }
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd)
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// After an open of `name` in `parent` failed: names `shown` on the console
// when a link or an entry of the wrong kind stands there. A missing entry
// (or one that cannot be looked at) says nothing. errno is kept.
void sayWhyRefused(int parent, const char *name, const std::string &shown, bool directory)
{
    const int err = errno;
    struct stat st;
    if (fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode))
            conPrintf("%s is a symbolic link: refused\n", shown.c_str());
        else if (directory && !S_ISDIR(st.st_mode))
            conPrintf("%s is not a directory: refused\n", shown.c_str());
        else if (!directory && !S_ISREG(st.st_mode))
            conPrintf("%s is not a regular file: refused\n", shown.c_str());
    }
    errno = err;
}

// The open directory that holds the file `name` of the place `dir`, with
// the file's own name in `leaf`; -1 with errno set.
int openHoldingDirectory(const char *dir, const char *name, std::string &leaf)
{
    Fd at(openGivenDirectory(dir));
    if (at.get() < 0)
        return -1;
    const std::string place = dir;
    const std::string rest = name;
    size_t from = 0;
    for (size_t slash = rest.find('/'); slash != std::string::npos; slash = rest.find('/', from)) {
        const std::string part = rest.substr(from, slash - from);
        if (!part.empty()) {
            const int next = openOwnDirectoryAt(at.get(), part.c_str(), place + rest.substr(0, slash));
            if (next < 0)
                return -1;
            at.reset(next);
        }
        from = slash + 1;
    }
    leaf = rest.substr(from);
    if (leaf.empty()) {
        errno = EISDIR;
        return -1;
    }
    return at.release();
}

// Splits a path at its last '/' into the place given and the file's name.
void splitPath(const char *path, std::string &dir, std::string &name)
{
    const char *slash = strrchr(path, '/');
    dir.assign(path, slash ? static_cast<size_t>(slash - path) + 1 : 0);
    name = slash ? slash + 1 : path;
}

}  // namespace

int openGivenDirectory(const char *dir)
{
    if (!dir) {
        errno = EINVAL;
        return -1;
    }
    return open(dir[0] ? dir : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
}

int openOwnDirectoryAt(int parent, const char *name, const std::string &shown)
{
    const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        sayWhyRefused(parent, name, shown, true);
    return fd;
}

FILE *openConsoleFile(const char *dir, const char *name, FileUse use)
{
    if (!dir || !name) {
        errno = EINVAL;
        return nullptr;
    }
    const std::string shown = std::string(dir) + name;
    std::string leaf;
    Fd at(openHoldingDirectory(dir, name, leaf));
    if (at.get() < 0)
        return nullptr;
    // Without blocking: a FIFO or a device in the file's place would hold
    // the open (and the console) until someone else came along. Without
    // following a link: a link would make the console read or create
    // whatever file it points to.
    int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    const char *mode = "rb";
    switch (use) {
    case FileUse::Read:
        flags |= O_RDONLY;
        break;
    case FileUse::Write:
        flags |= O_WRONLY | O_CREAT;
        mode = "wb";
        break;
    case FileUse::Append:
        flags |= O_WRONLY | O_CREAT | O_APPEND;
        mode = "ab";
        break;
    }
    Fd file(openat(at.get(), leaf.c_str(), flags, 0666));
    if (file.get() < 0) {
        sayWhyRefused(at.get(), leaf.c_str(), shown, false);
        return nullptr;
    }
    struct stat st;
    if (fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        conPrintf("%s is not a regular file: refused\n", shown.c_str());
        errno = EINVAL;
        return nullptr;
    }
    // A second name (a hard link made in the file's place) is some other
    // file as well: writing would change it too.
    if (use != FileUse::Read && st.st_nlink > 1) {
        conPrintf("%s has more than one link: refused\n", shown.c_str());
        errno = EMLINK;
        return nullptr;
    }
    // A regular file never blocks: reads and writes go on as usual. It is
    // emptied only now that it is known to be one.
    const int status = fcntl(file.get(), F_GETFL);
    if (status < 0 || fcntl(file.get(), F_SETFL, status & ~O_NONBLOCK) != 0 ||
        (use == FileUse::Write && ftruncate(file.get(), 0) != 0))
        return nullptr;
    FILE *f = fdopen(file.get(), mode);
    if (f)
        file.release();
    return f;
}

FILE *openConsoleFile(const char *path, FileUse use)
{
    if (!path) {
        errno = EINVAL;
        return nullptr;
    }
    std::string dir, name;
    splitPath(path, dir, name);
    return openConsoleFile(dir.c_str(), name.c_str(), use);
}

int removeConsoleFile(const char *path)
{
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    std::string dir, name, leaf;
    splitPath(path, dir, name);
    Fd at(openHoldingDirectory(dir.c_str(), name.c_str(), leaf));
    if (at.get() < 0)
        return -1;
    return unlinkat(at.get(), leaf.c_str(), 0);
}
