// File helpers of the module test console: disguised files, program
// directory, directories, configuration, result file, partition printers.
#include "TestFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "CommUtil.h"
#include "ConsoleIo.h"
#include "TestUtil.h"

namespace {

// Built-in default of the file key setting, and the fixed IV. The files are
// only disguised: anyone with the program has the default key.
const uint8_t kDefaultFileKey[16] = {0x54, 0x53, 0x46, 0x50, 0x2D, 0x42, 0x4D, 0x50,
                                     0x2D, 0x46, 0x49, 0x4C, 0x45, 0x2D, 0x30, 0x31};
const uint8_t kFileIv[16] = {0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37,
                             0x38, 0x39, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46};

// A deleter for std::unique_ptr, so every return path closes the file; unique_ptr never calls it
// for a null pointer, so fclose only sees files that opened.
struct FileCloser {
    void operator()(FILE *f) const { fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// The whole file, or false.
bool readWholeFile(const char *path, std::unique_ptr<uint8_t[]> &data, uint64_t &size)
{
    FilePtr f(openConsoleFile(path, FileUse::Read));
    if (!f)
        return false;
    size = 0;
    // A first call with no buffer, whose only use here is to learn the size; the second call below
    // fills the buffer.
    if (readFileData(f.get(), nullptr, &size) != COSAPI_RET_OK)
        return false;
    // An empty file still gets a one-byte buffer, so the null check below only fails when memory
    // runs out, while `size` stays 0.
    data.reset(new (std::nothrow) uint8_t[size ? size : 1]);
    if (!data)
        return false;
    return readFileData(f.get(), data.get(), &size) == COSAPI_RET_OK;
}

int cryptFile(const char *inPath, const char *outPath, int encrypt)
{
    if (!inPath || !outPath)
        return -1;
    uint8_t key[16];
    if (fileDisguiseKey(key) != 0)
        return -1;
    std::unique_ptr<uint8_t[]> in;
    uint64_t size = 0;
    if (!readWholeFile(inPath, in, size))
        return -1;
    // Room for up to one block of padding, passed as capacity and read back as the length written:
    // with PKCS#7 a 2130-byte template grows to 2144 bytes and a 32-byte input to 48.
    uint64_t outLen = size + 16;
    std::unique_ptr<uint8_t[]> out(new (std::nothrow) uint8_t[outLen]);
    if (!out)
        return -1;
    if (CommUtil_sm4_cbc(key, kFileIv, in.get(), size, out.get(), &outLen, 1, encrypt) != 0)
        return -1;
    // Writing starts only after the whole input is in memory, which is why in and out may name the
    // same file.
    return writeFile(outPath, out.get(), outLen);
}

}  // namespace

void defaultConfig(_fpTestConfig *config)
{
    // Zeroing first leaves every byte after the path's NUL at zero, since the record is written
    // raw.
    memset(config, 0, sizeof *config);
    config->cosTypeByte = COSTYPE_SERIAL_MOC_FP_MODULE;
    snprintf(config->serialPath, sizeof config->serialPath, "%s", kDefaultSerialPath);
}

int fileDisguiseKey(uint8_t key[16])
{
    return keySetting(kFileKeySetting, kDefaultFileKey, key);
}

int encryptFile(const char *inPath, const char *outPath)
{
    return cryptFile(inPath, outPath, 1);
}
int decryptFile(const char *inPath, const char *outPath)
{
    return cryptFile(inPath, outPath, 0);
}

uint32_t test_util_set_app_dir(char *dir, uint64_t size)
{
    if (!dir)
        return COSAPI_RET_ARGUMENTBAD;
    char link[2048] = {0};
    // readlink adds no NUL; the zeroed buffer and the size minus one keep the link terminated.
    const ssize_t n = readlink("/proc/self/exe", link, sizeof link - 1);
    if (n <= 0)
        return COSAPI_RET_UNKOWN;
    const char *slash = strrchr(link, '/');
    // With no '/' the call succeeds and `dir` is left unwritten.
    if (!slash)
        return COSAPI_RET_OK;
    const uint64_t len = static_cast<uint64_t>(slash - link) + 1;
    // The length counts the trailing '/', plus one for the NUL: "/opt/t/app" gives "/opt/t/", 7
    // bytes, so `size` must be at least 8.
    if (size < len + 1)
        return COSAPI_RET_BUFFER_TOO_SMALL;
    memcpy(dir, link, len);
    dir[len] = '\0';
    return COSAPI_RET_OK;
}

uint32_t test_util_expand_path_to_absolute(const char *path, char *out, uint64_t size)
{
    if (!path || !out)
        return COSAPI_RET_ARGUMENTBAD;
    std::string full;
    if (path[0] == '/') {
        full = path;
    } else {
        char dir[2048] = {0};
        const uint32_t r = test_util_set_app_dir(dir, sizeof dir);
        if (r != COSAPI_RET_OK)
            return r;
        // A relative path is joined to the program's directory, not the working directory.
        full = std::string(dir) + path;
    }
    if (size < full.size() + 1)
        return COSAPI_RET_BUFFER_TOO_SMALL;
    memcpy(out, full.c_str(), full.size() + 1);
    return COSAPI_RET_OK;
}

uint32_t test_util_mkdirs(const char *path)
{
    if (!path)
        return COSAPI_RET_ARGUMENTBAD;
    std::string p = path;
    struct stat st;
    // The string is cut at each separator in turn, so "/a/b/c" checks "/a", then "/a/b"; starting
    // at 1 skips the leading root '/'. Any existing entry, even a file, counts as present.
    for (size_t i = 1; i < p.size(); ++i) {
        if (p[i] != '/' && p[i] != '\\')
            continue;
        const char c = p[i];
        p[i] = '\0';
        if (stat(p.c_str(), &st) != 0) {
            conPrintf("mkdir %s\n", p.c_str());
            if (mkdir(p.c_str(), 0755) != 0)
                return COSAPI_RET_FILE_NOT_FOUND;
        }
        p[i] = c;
    }
    // The last part, when the path does not end in a separator: "/a/b/c" itself.
    if (!p.empty() && stat(p.c_str(), &st) != 0 && mkdir(p.c_str(), 0755) != 0)
        return COSAPI_RET_FILE_NOT_FOUND;
    return COSAPI_RET_OK;
}

namespace {

// Empties the open directory `fd` (taken over and closed): regular files are
// removed, directories emptied and removed, anything else is left. Every
// entry is reached relative to its opened directory and no link is followed.
uint32_t emptyDirectory(int fd, const std::string &shown)
{
    DIR *d = fdopendir(fd);
    // On success fdopendir owns `fd` and closedir below closes it; on failure it is closed here.
    if (!d) {
        close(fd);
        return COSAPI_RET_UNKOWN;
    }
    uint32_t rc = COSAPI_RET_OK;
    while (struct dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        struct stat st;
        // With AT_SYMLINK_NOFOLLOW a link is seen as a link, neither directory nor regular file,
        // so it is skipped.
        if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            rc = COSAPI_RET_UNKOWN;
            break;
        }
        if (S_ISDIR(st.st_mode)) {
            const std::string sub = shown + e->d_name + "/";
            const int subFd = openOwnDirectoryAt(dirfd(d), e->d_name, sub);
            // Short-circuit order: the subdirectory is removed only after it opened and was
            // emptied.
            if (subFd < 0 || emptyDirectory(subFd, sub) != COSAPI_RET_OK ||
                unlinkat(dirfd(d), e->d_name, AT_REMOVEDIR) != 0)
                rc = COSAPI_RET_UNKOWN;
        } else if (S_ISREG(st.st_mode)) {
            if (unlinkat(dirfd(d), e->d_name, 0) != 0)
                rc = COSAPI_RET_UNKOWN;
        }
        // Stops at the first failure; entries already removed stay removed.
        if (rc != COSAPI_RET_OK)
            break;
    }
    closedir(d);
    return rc;
}

}  // namespace

uint32_t test_util_rmdir(const char *dir)
{
    if (!dir)
        return COSAPI_RET_ARGUMENTBAD;
    const int fd = openGivenDirectory(dir);
    if (fd < 0)
        return COSAPI_RET_FILE_NOT_FOUND;
    std::string shown = dir;
    // A trailing '/' so names below join as dir + name + "/".
    if (shown.empty() || shown.back() != '/')
        shown += '/';
    return emptyDirectory(fd, shown);
}

int setConfig(const char *path, const _fpTestConfig *config)
{
    if (!path || !config)
        return -1;
    // The file holds the struct's bytes as they are in memory, 1025 bytes.
    return writeFile(path, reinterpret_cast<const uint8_t *>(config), sizeof *config);
}

int getConfig(const char *path, _fpTestConfig *config)
{
    if (!path || !config)
        return -1;
    FilePtr f(openConsoleFile(path, FileUse::Read));
    // Only a missing file is made anew; one that is refused stays as it is.
    if (!f)
        return errno == ENOENT ? setConfig(path, config) : -1;
    // At most one record is read, whatever the file's size; the path ends
    // where the file ends and never runs past its field.
    uint8_t *record = reinterpret_cast<uint8_t *>(config);
    // A short file fills only its own bytes and the rest is zeroed, overriding the defaults: a
    // 10-byte file sets cosTypeByte and nine path bytes.
    const size_t n = fread(record, 1, sizeof *config, f.get());
    if (n < sizeof *config)
        memset(record + n, 0, sizeof *config - n);
    // Forced so a full-length path from the file still ends inside its field.
    config->serialPath[sizeof config->serialPath - 1] = '\0';
    return 0;
}

int readConfiguredSerialPath(const char *dir, char *path, uint64_t size)
{
    if (!dir || !path || size == 0)
        return -1;
    const std::string file = std::string(dir) + kConfigFileName;
    // Checked first because getConfig would create a missing file.
    if (access(file.c_str(), R_OK) != 0)
        return -1;
    _fpTestConfig config;
    defaultConfig(&config);
    if (getConfig(file.c_str(), &config) != 0 || config.serialPath[0] == '\0')
        return -1;
    // "/dev/ttyAMA1" is 12 characters, so `size` must be at least 13.
    if (strlen(config.serialPath) + 1 > size)
        return -1;
    snprintf(path, size, "%s", config.serialPath);
    return 0;
}

int outputResult(const char *path, const char *text)
{
    if (!path || !text)
        return -1;
    // Opened before printing: when the file cannot open, nothing is shown either.
    FilePtr f(openConsoleFile(path, FileUse::Append));
    if (!f)
        return -1;
    conPuts(text);
    if (fprintf(f.get(), "%s\n", text) < 0)
        return -1;
    return 0;
}

int removeFile(const char *path)
{
    return path ? removeConsoleFile(path) : 0;
}

int printDataSize(uint64_t bytes)
{
    // Above 0x3FFFFFFF is 1 GiB or more, above 0xFFFFF is 1 MiB or more; 1536 bytes prints "1.500
    // KB" and 1048576 prints "1.000 MB". Gives conPrintf's result.
    if (bytes > 0x3FFFFFFFull)
        return conPrintf("%.3lf GB", static_cast<double>(bytes) / (1ull << 30));
    if (bytes > 0xFFFFFull)
        return conPrintf("%.3lf MB", static_cast<double>(bytes) / (1ull << 20));
    if (bytes < 1024)
        return conPrintf("%zd B", static_cast<ssize_t>(bytes));
    return conPrintf("%.3lf KB", static_cast<double>(bytes) / 1024);
}

int printLunInfo(const _COSAPI_LunInfo *lun)
{
    if (!lun)
        return -1;
    // Each field is printed only when its bit in validMask is set.
    if (lun->validMask & LUNINFO_INDEX)
        conPrintf("\tLun Index: %d\n", static_cast<int>(lun->lunIndex));
    if (lun->validMask & LUNINFO_ATTRIBUTE) {
        conPrintf("\tLun Attribute: ");
        const struct {
            uint32_t bit;
            const char *text;
        } attrs[] = {{LUN_ATTR_CDROM, "CDROM "},
                     {LUN_ATTR_PUBLIC, "Public "},
                     {LUN_ATTR_SECURITY, "Security "},
                     {LUN_ATTR_HIDE, "Hide "}};
        // Every set attribute is named, in table order, each followed by a space.
        for (const auto &a : attrs)
            if (lun->lunAttribute & a.bit)
                conPrintf("%s", a.text);
        conPrintf("\n");
    }
    if (lun->validMask & LUNINFO_START_SECTOR)
        conPrintf("\tStart Sector: %lu\n", static_cast<unsigned long>(lun->startSector));
    if (lun->validMask & LUNINFO_SECTOR_COUNT) {
        conPrintf("\tSector Count: %lu\n", static_cast<unsigned long>(lun->sectorCount));
        conPrintf("\tLun Size: ");
        // 2048 sectors of 512 bytes give 1048576, shown as "1.000 MB".
        printDataSize(lun->sectorCount * lun->sectorSize);
        conPrintf("\n");
    }
    if (lun->validMask & LUNINFO_SECTOR_SIZE)
        conPrintf("\tSector Size: %lu\n", static_cast<unsigned long>(lun->sectorSize));
    return 0;
}

int printLunInfos(const _COSAPI_LunInfo *luns, uint64_t count)
{
    if (!luns)
        return -1;
    // A count of 0 prints nothing; the result of each printLunInfo is not checked.
    for (uint64_t i = 0; i < count; ++i) {
        conPrintf("Lun %zd info: \n", static_cast<ssize_t>(i));
        printLunInfo(&luns[i]);
    }
    return 0;
}
