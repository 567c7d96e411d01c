// Record files of enrolled fingers on a temporary directory: naming and
// numbering, the file format, crash-safe writes, and the reconciliation of
// the files with the module's records.
#include <dirent.h>
#include <sys/types.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ModuleConnection.h"
#include "RecordFiles.h"
#include "RecordStore.h"
#include "ServiceRig.h"
#include "ShiftedBoundClock.h"

namespace svctest {
namespace {

using tsfinger::_ts_store_data;
using tsfinger::RecordFiles;

std::vector<uint8_t> bytesOf(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class RecordFilesTest : public ::testing::Test {
protected:
    RecordFilesTest()
    {
        std::memset(&device, 0, sizeof device);
        std::memcpy(device.serialNumber, "SERIAL-A", 8);
        device.cosVersion[3] = 8;
    }
    void TearDown() override
    {
        RecordFiles::setWriteFunction(nullptr);
        RecordFiles::setFsyncFunction(nullptr);
    }

    RecordFiles files(const std::string &finger = "thumb") { return RecordFiles(base(), "alice", finger, &device); }
    std::string base() const { return dir.path() + "/lib/modes/"; }
    std::string userDir() const { return base() + "alice/"; }

    std::unique_ptr<_ts_store_data> record(uint64_t slot, const std::string &finger = "thumb")
    {
        std::unique_ptr<_ts_store_data> r(new _ts_store_data);
        _COSAPI_FPRecord fp{FP_RECORD_INDEX, slot, 0};
        EXPECT_EQ(files(finger).fpRecord2StoreData(&fp, r.get()), COSAPI_RET_OK);
        return r;
    }

    TempDir dir;
    _COSAPI_DevInfo device;
};

TEST_F(RecordFilesTest, StoresTakeTheSmallestFreeNumberAndCreateTheDirectoryChain)
{
    RecordFiles f = files();
    ASSERT_EQ(f.storeFinger(record(3).get()), COSAPI_RET_OK);
    EXPECT_EQ(dirEntries(userDir()), (std::set<std::string>{"0"}));
    ASSERT_EQ(f.storeFinger(record(4).get()), COSAPI_RET_OK);
    EXPECT_EQ(dirEntries(userDir()), (std::set<std::string>{"0", "1"}));
    struct stat st;
    ASSERT_EQ(stat(userDir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);

    ASSERT_EQ(unlink((userDir() + "0").c_str()), 0);
    ASSERT_EQ(f.storeFinger(record(5).get()), COSAPI_RET_OK);
    EXPECT_EQ(dirEntries(userDir()), (std::set<std::string>{"0", "1"}));
    _ts_store_data back;
    ASSERT_EQ(RecordFiles::read_file((userDir() + "0").c_str(), &back), COSAPI_RET_OK);
    EXPECT_EQ(std::memcmp(&back, record(5).get(), sizeof back), 0);
}

TEST_F(RecordFilesTest, ReorderRenumbersAndEveryOperationIgnoresForeignNames)
{
    RecordFiles f = files();
    ASSERT_EQ(RecordFiles::mkdirs(userDir().c_str()), COSAPI_RET_OK);
    ASSERT_EQ(RecordFiles::write_file((userDir() + "7").c_str(), record(7, "seven").get()), COSAPI_RET_OK);
    ASSERT_EQ(RecordFiles::write_file((userDir() + "12").c_str(), record(12, "twelve").get()), COSAPI_RET_OK);
    ASSERT_EQ(RecordFiles::write_file((userDir() + "x7").c_str(), record(1, "x").get()), COSAPI_RET_OK);
    ASSERT_EQ(RecordFiles::write_file((userDir() + ".0").c_str(), record(2, "dot").get()), COSAPI_RET_OK);

    ASSERT_EQ(f.reorderFinger(), COSAPI_RET_OK);
    EXPECT_EQ(dirEntries(userDir()), (std::set<std::string>{"0", "1", "x7", ".0"}));
    uint64_t n = 0;
    ASSERT_EQ(f.readFingers(nullptr, &n), COSAPI_RET_OK);
    ASSERT_EQ(n, 2u);
    std::unique_ptr<_ts_store_data[]> got(new _ts_store_data[2]);
    ASSERT_EQ(f.readFingers(got.get(), &n), COSAPI_RET_OK);
    EXPECT_STREQ(got[0].name, "seven");
    EXPECT_STREQ(got[1].name, "twelve");
    n = 1;
    EXPECT_EQ(f.readFingers(got.get(), &n), COSAPI_RET_BUFFER_TOO_SMALL);
    EXPECT_EQ(n, 2u);
}

TEST_F(RecordFilesTest, RecordFormat)
{
    // A slot index is stored big-endian with length 4 at offset 553.
    _ts_store_data out;
    _COSAPI_FPRecord slot{FP_RECORD_INDEX, 0x12345678, 0};
    ASSERT_EQ(files("index").fpRecord2StoreData(&slot, &out), COSAPI_RET_OK);
    const uint8_t *raw = reinterpret_cast<const uint8_t *>(&out);
    EXPECT_EQ(raw[548], 1);
    uint32_t len;
    std::memcpy(&len, raw + 549, 4);
    EXPECT_EQ(len, 4u);
    EXPECT_EQ(std::vector<uint8_t>(raw + 553, raw + 557), (std::vector<uint8_t>{0x12, 0x34, 0x56, 0x78}));
    EXPECT_EQ(std::memcmp(raw + 4, "SERIAL-A", 8), 0);
    EXPECT_EQ(raw[3], 8);
    EXPECT_STREQ(reinterpret_cast<const char *>(raw + 36), "index");

    // A data record keeps its bytes; one over 30720 bytes cannot be stored;
    // other record types are not supported.
    std::vector<uint8_t> id(32, 0xAB);
    _COSAPI_FPRecord data{FP_RECORD_DATA, reinterpret_cast<uintptr_t>(id.data()), id.size()};
    ASSERT_EQ(files().fpRecord2StoreData(&data, &out), COSAPI_RET_OK);
    EXPECT_EQ(out.recordType, 2);
    const uint32_t dataLen = out.dataLen;  // a packed field: compared by value
    EXPECT_EQ(dataLen, 32u);
    EXPECT_EQ(std::memcmp(out.data, id.data(), 32), 0);
    std::vector<uint8_t> big(30721, 1);
    _COSAPI_FPRecord tooBig{FP_RECORD_DATA, reinterpret_cast<uintptr_t>(big.data()), big.size()};
    EXPECT_EQ(files().fpRecord2StoreData(&tooBig, &out), COSAPI_RET_DATA_LEN_ERROR);
    _COSAPI_FPRecord other{3, 0, 0};
    EXPECT_EQ(files().fpRecord2StoreData(&other, &out), COSAPI_RET_NOT_SUPPORTED);
}

TEST_F(RecordFilesTest, ReadsShortFilesZeroFilledAndRefusesLongOnes)
{
    ASSERT_EQ(RecordFiles::mkdirs(userDir().c_str()), COSAPI_RET_OK);
    const std::string path = userDir() + "0";
    {
        std::ofstream out(path, std::ios::binary);
        out << "ABCD";
    }
    _ts_store_data r;
    std::memset(&r, 0xEE, sizeof r);
    ASSERT_EQ(RecordFiles::read_file(path.c_str(), &r), COSAPI_RET_OK);
    EXPECT_EQ(std::memcmp(r.version, "ABCD", 4), 0);
    EXPECT_EQ(r.serial[0], 0);
    EXPECT_EQ(r.data[sizeof r.data - 1], 0);
    {
        std::ofstream out(path, std::ios::binary);
        out << std::string(31274, 'x');
    }
    EXPECT_EQ(RecordFiles::read_file(path.c_str(), &r), COSAPI_RET_DATA_LEN_ERROR);
    EXPECT_EQ(RecordFiles::read_file((userDir() + "9").c_str(), &r), COSAPI_RET_FILE_NOT_FOUND);
}

// Writes fail half-way (a full disk): the old file must stay whole.
ssize_t writeHalfThenFail(int fd, const void *data, size_t length)
{
    static thread_local size_t written = 0;
    if (written == 0) {
        const ssize_t n = ::write(fd, data, length / 2);
        written = static_cast<size_t>(n);
        return n;
    }
    written = 0;
    errno = ENOSPC;
    return -1;
}

ssize_t writeNothing(int, const void *, size_t)
{
    return 0;
}

// An interrupted write is repeated: the first call is interrupted by a signal.
ssize_t writeInterruptedOnce(int fd, const void *data, size_t length)
{
    static thread_local bool interrupted = false;
    interrupted = !interrupted;
    if (interrupted) {
        errno = EINTR;
        return -1;
    }
    return ::write(fd, data, length);
}

int fsyncFails(int)
{
    errno = EIO;
    return -1;
}

// What each flush was given: a regular file (its inode) or a directory.
struct Flush {
    bool directory;
    ino_t inode;
};
std::vector<Flush> g_flushes;
int fsyncRecorded(int fd)
{
    struct stat st;
    if (fstat(fd, &st) == 0)
        g_flushes.push_back({S_ISDIR(st.st_mode), st.st_ino});
    return ::fsync(fd);
}

TEST_F(RecordFilesTest, AFailedWriteLeavesTheOldFileWholeAndNoTemporaryFile)
{
    ASSERT_EQ(RecordFiles::mkdirs(userDir().c_str()), COSAPI_RET_OK);
    const std::string path = userDir() + "0";
    ASSERT_EQ(RecordFiles::write_file(path.c_str(), record(1, "old").get()), COSAPI_RET_OK);
    const std::vector<uint8_t> before = bytesOf(path);
    ASSERT_EQ(before.size(), sizeof(_ts_store_data));

    for (RecordFiles::WriteFunction fault : {&writeHalfThenFail, &writeNothing}) {
        RecordFiles::setWriteFunction(fault);
        EXPECT_NE(RecordFiles::write_file(path.c_str(), record(2, "new").get()), COSAPI_RET_OK);
        RecordFiles::setWriteFunction(nullptr);
        EXPECT_EQ(bytesOf(path), before);
        EXPECT_EQ(dirEntries(userDir()), (std::set<std::string>{"0"}));
    }
    // A record that cannot be flushed to disk does not replace the old one.
    RecordFiles::setFsyncFunction(&fsyncFails);
    EXPECT_NE(RecordFiles::write_file(path.c_str(), record(2, "new").get()), COSAPI_RET_OK);
    RecordFiles::setFsyncFunction(nullptr);
    EXPECT_EQ(bytesOf(path), before);
    EXPECT_EQ(dirEntries(userDir()), (std::set<std::string>{"0"}));
    // A rename that cannot be written back changes nothing either.
    RecordFiles::setWriteFunction(&writeHalfThenFail);
    EXPECT_NE(files().renameFinger("old", "other"), COSAPI_RET_OK);
    RecordFiles::setWriteFunction(nullptr);
    EXPECT_EQ(bytesOf(path), before);
}

TEST_F(RecordFilesTest, AWriteIsFlushedBeforeItReplacesTheFileAndThenItsDirectory)
{
    ASSERT_EQ(RecordFiles::mkdirs(userDir().c_str()), COSAPI_RET_OK);
    const std::string path = userDir() + "0";
    ASSERT_EQ(RecordFiles::write_file(path.c_str(), record(1, "old").get()), COSAPI_RET_OK);

    // A write interrupted by a signal is made again.
    RecordFiles::setWriteFunction(&writeInterruptedOnce);
    EXPECT_EQ(RecordFiles::write_file(path.c_str(), record(2, "new").get()), COSAPI_RET_OK);
    RecordFiles::setWriteFunction(nullptr);
    _ts_store_data back;
    ASSERT_EQ(RecordFiles::read_file(path.c_str(), &back), COSAPI_RET_OK);
    EXPECT_EQ(std::memcmp(&back, record(2, "new").get(), sizeof back), 0);

    // The file that takes the record's name was flushed first, the directory
    // that holds the new name after.
    g_flushes.clear();
    RecordFiles::setFsyncFunction(&fsyncRecorded);
    EXPECT_EQ(RecordFiles::write_file(path.c_str(), record(3, "newer").get()), COSAPI_RET_OK);
    RecordFiles::setFsyncFunction(nullptr);
    struct stat file, directory;
    ASSERT_EQ(stat(path.c_str(), &file), 0);
    ASSERT_EQ(stat(userDir().c_str(), &directory), 0);
    ASSERT_EQ(g_flushes.size(), 2u);
    EXPECT_FALSE(g_flushes[0].directory);
    EXPECT_EQ(g_flushes[0].inode, file.st_ino);
    EXPECT_TRUE(g_flushes[1].directory);
    EXPECT_EQ(g_flushes[1].inode, directory.st_ino);
}

TEST_F(RecordFilesTest, RenameAndDeleteActOnTheMatchingFilesOnly)
{
    RecordFiles f = files();
    ASSERT_EQ(files("thumb").storeFinger(record(1, "thumb").get()), COSAPI_RET_OK);
    ASSERT_EQ(files("ring").storeFinger(record(2, "ring").get()), COSAPI_RET_OK);
    const std::vector<uint8_t> before0 = bytesOf(userDir() + "0"), before1 = bytesOf(userDir() + "1");

    EXPECT_EQ(f.renameFinger("nobody", "x"), COSAPI_RET_OK);
    EXPECT_EQ(bytesOf(userDir() + "0"), before0);
    EXPECT_EQ(bytesOf(userDir() + "1"), before1);
    EXPECT_EQ(f.renameFinger("", "x"), COSAPI_RET_ARGUMENTBAD);

    ASSERT_EQ(f.renameFinger("ring", "pinky"), COSAPI_RET_OK);
    _ts_store_data r;
    ASSERT_EQ(RecordFiles::read_file((userDir() + "1").c_str(), &r), COSAPI_RET_OK);
    EXPECT_STREQ(r.name, "pinky");
    EXPECT_EQ(std::memcmp(&r, record(2, "pinky").get(), sizeof r), 0);  // the name field only changed

    EXPECT_EQ(f.deleteFingers(record(1, "thumb").get(), 1), COSAPI_RET_OK);
    EXPECT_EQ(dirEntries(userDir()), (std::set<std::string>{"1"}));
    EXPECT_EQ(f.deleteFingers(record(1, "other").get(), 1), COSAPI_RET_OK);  // no byte-equal file
    EXPECT_EQ(dirEntries(userDir()), (std::set<std::string>{"1"}));
}

TEST_F(RecordFilesTest, RmdirRemovesTheRecordFilesOnlyAndFollowsNoLink)
{
    ASSERT_EQ(RecordFiles::mkdirs((userDir() + "sub/deeper/").c_str()), COSAPI_RET_OK);
    ASSERT_EQ(RecordFiles::write_file((userDir() + "0").c_str(), record(1).get()), COSAPI_RET_OK);
    ASSERT_EQ(RecordFiles::write_file((userDir() + "sub/deeper/1").c_str(), record(1).get()), COSAPI_RET_OK);
    ASSERT_EQ(RecordFiles::write_file((userDir() + "notes").c_str(), record(1).get()), COSAPI_RET_OK);
    const std::string outside = dir.path() + "/outside";
    {
        std::ofstream(outside) << "keep";
    }
    ASSERT_EQ(symlink(outside.c_str(), (userDir() + "link").c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), (userDir() + "7").c_str()), 0);
    // Regular files under record names, a byte longer and a byte shorter
    // than a record: no record files.
    for (const char *name : {"8", "9"}) {
        ASSERT_EQ(RecordFiles::write_file((userDir() + name).c_str(), record(1).get()), COSAPI_RET_OK);
        ASSERT_EQ(truncate((userDir() + name).c_str(), sizeof(_ts_store_data) + (name[0] == '8' ? 1 : -1)), 0);
    }

    EXPECT_EQ(RecordFiles::rmdir(userDir().c_str()), COSAPI_RET_OK);
    EXPECT_EQ(dirEntries(userDir()), (std::set<std::string>{"sub", "notes", "link", "7", "8", "9"}));
    EXPECT_EQ(dirEntries(userDir() + "sub/deeper"), std::set<std::string>{"1"});
    EXPECT_EQ(bytesOf(outside).size(), 4u);
    EXPECT_EQ(RecordFiles::rmdir((base() + "nobody/").c_str()), COSAPI_RET_FILE_NOT_FOUND);

    // A directory reached through a link is not emptied.
    const std::string elsewhere = dir.path() + "/elsewhere/";
    ASSERT_EQ(RecordFiles::mkdirs(elsewhere.c_str()), COSAPI_RET_OK);
    ASSERT_EQ(RecordFiles::write_file((elsewhere + "0").c_str(), record(1).get()), COSAPI_RET_OK);
    ASSERT_EQ(symlink(elsewhere.c_str(), (base() + "linked").c_str()), 0);
    EXPECT_EQ(RecordFiles::rmdir((base() + "linked/").c_str()), COSAPI_RET_FILE_NOT_FOUND);
    EXPECT_EQ(dirEntries(elsewhere), std::set<std::string>{"0"});
}

// Entries with a record name that are no record file: a FIFO, a directory,
// a file of the wrong size, a link to a record file elsewhere.
TEST_F(RecordFilesTest, OnlyRegularFilesOfTheRecordSizeCountAndTheirNamesStayTaken)
{
    ASSERT_EQ(RecordFiles::mkdirs((userDir() + "1/").c_str()), COSAPI_RET_OK);
    ASSERT_EQ(mkfifo((userDir() + "0").c_str(), 0600), 0);
    {
        std::ofstream(userDir() + "2", std::ios::binary) << std::string(100, 'x');
    }
    const std::string outside = dir.path() + "/outside";
    ASSERT_EQ(RecordFiles::write_file(outside.c_str(), record(9, "elsewhere").get()), COSAPI_RET_OK);
    ASSERT_EQ(symlink(outside.c_str(), (userDir() + "3").c_str()), 0);
    ASSERT_EQ(RecordFiles::write_file((userDir() + "5").c_str(), record(5, "five").get()), COSAPI_RET_OK);

    RecordFiles f = files("new");
    uint64_t n = 0;
    ASSERT_EQ(f.readFingers(nullptr, &n), COSAPI_RET_OK);
    EXPECT_EQ(n, 1u);
    // Renumbering goes around the names the other entries hold.
    ASSERT_EQ(f.reorderFinger(), COSAPI_RET_OK);
    EXPECT_EQ(dirEntries(userDir()), (std::set<std::string>{"0", "1", "2", "3", "4"}));
    // A new file takes a name no entry holds, and shows up.
    ASSERT_EQ(f.storeFinger(record(6, "new").get()), COSAPI_RET_OK);
    EXPECT_EQ(dirEntries(userDir()), (std::set<std::string>{"0", "1", "2", "3", "4", "5"}));
    std::unique_ptr<_ts_store_data[]> got(new _ts_store_data[2]);
    n = 2;
    ASSERT_EQ(f.readFingers(got.get(), &n), COSAPI_RET_OK);
    EXPECT_STREQ(got[0].name, "five");
    EXPECT_STREQ(got[1].name, "new");
    // Deleting every finger takes the record files and leaves every other
    // entry (the file of the wrong size too: it was never a record), and the
    // link's target.
    EXPECT_EQ(f.removeUserDir(), COSAPI_RET_OK);
    EXPECT_EQ(dirEntries(userDir()), (std::set<std::string>{"0", "1", "2", "3"}));
    EXPECT_EQ(bytesOf(userDir() + "2").size(), 100u);
    EXPECT_EQ(bytesOf(outside).size(), sizeof(_ts_store_data));

    // Reading the FIFO by its path neither blocks nor reads it.
    _ts_store_data r;
    auto read = std::async(std::launch::async, [&] { return RecordFiles::read_file((userDir() + "0").c_str(), &r); });
    const bool returned = read.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!returned) {
        // Let the blocked open go, so that the test can end.
        const int w = open((userDir() + "0").c_str(), O_WRONLY | O_NONBLOCK);
        if (w >= 0)
            close(w);
    }
    ASSERT_TRUE(returned);
    EXPECT_EQ(read.get(), COSAPI_RET_FILE_NOT_FOUND);
}

// An entry that was a record file when the directory was listed and is
// something else when it is read: a link is not followed, a FIFO neither
// blocks the read nor is read.
TEST_F(RecordFilesTest, ARecordIsNeverReadThroughALinkOrFromAFifo)
{
    ASSERT_EQ(RecordFiles::mkdirs(userDir().c_str()), COSAPI_RET_OK);
    const std::string outside = dir.path() + "/outside";
    ASSERT_EQ(RecordFiles::write_file(outside.c_str(), record(9, "elsewhere").get()), COSAPI_RET_OK);
    ASSERT_EQ(symlink(outside.c_str(), (userDir() + "1").c_str()), 0);
    ASSERT_EQ(mkfifo((userDir() + "0").c_str(), 0600), 0);
    tsfinger::RecordDir d;
    ASSERT_EQ(d.openUser(base(), "alice", false), COSAPI_RET_OK);

    _ts_store_data r;
    EXPECT_EQ(d.read("1", &r), COSAPI_RET_FILE_NOT_FOUND);
    EXPECT_EQ(r.name[0], 0);

    auto read = std::async(std::launch::async, [&] { return d.read("0", &r); });
    const bool returned = read.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!returned) {
        // Let the blocked open go, so that the test can end.
        const int w = open((userDir() + "0").c_str(), O_WRONLY | O_NONBLOCK);
        if (w >= 0)
            close(w);
    }
    ASSERT_TRUE(returned) << "the read of a FIFO blocked";
    EXPECT_EQ(read.get(), COSAPI_RET_FILE_NOT_FOUND);
}

// The directory cannot be flushed (a failing disk): a pending marker that
// would not survive a crash is not made, so no enrollment starts on it.
int fsyncFailsOnDirectories(int fd)
{
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EIO;
        return -1;
    }
    return ::fsync(fd);
}

TEST_F(RecordFilesTest, AMarkerWhoseDirectoryCannotBeFlushedIsNotMade)
{
    RecordFiles f = files();
    ASSERT_EQ(f.storeFinger(record(1).get()), COSAPI_RET_OK);
    RecordFiles::setFsyncFunction(&fsyncFailsOnDirectories);
    std::string marker;
    EXPECT_NE(f.storePending(record(4).get(), marker), COSAPI_RET_OK);
    RecordFiles::setFsyncFunction(nullptr);
    EXPECT_EQ(dirEntries(userDir()), (std::set<std::string>{"0"}));
}

TEST_F(RecordFilesTest, AUserDirectoryThatIsALinkIsNeverFollowed)
{
    const std::string outside = dir.path() + "/outside/";
    ASSERT_EQ(RecordFiles::mkdirs((outside + "sub/").c_str()), COSAPI_RET_OK);
    ASSERT_EQ(RecordFiles::write_file((outside + "0").c_str(), record(1).get()), COSAPI_RET_OK);
    ASSERT_EQ(RecordFiles::mkdirs(base().c_str()), COSAPI_RET_OK);
    ASSERT_EQ(symlink(outside.c_str(), (base() + "alice").c_str()), 0);
    const std::vector<uint8_t> before = bytesOf(outside + "0");

    RecordFiles f = files();
    uint64_t n = 0;
    EXPECT_EQ(f.readFingers(nullptr, &n), COSAPI_RET_FILE_NOT_FOUND);
    EXPECT_NE(f.storeFinger(record(2).get()), COSAPI_RET_OK);
    std::string marker;
    EXPECT_NE(f.storePending(record(2).get(), marker), COSAPI_RET_OK);
    std::vector<std::string> markers;
    EXPECT_NE(f.markFingers(record(1).get(), 1, markers), COSAPI_RET_OK);
    EXPECT_NE(f.removeUserDir(), COSAPI_RET_OK);
    EXPECT_EQ(dirEntries(outside), (std::set<std::string>{"0", "sub"}));
    EXPECT_EQ(bytesOf(outside + "0"), before);
    struct stat st;
    ASSERT_EQ(lstat((base() + "alice").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST(UserIdentifiers, OnlyPlainDirectoryNamesPass)
{
    struct Case {
        std::string id;
        bool valid;
    };
    const Case cases[] = {
        {"alice", true},
        {"user-1000", true},
        {std::string(255, 'a'), true},
        {"..hidden", true},
        {"", false},
        {".", false},
        {"..", false},
        {"a/b", false},
        {"../etc", false},
        {"/", false},
        {std::string("a\0b", 3), false},
        {std::string(256, 'a'), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(tsfinger::isValidUserId(c.id), c.valid) << '"' << c.id << '"';
    EXPECT_TRUE(tsfinger::isValidFingerName(""));
    EXPECT_TRUE(tsfinger::isValidFingerName(std::string(511, 'n')));
    EXPECT_FALSE(tsfinger::isValidFingerName(std::string(512, 'n')));
    EXPECT_FALSE(tsfinger::isValidFingerName(std::string("a\0b", 3)));
}

TEST(RecordHelpers, FreeIndexDifferenceAndText)
{
    const uint64_t used[] = {0, 1, 2, 5, 6};
    uint64_t out = 0;
    EXPECT_EQ(RecordFiles::findFreeIndex(0, used, 5, &out), COSAPI_RET_OK);
    EXPECT_EQ(out, 3u);
    EXPECT_EQ(RecordFiles::findFreeIndex(5, used, 5, &out), COSAPI_RET_OK);
    EXPECT_EQ(out, 7u);
    EXPECT_EQ(RecordFiles::findFreeIndex(4, used, 5, &out), COSAPI_RET_OK);
    EXPECT_EQ(out, 4u);
    EXPECT_EQ(RecordFiles::findFreeIndex(0, static_cast<const uint64_t *>(nullptr), 0, &out), COSAPI_RET_OK);
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(RecordFiles::findFreeIndex(0, static_cast<const uint64_t *>(nullptr), 2, &out), COSAPI_RET_ARGUMENTBAD);

    uint8_t idA[4] = {1, 2, 3, 4}, idB[4] = {1, 2, 3, 5};
    const _COSAPI_FPRecord a[] = {{FP_RECORD_INDEX, 1, 0}, {FP_RECORD_INDEX, 2, 0}, {FP_RECORD_INDEX, 3, 0}};
    const _COSAPI_FPRecord b[] = {{FP_RECORD_INDEX, 2, 0}};
    _COSAPI_FPRecord *diff = nullptr;
    ASSERT_EQ(COSAPI_NewFPRecord(1, &diff), COSAPI_RET_OK);
    uint64_t n = 1;
    EXPECT_EQ(RecordFiles::findDiff(a, 3, b, 1, diff, &n), COSAPI_RET_BUFFER_TOO_SMALL);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(diff[0].value, 1u);
    COSAPI_DeleteFPRecord(diff, 1);

    const _COSAPI_FPRecord da{FP_RECORD_DATA, reinterpret_cast<uintptr_t>(idA), 4};
    const _COSAPI_FPRecord db{FP_RECORD_DATA, reinterpret_cast<uintptr_t>(idB), 4};
    EXPECT_EQ(RecordFiles::isFPRecordsIdentical(&da, &da), COSAPI_RET_OK);
    EXPECT_EQ(RecordFiles::isFPRecordsIdentical(&da, &db), COSAPI_RET_IN_DATA_INVALID);
    EXPECT_EQ(RecordFiles::isFPRecordsIdentical(&da, &a[0]), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(RecordFiles::formatFPString(&da), "01020304");
    EXPECT_EQ(RecordFiles::formatFPString(&a[2]), "3");
}

// Reconciliation with a module's list: files of this module whose record the
// module lost go; files of another module stay and do not count.
class ReconcileTest : public RecordFilesTest {
protected:
    ReconcileTest()
    {
        // The module's serial number as the device information reports it.
        std::memset(&device, 0, sizeof device);
        EXPECT_EQ(COSAPI_GetDeviceInfo(module.handle, nullptr, DEVINFO_SERIAL_NUMBER | DEVINFO_COS_VERSION, &device),
                  COSAPI_RET_OK);
    }
    // A record file (or marker) `name` of `user` naming `slot`, of this module
    // or of another.
    void put(const std::string &user, const std::string &name, uint64_t slot, bool otherModule = false)
    {
        const std::string dir = base() + user + "/";
        ASSERT_EQ(RecordFiles::mkdirs(dir.c_str()), COSAPI_RET_OK);
        std::unique_ptr<_ts_store_data> r = record(slot, user);
        if (otherModule)
            std::memcpy(r->serial, "ANOTHER-MODULE", 14);
        ASSERT_EQ(RecordFiles::write_file((dir + name).c_str(), r.get()), COSAPI_RET_OK);
    }
    std::set<std::string> entries(const std::string &user) const { return dirEntries(base() + user); }

    ModuleConnection module;
};

TEST_F(ReconcileTest, EveryUsersFilesAreReconciledWithTheModule)
{
    for (unsigned slot : {1, 2, 3, 5, 6})
        module.model.setEnrolled(slot);
    put("alice", "0", 1);               // a finger
    put("alice", "1", 4);               // the module lost its template
    put("bob", "0", 2);                 // two users name one template:
    put("carol", "0", 2);               // neither can be trusted
    put("dave", "0", 3);                // two files of one user name one
    put("dave", "1", 3);                // template
    put("erin", ".pending.AAAAAA", 5);  // an enrollment never committed
    put("erin", ".pending.BBBBBB", 7);  // one whose template never came
    put("erin", ".3.CCCCCC", 1);        // an interrupted write
    put("frank", "0", 2, true);         // another module's finger
    put("frank", ".pending.DDDDDD", 6, true);
    // Slot 6 is named by no file of this module: another program's template.

    const tsfinger::RecordStore store(base(), &device);
    store.sweepTemporaries();
    EXPECT_EQ(store.reconcile(module.handle, false), COSAPI_RET_OK);
    EXPECT_EQ(module.model.enrolledSlots(), (std::vector<unsigned>{1, 6}));
    EXPECT_EQ(entries("alice"), std::set<std::string>{"0"});
    for (const char *user : {"bob", "carol", "dave", "erin"})
        EXPECT_TRUE(entries(user).empty()) << user;
    EXPECT_EQ(entries("frank"), (std::set<std::string>{"0", ".pending.DDDDDD"}));
}

TEST_F(ReconcileTest, NoDeletionFollowsOneTheModuleDidNotAnswerInTime)
{
    ShiftedBoundClock clock;
    for (unsigned slot : {1, 2, 3, 4})
        module.model.setEnrolled(slot);
    put("erin", ".pending.AAAAAA", 1);  // three enrollments never committed
    put("erin", ".pending.BBBBBB", 2);
    put("erin", ".pending.CCCCCC", 3);
    put("carol", "0", 4);  // two users name one template
    put("dave", "0", 4);
    put("bob", "0", 9);  // the module lost its template
    // The module carries out deletions but answers none of them.
    module.model.queueFault(modsim::Fault(modsim::FaultKind::Silence, modsim::cmd::DeleteRange), 4);

    EXPECT_EQ(tsfinger::RecordStore(base(), &device).reconcile(module.handle, false), COSAPI_RET_DEV_TIMEOUT);
    EXPECT_EQ(module.model.count(modsim::cmd::DeleteRange), 1u);
    // The pending slots stay pending for the next time, the one deleted
    // unanswered included; the files that name one template both became
    // markers, so neither counts as a finger; the stale file went.
    EXPECT_EQ(entries("erin"), (std::set<std::string>{".pending.AAAAAA", ".pending.BBBBBB", ".pending.CCCCCC"}));
    for (const char *user : {"carol", "dave"}) {
        const std::set<std::string> left = entries(user);
        ASSERT_EQ(left.size(), 1u) << user;
        EXPECT_EQ(left.begin()->rfind(".pending.", 0), 0u) << user;
    }
    EXPECT_TRUE(entries("bob").empty());

    // With a module that answers, the next time finishes it: once the window
    // in which the unanswered deletion's answer was owed has passed (until
    // then the library writes nothing, lest the late answer be taken for a
    // later command's).
    module.model.clearScripts();
    ShiftedBoundClock::moveOn(6000);
    EXPECT_EQ(tsfinger::RecordStore(base(), &device).reconcile(module.handle, false), COSAPI_RET_OK);
    EXPECT_TRUE(module.model.enrolledSlots().empty());
    for (const char *user : {"erin", "carol", "dave"})
        EXPECT_TRUE(entries(user).empty()) << user;
}

TEST_F(ReconcileTest, EveryFileAndMarkerOfThisModuleNamesItsSlot)
{
    put("alice", "0", 1);
    put("alice", ".pending.AAAAAA", 4);  // named before the module holds it
    put("bob", "0", 7, true);            // another module's slot
    // A user directory that is a link is not looked into.
    const std::string outside = dir.path() + "/outside/";
    ASSERT_EQ(RecordFiles::mkdirs(outside.c_str()), COSAPI_RET_OK);
    ASSERT_EQ(RecordFiles::write_file((outside + "0").c_str(), record(8).get()), COSAPI_RET_OK);
    ASSERT_EQ(symlink(outside.c_str(), (base() + "carol").c_str()), 0);

    std::vector<uint64_t> named;
    ASSERT_EQ(tsfinger::RecordStore(base(), &device).namedIndexes(named), COSAPI_RET_OK);
    std::sort(named.begin(), named.end());
    EXPECT_EQ(named, (std::vector<uint64_t>{1, 4}));
}

TEST_F(ReconcileTest, StaleFilesOfThisModuleGoAndOthersStay)
{
    module.model.setEnrolled(1);
    module.model.setEnrolled(3);
    ASSERT_EQ(files("a").storeFinger(record(1, "a").get()), COSAPI_RET_OK);  // on the module
    ASSERT_EQ(files("b").storeFinger(record(2, "b").get()), COSAPI_RET_OK);  // lost by the module
    ASSERT_EQ(files("c").storeFinger(record(3, "c").get()), COSAPI_RET_OK);  // on the module
    std::unique_ptr<_ts_store_data> foreign = record(3, "d");
    std::memcpy(foreign->serial, "ANOTHER-MODULE", 14);
    ASSERT_EQ(files("d").storeFinger(foreign.get()), COSAPI_RET_OK);

    RecordFiles f = files();
    uint64_t n = 0;
    ASSERT_EQ(f.getValidStores(module.handle, false, nullptr, &n, nullptr), COSAPI_RET_OK);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(dirEntries(userDir()), (std::set<std::string>{"0", "2", "3"}));

    std::unique_ptr<_ts_store_data[]> stores(new _ts_store_data[2]);
    ASSERT_EQ(f.getValidStores(module.handle, false, stores.get(), &n, nullptr), COSAPI_RET_OK);
    EXPECT_STREQ(stores[0].name, "a");
    EXPECT_STREQ(stores[1].name, "c");

    tsfinger::FPRecordList records;
    ASSERT_EQ(records.make(255, false), COSAPI_RET_OK);
    n = 255;
    ASSERT_EQ(f.getValidRecords(module.handle, false, records.list, &n, "c"), COSAPI_RET_OK);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(records.list[0].type, FP_RECORD_INDEX);
    EXPECT_EQ(records.list[0].value, 3u);
}

TEST_F(ReconcileTest, ManyValidFilesReportTheirCountWhenTheyDoNotFit)
{
    module.model.setEnrolled(0);
    ASSERT_EQ(RecordFiles::mkdirs(userDir().c_str()), COSAPI_RET_OK);
    const std::unique_ptr<_ts_store_data> r = record(0);
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(RecordFiles::write_file((userDir() + std::to_string(i)).c_str(), r.get()), COSAPI_RET_OK);
    std::unique_ptr<_ts_store_data[]> stores(new _ts_store_data[255]);
    uint64_t n = 255;
    EXPECT_EQ(files().getValidStores(module.handle, false, stores.get(), &n, nullptr), COSAPI_RET_BUFFER_TOO_SMALL);
    EXPECT_EQ(n, 300u);
}

TEST_F(ReconcileTest, AUserWithoutADirectoryHasNoValidFingers)
{
    uint64_t n = 0;
    EXPECT_EQ(files().getValidStores(module.handle, false, nullptr, &n, nullptr), COSAPI_RET_FILE_NOT_FOUND);
}

}  // namespace
}  // namespace svctest
