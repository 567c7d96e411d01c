// Seeds of the disk fuzz targets, made by the disk model: with
// COSAPI_FUZZ_SEEDS_DIR set, writes one file per valid answer into
// <dir>/fuzz_disk_answers/ (selector, capacity, answer bytes) and one per
// answer sequence into <dir>/fuzz_disk_objects/ (selector, capacity, then
// length-prefixed answers); the files are committed under fuzz/corpus/.
// Without the variable it only checks that the model gives answers the
// readers accept. To write them:
//   COSAPI_FUZZ_SEEDS_DIR=$PWD/fuzz/corpus build/tests/disk/disk_flat --gtest_filter='DiskFuzzSeeds*'
#include <algorithm>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "api/device/DevAPI_FPDiskQLMN.h"
#include "api/device/DevAPI_SafeDisk.h"
#include "api/fingerprint/FPAPI_FPDiskQLMN.h"
#include "api/pin/AuthAPI_FPDiskQLMN.h"
#include "api/disk/DiskAPI_FPDiskQLMN.h"
#include "api/disk/DiskAPI_SafeDisk.h"
#include "api/shared/DiskAnswer.h"
#include "DiskRig.h"
#include "proto/ProtoCodecs.h"

using namespace disktest;

namespace {

// The plain block the disk gives for a raw read command block.
Bytes rawAnswer(disksim::DiskDevice &disk, const Bytes &cdb, bool keyed)
{
    Bytes env = protosim::buildScsiEnvelope(cdb, {});
    _deviceContext ctx{};
    ctx.direction = DEVCTX_RECEIVE_ONLY;
    sim::Bytes answer;
    EXPECT_EQ(disk.transfer(&ctx, env.data(), env.size(), 512, answer), DEVIO_RET_OK);
    return keyed ? disksim::aes256Ecb(disk.key(), answer, false) : answer;
}

Bytes cdbOf(std::initializer_list<uint8_t> head, bool marked = false)
{
    Bytes cdb(16, 0);
    std::copy(head.begin(), head.end(), cdb.begin());
    if (marked)
        cdb[8] = 0x01, cdb[14] = 0x4F;
    return cdb;
}

TEST(DiskFuzzSeeds, ModelAnswersAreAcceptedAndWrittenAsSeeds)
{
    disksim::DiskDevice safe(DiskKind::Safe), sage(DiskKind::Sage), fp(DiskKind::Type3);
    safe.authLevel = 1;
    safe.serial = pinBytes("TQRN-SD-42");
    disksim::DiskDevice::Lun lun;
    lun.start = 0x800, lun.count = 0x10000, lun.attribute = LUN_ATTR_PUBLIC;
    safe.luns = {lun, lun};
    sage.luns = {lun};
    fp.locked[2] = true;
    Bytes slot(33, 0);
    slot[0] = 3, slot[1] = 'a', slot[2] = 'b', slot[3] = 'c';

    struct Seed {
        const char *name;
        uint8_t selector, capacity;
        Bytes answer;
    };
    const std::vector<Seed> seeds = {
        {"table24", 1, 4, rawAnswer(safe, cdbOf({0x3C, 0x04, 0x02}), true)},
        {"table24_count", 0, 0, rawAnswer(safe, cdbOf({0x3C, 0x04, 0x02}), true)},
        {"table_sage", 2, 4, rawAnswer(sage, cdbOf({0x3C, 0x04, 0x02}, true), true)},
        {"version_text", 3, 0, Bytes(sage.versionText.begin(), sage.versionText.end())},
        {"info_text", 4, 0, Bytes(fp.versionText.begin(), fp.versionText.end())},
        {"info_data", 5, 0, fp.serialText},
        {"version_block", 6, 1, rawAnswer(fp, cdbOf({0x3C, 0x05, 0x01}), false)},
        {"safe_serial", 7, 0, rawAnswer(safe, cdbOf({0x3C, 0x03}), false)},
        {"lock_state", 8, 0, rawAnswer(fp, cdbOf({0x3C, 0x04, 0x05, 0, 0, 0, 2}, true), true)},
        {"name_slot", 9, 33, slot},
    };
    const char *dir = std::getenv("COSAPI_FUZZ_SEEDS_DIR");
    std::string out = dir ? std::string(dir) + "/fuzz_disk_answers" : "";
    if (dir)
        mkdir(out.c_str(), 0755);
    for (const Seed &s : seeds) {
        SCOPED_TRACE(s.name);
        ASSERT_FALSE(s.answer.empty());
        if (!dir)
            continue;
        FILE *f = std::fopen((out + "/" + s.name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputc(s.selector, f);
        std::fputc(s.capacity, f);
        std::fwrite(s.answer.data(), 1, s.answer.size(), f);
        std::fclose(f);
    }
    // The model's answers are what the readers accept.
    _COSAPI_LunInfo luns[4];
    uint64_t count = 4;
    EXPECT_EQ(DiskAnswer_PartitionTable(seeds[0].answer.data(), seeds[0].answer.size(), luns, &count), COSAPI_RET_OK);
    EXPECT_EQ(count, 2u);
    int state = -1;
    EXPECT_EQ(DiskAnswer_LockState(seeds[8].answer.data(), seeds[8].answer.size(), &state), COSAPI_RET_OK);
    EXPECT_EQ(state, 1);
    uint8_t serial[32];
    EXPECT_EQ(DiskAnswer_SafeSerial(seeds[7].answer.data(), seeds[7].answer.size(), serial), COSAPI_RET_OK);
}

// One framed answer as the object fuzz target takes it: status, an even
// echo byte (the command written), the data.
Bytes framedMessage(const Bytes &data)
{
    Bytes m(2 + data.size(), 0x00);
    std::copy(data.begin(), data.end(), m.begin() + 2);
    return m;
}

void writeSequence(const std::string &path, uint8_t selector, uint8_t capacity, const std::vector<Bytes> &messages)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputc(selector, f);
    std::fputc(capacity, f);
    for (const Bytes &m : messages) {
        std::fputc(int(m.size() >> 8), f);
        std::fputc(int(m.size() & 0xFF), f);
        std::fwrite(m.data(), 1, m.size(), f);
    }
    std::fclose(f);
}

// The transport of the objects' target: each read takes the next message of
// a seed and wraps it the way the target does. A read of the framed buffer
// command gets a frame of the message's status (byte 0), echo (byte 1: odd
// as it is, even the command last written) and data, with its CRC, in whole
// 512-byte blocks, enciphered; a raw read gets the message as it is,
// enciphered where the command is keyed (whole blocks only). Writes are
// taken; a framed write's command byte is remembered.
class ObjectSeedDevice : public sim::FuncListDevice {
public:
    ObjectSeedDevice(std::vector<Bytes> messages, const uint8_t *key)
        : sim::FuncListDevice({"simseed-disk0"}), messages_(std::move(messages)), key_(key)
    {}
    int32_t transfer(const _deviceContext *ctx, const uint8_t *data, uint64_t len, uint64_t capacity,
                     sim::Bytes &answer) override
    {
        if (ctx == nullptr || data == nullptr || len < 17 || data[0] != 16)
            return DEVIO_RET_ARGUMENTBAD;
        const uint8_t *cdb = data + 1;
        if (ctx->direction == DEVCTX_SEND_ONLY) {
            if (cdb[0] == 0x3B && cdb[1] == 0x02 && len >= 17 + 16)
                lastCommand_ = disksim::aes256Ecb(key_, Bytes(data + 17, data + 33), false)[5];
            return DEVIO_RET_OK;
        }
        if (next_ == messages_.size())
            return DEVIO_RET_COMMUNICATE_FAIL;
        const Bytes &msg = messages_[next_++];
        Bytes wire;
        if (cdb[0] == 0x3C && cdb[1] == 0x01) {
            const uint8_t status = msg.size() > 0 ? msg[0] : 0;
            const uint8_t echo = msg.size() > 1 && (msg[1] & 1) ? msg[1] : lastCommand_;
            const uint8_t head[3] = {0, 0, 0};
            const disksim::DiskAnswer a{status, Bytes(msg.begin() + std::min<size_t>(msg.size(), 2), msg.end())};
            wire = disksim::DiskModel::answerFrame(head, echo, a);
            wire.resize((wire.size() + 511) / 512 * 512, 0);
            wire = cipher(wire);
        } else {
            const bool keyed = cdb[0] == 0x3C && (cdb[1] == 0x04 || (cdb[1] == 0x05 && cdb[8] == 0x01));
            wire = keyed ? cipher(msg) : msg;
        }
        answer.assign(wire.begin(), wire.begin() + std::min<size_t>(wire.size(), capacity));
        return DEVIO_RET_OK;
    }
    size_t used() const { return next_; }

private:
    Bytes cipher(const Bytes &plain) const
    {
        return plain.empty() || plain.size() % 16 != 0 ? plain : disksim::aes256Ecb(key_, plain, true);
    }
    std::vector<Bytes> messages_;
    const uint8_t *key_;
    size_t next_ = 0;
    uint8_t lastCommand_ = 0;
};

// A seed read through the target's transport: the objects of its family are
// handed the connection.
struct SeedConnection {
    SeedConnection(const std::vector<Bytes> &messages, const uint8_t *key) : device(messages, key), reg(device)
    {
        EXPECT_TRUE(reg.ok());
        const _DEV_ENUM_ELEMENT element = reg.element();
        EXPECT_EQ(DeviceIo_Connect_Ex(&element, nullptr, &handle), DEVIO_RET_OK);
    }
    ~SeedConnection() { DeviceIo_DisConnect_Ex(handle, nullptr); }
    PauseRecorder quiet;
    ObjectSeedDevice device;
    sim::FuncListRegistration reg;
    void *handle = nullptr;
};

// The answer sequences of the objects' target, each read by the objects of
// its family in the target's order of operations: every answer is taken as
// the answer it stands for, and every answer of the sequence is read. The
// sequences are written as seeds when COSAPI_FUZZ_SEEDS_DIR is set.
TEST(DiskFuzzSeeds, AnswerSequencesOfTheObjects)
{
    disksim::DiskDevice qlmn(DiskKind::QLMN), safe(DiskKind::Safe);
    disksim::DiskDevice::Lun lun;
    lun.start = 0x800, lun.count = 0x10000, lun.attribute = LUN_ATTR_PUBLIC;
    qlmn.locked[1] = true;
    qlmn.luns = {lun};
    safe.serial = pinBytes("SD-SEED");
    safe.luns = {lun};
    const Bytes pinState = {0, 5}, slots = {1, 4};
    Bytes name(33, 0);
    name[0] = 2, name[1] = 'h', name[2] = 'i';
    const Bytes table = cdbOf({0x3C, 0x04, 0x02});
    // The customer disk (capacity 4): device information 0x1E419, the list,
    // a verification poll, an enrollment poll (the enroll command, odd, is
    // echoed as it is), a name, the PIN state twice, the partition table.
    const std::vector<Bytes> qlmnInfo = {framedMessage(pinState),
                                         framedMessage(slots),
                                         framedMessage({}),
                                         rawAnswer(qlmn, cdbOf({0x3C, 0x05, 0x01}), false),
                                         rawAnswer(qlmn, cdbOf({0x3C, 0x04, 0x05, 0, 0, 0, 1}, true), true),
                                         rawAnswer(qlmn, cdbOf({0x3C, 0x04, 0x05, 0, 0, 0, 2}, true), true),
                                         framedMessage(Bytes(qlmn.versionText.begin(), qlmn.versionText.end())),
                                         framedMessage(qlmn.serialText),
                                         framedMessage(slots),
                                         framedMessage({1}),
                                         Bytes{0x00, DISK_CMD_ENROLL},
                                         framedMessage(name),
                                         framedMessage(pinState),
                                         framedMessage(pinState),
                                         rawAnswer(qlmn, table, true)};
    // The secure disk (capacity 2): the challenge of the connection's
    // authentication, its serial number, the partition table.
    safe.authLevel = 1;
    const std::vector<Bytes> safeSerial = {rawAnswer(safe, cdbOf({0x3C, 0x06, 0x01}), false),
                                           rawAnswer(safe, cdbOf({0x3C, 0x03}), false), rawAnswer(safe, table, true)};

    {
        SCOPED_TRACE("qlmn_info");
        BaseAPIEx_SageTS sender;
        SeedConnection c(qlmnInfo, sender.cryptParam.key);
        FPAPI_FPDiskQLMN fp(&sender);
        AuthAPI_FPDiskQLMN auth(&sender);
        DevAPI_FPDiskQLMN dev(&sender);
        DiskAPI_FPDiskQLMN disk(&sender);
        _COSAPI_DevInfo info;
        memset(&info, 0, sizeof info);
        EXPECT_EQ(dev.getDeviceInfo(c.handle, nullptr, 0x1E419, &fp, &info), COSAPI_RET_OK);
        EXPECT_EQ(info.lockState1, 1);
        EXPECT_EQ(Bytes(info.cosVersion, info.cosVersion + 4), Bytes(qlmn.version.begin(), qlmn.version.end()));
        Records list(4);
        uint64_t count = 4;
        EXPECT_EQ(fp.getFPList(c.handle, nullptr, list.list, &count), COSAPI_RET_OK);
        EXPECT_EQ(count, 2u);
        // The target starts no verification: the command its transport
        // echoes (the list, written last) is not the one polled for.
        Results results(4);
        count = 4;
        EXPECT_EQ(fp.getVerifyFPState(c.handle, nullptr, nullptr, results.list, &count),
                  COSAPI_RET_RECEIVE_DATA_INVALID);
        EXPECT_EQ(fp.enrollFP(c.handle, nullptr, nullptr), COSAPI_RET_ARGUMENTBAD);  // the slot is the caller's
        _COSAPI_FPRecord newFP = indexRecord(0);
        EXPECT_EQ(fp.getEnrollFPState(c.handle, nullptr, nullptr, &newFP), COSAPI_RET_OK);
        _COSAPI_FPRecord slot = indexRecord(4);
        char text[4] = {0};
        uint64_t len = sizeof text;
        EXPECT_EQ(fp.readFPName(c.handle, nullptr, &slot, text, &len), COSAPI_RET_OK);
        EXPECT_EQ(std::string(text), "hi");
        uint64_t retries = 0;
        uint8_t unset = 9;
        EXPECT_EQ(auth.getRetryCount(c.handle, nullptr, 1, &retries), COSAPI_RET_OK);
        EXPECT_EQ(retries, 5u);
        EXPECT_EQ(auth.getPINInitState(c.handle, nullptr, 1, &unset), COSAPI_RET_OK);
        EXPECT_EQ(unset, 1);
        _COSAPI_LunInfo luns[4];
        count = 4;
        EXPECT_EQ(disk.getPartitionInfo(c.handle, nullptr, luns, &count), COSAPI_RET_OK);
        EXPECT_EQ(count, 1u);
        EXPECT_EQ(c.device.used(), qlmnInfo.size());
    }
    {
        SCOPED_TRACE("safe_serial");
        BaseAPIEx_SafeDisk sender;
        SeedConnection c(safeSerial, sender.cryptParam.key);
        DevAPI_SafeDisk dev(&sender);
        DiskAPI_SafeDisk disk(&sender);
        EXPECT_EQ(dev.initdevice(c.handle, nullptr), COSAPI_RET_OK);
        _COSAPI_DevInfo info;
        memset(&info, 0, sizeof info);
        EXPECT_EQ(dev.getDeviceInfo(c.handle, nullptr, DEVINFO_SERIAL_NUMBER, nullptr, &info), COSAPI_RET_OK);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(info.serialNumber)), "SD-SEED");
        _COSAPI_LunInfo luns[2];
        uint64_t count = 2;
        EXPECT_EQ(disk.getPartitionInfo(c.handle, nullptr, luns, &count), COSAPI_RET_OK);
        EXPECT_EQ(count, 1u);
        EXPECT_EQ(c.device.used(), safeSerial.size());
    }

    const char *dir = std::getenv("COSAPI_FUZZ_SEEDS_DIR");
    if (dir == nullptr)
        return;
    const std::string out = std::string(dir) + "/fuzz_disk_objects";
    mkdir(out.c_str(), 0755);
    writeSequence(out + "/qlmn_info", 1, 4, qlmnInfo);
    writeSequence(out + "/safe_serial", 3, 2, safeSerial);
}

}  // namespace
