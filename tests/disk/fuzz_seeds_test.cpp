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

TEST(DiskFuzzSeeds, AnswerSequencesOfTheObjects)
{
    const char *dir = std::getenv("COSAPI_FUZZ_SEEDS_DIR");
    if (!dir)
        GTEST_SKIP() << "COSAPI_FUZZ_SEEDS_DIR not set";
    const std::string out = std::string(dir) + "/fuzz_disk_objects";
    mkdir(out.c_str(), 0755);
    disksim::DiskDevice qlmn(DiskKind::QLMN), safe(DiskKind::Safe);
    qlmn.locked[1] = true;
    safe.serial = pinBytes("SD-SEED");
    // The customer disk's device information 0x1E419, then a list and a name.
    const Bytes pinState = {0, 5}, slots = {1, 4};
    Bytes name(33, 0);
    name[0] = 2, name[1] = 'h', name[2] = 'i';
    writeSequence(out + "/qlmn_info", 1, 4,
                  {framedMessage(pinState), framedMessage(slots), framedMessage({}),
                   rawAnswer(qlmn, cdbOf({0x3C, 0x05, 0x01}), false),
                   rawAnswer(qlmn, cdbOf({0x3C, 0x04, 0x05, 0, 0, 0, 1}, true), true),
                   rawAnswer(qlmn, cdbOf({0x3C, 0x04, 0x05, 0, 0, 0, 2}, true), true),
                   framedMessage(Bytes(qlmn.versionText.begin(), qlmn.versionText.end())),
                   framedMessage(qlmn.serialText), framedMessage(slots), framedMessage({1}), framedMessage(slots),
                   framedMessage({}), framedMessage({}), framedMessage(slots), framedMessage(name),
                   framedMessage(pinState), framedMessage(pinState)});
    // The secure disk: challenge, then its serial number.
    safe.authLevel = 1;
    writeSequence(out + "/safe_serial", 3, 2,
                  {rawAnswer(safe, cdbOf({0x3C, 0x06, 0x01}), false), rawAnswer(safe, cdbOf({0x3C, 0x03}), false)});
}

}  // namespace
