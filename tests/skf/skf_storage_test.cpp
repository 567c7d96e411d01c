// SKF key storage through the flat functions: applications, files (create,
// write, read back, delete) and containers, the answers' lengths checked,
// and the 16-bit fields of the file commands refused rather than cut.
#include <gtest/gtest.h>

#include "SkfRig.h"

namespace skftest {
namespace {

// The pointer borrows the string's buffer, so it is valid only while that string lives; a call
// such as u8(std::string("pay")) is fine because the temporary lasts until the end of the whole
// call expression. The length is always passed separately, so no terminator is sent.
const uint8_t *u8(const std::string &s)
{
    return reinterpret_cast<const uint8_t *>(s.data());
}

// A fresh key has no applications. The test checks the listing before and after creating and
// deleting them, and checks the wire form of the create and close commands.
TEST(SkfApplications, CreateListOpenCloseDelete)
{
    SkfKey k;
    Bytes list(64);
    uint64_t len = list.size();
    ASSERT_EQ(COSAPI_SKF_EnumApplication(k.handle, nullptr, list.data(), &len), COSAPI_RET_OK);
    // The zero length is written back into len, so a caller learns there is nothing to read.
    EXPECT_EQ(len, 0u);  // an empty list is a valid answer

    // Creating needs the device authentication.
    const Struct_cosAPPLICATIONINFO info = appInfo("pay", "admin-8642", "user-1357");
    EXPECT_EQ(COSAPI_SKF_CreateApplication(k.handle, nullptr, &info), COSAPI_RET_DEV_NEED_PIN);
    const uint16_t app = makeApp(k, "pay");
    makeApp(k, "sign");
    // The 80-byte block, integers big-endian.
    const std::string created = k.sent()[k.sent().size() - 2];
    // Header 80 20 00 00, then a three-byte extended Lc of 00 00 50, which is 80 data bytes.
    EXPECT_EQ(created.substr(0, 14), "80200000000050");
    // Offset 14 + 96 hex characters is past the 7-byte header plus 48 data bytes, so this reads
    // data bytes 48 to 51 as the big-endian value 6.
    EXPECT_EQ(created.substr(14 + 96, 8), "00000006");

    len = 0;
    ASSERT_EQ(COSAPI_SKF_EnumApplication(k.handle, nullptr, nullptr, &len), COSAPI_RET_OK);
    // Each name is followed by a zero and the list ends with one more zero: 3 + 1 + 4 + 1 + 1 =
    // 10.
    EXPECT_EQ(len, 10u);  // "pay\0sign\0\0"
    Bytes names(len);
    len = 5;
    EXPECT_EQ(COSAPI_SKF_EnumApplication(k.handle, nullptr, names.data(), &len), COSAPI_RET_BUFFER_TOO_SMALL);
    // A buffer that is too small gets an error, and its caller's length stays at 5 rather than
    // being raised to the 10 needed.
    EXPECT_EQ(len, 5u);
    len = names.size();
    ASSERT_EQ(COSAPI_SKF_EnumApplication(k.handle, nullptr, names.data(), &len), COSAPI_RET_OK);
    EXPECT_EQ(names, concat({bytesOf("pay"), {0}, bytesOf("sign"), {0, 0}}));

    _COSAPI_SKF_AppOpenInfo open{};
    ASSERT_EQ(COSAPI_SKF_OpenApplication(k.handle, nullptr, u8(std::string("pay")), 3, &open), COSAPI_RET_OK);
    EXPECT_EQ(open.openWord, app);
    EXPECT_EQ(open.openByte2, 6);
    EXPECT_EQ(COSAPI_SKF_OpenApplication(k.handle, nullptr, u8(std::string("nope")), 4, &open),
              COSAPI_RET_FILE_NOT_FOUND);
    EXPECT_EQ(COSAPI_SKF_CloseApplication(k.handle, nullptr, app), COSAPI_RET_OK);
    // Close sends the two-byte handle as its only data, with an extended Lc of 2 and no Le.
    EXPECT_EQ(k.sent().back(), "80280000000002" + keysim::hex(be16(app)));

    EXPECT_EQ(COSAPI_SKF_DeleteApplication(k.handle, nullptr, u8(std::string("pay")), 3), COSAPI_RET_OK);
    // A name length of zero is refused.
    EXPECT_EQ(COSAPI_SKF_DeleteApplication(k.handle, nullptr, u8(std::string("pay")), 0), COSAPI_RET_ARGUMENTBAD);
    len = names.size();
    ASSERT_EQ(COSAPI_SKF_EnumApplication(k.handle, nullptr, names.data(), &len), COSAPI_RET_OK);
    EXPECT_EQ(Bytes(names.begin(), names.begin() + len), concat({bytesOf("sign"), {0, 0}}));
}

// The answer to instruction 26 must be exactly 10 bytes. Eleven bytes are refused before any field
// is written.
TEST(SkfApplications, OpenInformationIsExactlyTenBytes)
{
    SkfKey k;
    k.model.override(0x26, keysim::answer(Bytes(11, 0)));
    _COSAPI_SKF_AppOpenInfo open;
    std::memset(&open, 0xEE, sizeof open);
    EXPECT_EQ(COSAPI_SKF_OpenApplication(k.handle, nullptr, u8(std::string("a")), 1, &open),
              COSAPI_RET_RECEIVE_DATA_INVALID);
    EXPECT_EQ(open.openWord, 0xEEEEEEEEu);
    // 80 26 00 00, Lc 00 00 01, the name byte 61 ("a"), then a two-byte Le of 000A, which asks for
    // the 10 bytes.
    EXPECT_EQ(k.sent().back(), "8026000000000161000A");

    // The 10 bytes split as a 4-byte word, two single bytes and two 2-byte shorts, all big-endian:
    // 00000001 → 1, 02, 03, 0004 → 4, 0005 → 5.
    k.model.override(0x26, keysim::answer(Bytes{0, 0, 0, 1, 2, 3, 0, 4, 0, 5}));
    ASSERT_EQ(COSAPI_SKF_OpenApplication(k.handle, nullptr, u8(std::string("a")), 1, &open), COSAPI_RET_OK);
    EXPECT_EQ(open.openWord, 1u);
    EXPECT_EQ(open.openByte1, 2);
    EXPECT_EQ(open.openByte2, 3);
    EXPECT_EQ(open.openShort1, 4);
    EXPECT_EQ(open.openShort2, 5);
}

// Each file test starts with one application made by makeApp, and its handle goes in every file
// command.
class SkfFiles : public ::testing::Test {
protected:
    SkfKey k;
    uint16_t app = 0;
    void SetUp() override { app = makeApp(k, "files"); }
    // The attributes are zeroed first, so a name shorter than the field ends with zeros. The same
    // rights value is used for reading and writing, 0xFF unless one is given.
    uint32_t create(const std::string &name, uint32_t size, uint32_t rights = 0xFF)
    {
        _COSAPI_SKF_FileAttr attr;
        std::memset(&attr, 0, sizeof attr);
        std::memcpy(attr.fileName, name.data(), name.size());
        attr.fileSize = size;
        attr.readRights = rights;
        attr.writeRights = rights;
        return COSAPI_SKF_CreateFile(k.handle, nullptr, app, &attr);
    }
};

TEST_F(SkfFiles, WriteReadBackListAndDelete)
{
    const std::string name = "notes";
    ASSERT_EQ(create(name, 300), COSAPI_RET_OK);
    // The application in P1 and P2, the 44-byte attributes.
    EXPECT_EQ(k.sent().back().substr(0, 14), "8030" + keysim::hex(be16(app)) + "00002C");
    const Bytes data = skfsim::randomBytes(200);
    ASSERT_EQ(COSAPI_SKF_WriteFile(k.handle, nullptr, app, 50, u8(name), name.size(), data.data(), data.size()),
              COSAPI_RET_OK);
    Bytes back(200);
    uint64_t len = back.size();
    ASSERT_EQ(COSAPI_SKF_ReadFile(k.handle, nullptr, app, 50, 200, u8(name), name.size(), back.data(), &len),
              COSAPI_RET_OK);
    EXPECT_EQ(len, 200u);
    EXPECT_EQ(back, data);
    const Bytes stored = k.model.fileData("files", name);
    // The write at offset 50 fills bytes 50 to 249 of the 300-byte file held by the model.
    EXPECT_EQ(Bytes(stored.begin() + 50, stored.begin() + 250), data);

    // A buffer too small for what was read: refused after the read, the
    // caller's length kept.
    len = 10;
    // The read command is still sent; only then is the 200-byte answer found too large for the
    // 10-byte buffer.
    EXPECT_EQ(COSAPI_SKF_ReadFile(k.handle, nullptr, app, 50, 200, u8(name), name.size(), back.data(), &len),
              COSAPI_RET_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 10u);

    _COSAPI_SKF_FileInfo info{};
    ASSERT_EQ(COSAPI_SKF_GetFileInfo(k.handle, nullptr, app, u8(name), name.size(), &info), COSAPI_RET_OK);
    EXPECT_EQ(info.fileSize, 300u);
    EXPECT_EQ(info.readRights, 0xFFu);

    ASSERT_EQ(create("other", 8), COSAPI_RET_OK);
    Bytes names(64);
    len = names.size();
    ASSERT_EQ(COSAPI_SKF_EnumFiles(k.handle, nullptr, app, names.data(), &len), COSAPI_RET_OK);
    // Files are listed in creation order with the same zero-separated, double-zero-ended form as
    // applications.
    EXPECT_EQ(Bytes(names.begin(), names.begin() + len), concat({bytesOf("notes"), {0}, bytesOf("other"), {0, 0}}));

    ASSERT_EQ(COSAPI_SKF_DeleteFile(k.handle, nullptr, app, u8(name), name.size()), COSAPI_RET_OK);
    EXPECT_EQ(COSAPI_SKF_GetFileInfo(k.handle, nullptr, app, u8(name), name.size(), &info), COSAPI_RET_FILE_NOT_FOUND);
}

TEST_F(SkfFiles, ProtectedFileNeedsTheUserPin)
{
    const std::string name = "secret";
    // With rights 0x10 the write is refused until verifyPin for the user PIN succeeds on this
    // application.
    ASSERT_EQ(create(name, 16, 0x10), COSAPI_RET_OK);
    const Bytes data(16, 0x42);
    EXPECT_EQ(COSAPI_SKF_WriteFile(k.handle, nullptr, app, 0, u8(name), name.size(), data.data(), data.size()),
              COSAPI_RET_DEV_NEED_PIN);
    ASSERT_EQ(verifyPin(k, PIN_TYPE_USER, app, "user-1357"), COSAPI_RET_OK);
    EXPECT_EQ(COSAPI_SKF_WriteFile(k.handle, nullptr, app, 0, u8(name), name.size(), data.data(), data.size()),
              COSAPI_RET_OK);
}

TEST_F(SkfFiles, ReadCommandLayout)
{
    k.model.override(0x38, keysim::answer(Bytes(3, 0x61)));
    Bytes out(0x100);
    uint64_t len = out.size();
    ASSERT_EQ(COSAPI_SKF_ReadFile(k.handle, nullptr, 0x0102, 0x10, 0x100, u8(std::string("ab")), 2, out.data(), &len),
              COSAPI_RET_OK);
    // Data of 10 bytes: application 0102, offset 0010, size 0100, name length 0002, name 6162. Le
    // 0100 asks for the 256 requested bytes.
    EXPECT_EQ(k.sent().back(), "8038000000000A01020010010000026162"
                               "0100");
    // len becomes the length actually answered, here 3, not the 256 asked for.
    EXPECT_EQ(len, 3u);
    // Length query: the command is still sent once.
    k.model.override(0x38, keysim::answer(Bytes(7, 0x61)));
    const size_t before = k.sentCount();
    // With a null buffer the read still takes place, and len reports the 7 bytes answered.
    ASSERT_EQ(COSAPI_SKF_ReadFile(k.handle, nullptr, 0x0102, 0, 7, u8(std::string("ab")), 2, nullptr, &len),
              COSAPI_RET_OK);
    EXPECT_EQ(len, 7u);
    EXPECT_EQ(k.sentCount(), before + 1);
}

// Offsets, sizes and lengths travel in 16-bit fields: a larger value would
// name another place of the file, so it is refused before anything is
// sent.
TEST_F(SkfFiles, SixteenBitFieldsAreNotCut)
{
    const std::string name = "big";
    const Bytes data(0x10000, 1);
    Bytes out(16);
    uint64_t len = out.size();
    const size_t before = k.sentCount();
    EXPECT_EQ(COSAPI_SKF_ReadFile(k.handle, nullptr, app, 0x10000, 4, u8(name), name.size(), out.data(), &len),
              COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(COSAPI_SKF_ReadFile(k.handle, nullptr, app, 0, 0x10004, u8(name), name.size(), out.data(), &len),
              COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(COSAPI_SKF_WriteFile(k.handle, nullptr, app, 0x10001, u8(name), name.size(), data.data(), 4),
              COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(COSAPI_SKF_WriteFile(k.handle, nullptr, app, 0, u8(name), name.size(), data.data(), data.size()),
              COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(COSAPI_SKF_WriteFile(k.handle, nullptr, app, 0, u8(name), 0x10000, data.data(), 4),
              COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(COSAPI_SKF_WriteFile(k.handle, nullptr, app, 0, u8(name), name.size(), data.data(), 0),
              COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(k.sentCount(), before);
}

// The container is created, reopened to the same handle, closed, listed, queried and deleted
// within one application.
TEST(SkfContainers, LifeOfAContainer)
{
    SkfKey k;
    const uint16_t app = makeApp(k, "con-app");
    const std::string name = "keys-1";
    uint16_t con = 0;
    // Creating needs the user PIN.
    EXPECT_EQ(COSAPI_SKF_CreateContainer(k.handle, nullptr, app, u8(name), name.size(), &con), COSAPI_RET_DEV_NEED_PIN);
    ASSERT_EQ(verifyPin(k, PIN_TYPE_USER, app, "user-1357"), COSAPI_RET_OK);
    ASSERT_EQ(COSAPI_SKF_CreateContainer(k.handle, nullptr, app, u8(name), name.size(), &con), COSAPI_RET_OK);
    // Lc 8 is the 2-byte application plus the 6-byte name "keys-1". Le 0002 asks for the two-byte
    // handle.
    EXPECT_EQ(k.sent().back(), "80400000000008" + keysim::hex(be16(app)) + keysim::hex(bytesOf(name)) + "0002");
    uint16_t again = 0;
    ASSERT_EQ(COSAPI_SKF_OpenContainer(k.handle, nullptr, app, u8(name), name.size(), &again), COSAPI_RET_OK);
    EXPECT_EQ(again, con);
    EXPECT_EQ(COSAPI_SKF_CloseContainer(k.handle, nullptr, app, con), COSAPI_RET_OK);

    Bytes list(32);
    uint64_t len = list.size();
    ASSERT_EQ(COSAPI_SKF_EnumContainer(k.handle, nullptr, app, list.data(), &len), COSAPI_RET_OK);
    EXPECT_EQ(Bytes(list.begin(), list.begin() + len), concat({bytesOf(name), {0, 0}}));
    // Listing sends the application handle and no Le, unlike the file read, which gives its size
    // as Le.
    EXPECT_EQ(k.sent().back(), "80460000000002" + keysim::hex(be16(app)));  // data, no Le

    _COSAPI_SKF_ContainerInfo info{};
    ASSERT_EQ(COSAPI_SKF_GetContainerInfo(k.handle, nullptr, app, u8(name), name.size(), &info), COSAPI_RET_OK);
    EXPECT_EQ(info.containerByte1, 0);  // no key yet

    ASSERT_EQ(COSAPI_SKF_DeleteContainer(k.handle, nullptr, app, u8(name), name.size()), COSAPI_RET_OK);
    EXPECT_EQ(COSAPI_SKF_OpenContainer(k.handle, nullptr, app, u8(name), name.size(), &again),
              COSAPI_RET_FILE_NOT_FOUND);
}

// Container names may be at most 64 bytes, and answers must have their expected lengths. The model
// is overridden per instruction to feed short or odd answers.
TEST(SkfContainers, NamesAndAnswerLengths)
{
    SkfKey k;
    const Bytes name64(64, 'c'), name65(65, 'c');
    uint16_t con = 0;
    k.model.override(0x40, keysim::answer(Bytes{0x00, 0x07}));
    ASSERT_EQ(COSAPI_SKF_CreateContainer(k.handle, nullptr, 0x0001, name64.data(), name64.size(), &con), COSAPI_RET_OK);
    // The handle answer 00 07 is read big-endian as 7.
    EXPECT_EQ(con, 7);
    // 66 = 2 handle bytes + 64 name bytes.
    EXPECT_EQ(k.sent().back().substr(0, 14), "80400000000042");  // 66 data bytes
    const size_t before = k.sentCount();
    // A name of 65 bytes, a zero length or a null info pointer are all refused before a command
    // goes out.
    EXPECT_EQ(COSAPI_SKF_CreateContainer(k.handle, nullptr, 1, name65.data(), name65.size(), &con),
              COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(COSAPI_SKF_OpenContainer(k.handle, nullptr, 1, name64.data(), 0, &con), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(COSAPI_SKF_DeleteContainer(k.handle, nullptr, 1, name65.data(), name65.size()), COSAPI_RET_ARGUMENTBAD);
    _COSAPI_SKF_ContainerInfo info;
    EXPECT_EQ(COSAPI_SKF_GetContainerInfo(k.handle, nullptr, 1, name64.data(), name64.size(), nullptr),
              COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(k.sentCount(), before);

    // A handle answer of one byte is refused; the caller's handle kept.
    con = 0x5555;
    k.model.override(0x42, keysim::answer(Bytes{0x01}));
    EXPECT_EQ(COSAPI_SKF_OpenContainer(k.handle, nullptr, 1, name64.data(), 3, &con), COSAPI_RET_RECEIVE_DATA_INVALID);
    EXPECT_EQ(con, 0x5555);

    // An empty container list is no list.
    k.model.override(0x46, keysim::answer(Bytes{}));
    Bytes list(8);
    uint64_t len = list.size();
    EXPECT_EQ(COSAPI_SKF_EnumContainer(k.handle, nullptr, 1, list.data(), &len), COSAPI_RET_RECEIVE_DATA_INVALID);

    // The first 11 bytes of a longer information answer, integers big-endian.
    k.model.override(0x4A, keysim::answer(Bytes{2, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, 0xFF}));
    ASSERT_EQ(COSAPI_SKF_GetContainerInfo(k.handle, nullptr, 1, name64.data(), 3, &info), COSAPI_RET_OK);
    EXPECT_EQ(info.containerByte1, 2);
    EXPECT_EQ(static_cast<uint32_t>(info.containerWord1), 256u);  // packed: read by value
    EXPECT_EQ(static_cast<uint32_t>(info.containerWord2), 256u);
    EXPECT_EQ(info.containerByte2, 1);
    EXPECT_EQ(info.containerByte3, 0);
    // Ten bytes are one short of the 11 read, so the answer is refused.
    k.model.override(0x4A, keysim::answer(Bytes(10, 0)));
    EXPECT_EQ(COSAPI_SKF_GetContainerInfo(k.handle, nullptr, 1, name64.data(), 3, &info),
              COSAPI_RET_RECEIVE_DATA_INVALID);
}

}  // namespace
}  // namespace skftest
