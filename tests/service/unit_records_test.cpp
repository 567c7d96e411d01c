// Record files of enrolled fingers on a temporary directory: naming and
// numbering, the file format, crash-safe writes, and the reconciliation of
// the files with the module's records.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ModuleConnection.h"
#include "RecordFiles.h"
#include "ServiceRig.h"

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
    void TearDown() override { RecordFiles::setWriteFunction(nullptr); }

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
    // A rename that cannot be written back changes nothing either.
    RecordFiles::setWriteFunction(&writeHalfThenFail);
    EXPECT_NE(files().renameFinger("old", "other"), COSAPI_RET_OK);
    RecordFiles::setWriteFunction(nullptr);
    EXPECT_EQ(bytesOf(path), before);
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

TEST_F(RecordFilesTest, RmdirEmptiesTheTreeButLeavesLinksAlone)
{
    ASSERT_EQ(RecordFiles::mkdirs((userDir() + "sub/deeper/").c_str()), COSAPI_RET_OK);
    ASSERT_EQ(RecordFiles::write_file((userDir() + "0").c_str(), record(1).get()), COSAPI_RET_OK);
    ASSERT_EQ(RecordFiles::write_file((userDir() + "sub/deeper/1").c_str(), record(1).get()), COSAPI_RET_OK);
    const std::string outside = dir.path() + "/outside";
    {
        std::ofstream(outside) << "keep";
    }
    ASSERT_EQ(symlink(outside.c_str(), (userDir() + "link").c_str()), 0);

    EXPECT_EQ(RecordFiles::rmdir(userDir().c_str()), COSAPI_RET_OK);
    EXPECT_EQ(dirEntries(userDir()), (std::set<std::string>{"link"}));
    EXPECT_EQ(bytesOf(outside).size(), 4u);
    EXPECT_EQ(RecordFiles::rmdir((base() + "nobody/").c_str()), COSAPI_RET_FILE_NOT_FOUND);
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
    ModuleConnection module;
};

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
