// Device information, partitions, locks, sectors, ISO area and serial
// numbers of the disks through the flat interface.
#include <openssl/evp.h>

#include <functional>

#include "api/device/DevAPI_SafeDisk.h"
#include "DiskRig.h"

using namespace disktest;

namespace {

_COSAPI_DevInfo info(DiskRig &rig, uint32_t mask, uint32_t *rc)
{
    _COSAPI_DevInfo out;
    memset(&out, 0xA5, sizeof out);
    *rc = COSAPI_GetDeviceInfo(rig.handle, nullptr, mask, &out);
    return out;
}

// Sage disk asked for both states, version and serial in one call, then probed for refused masks
// and for the short path taken when no PIN is set.
TEST(DiskInfo, SageDiskStatesVersionAndSerial)
{
    DiskRig rig(DiskKind::Sage);
    // PIN 1 is set and verified and slot 4 enrolled, so the expected states are logged in for the
    // PIN and enrolled but unverified for the fingers.
    rig.disk.pins[1].set = true;
    rig.disk.pins[1].verified = true;
    rig.disk.fingers[4] = true;
    uint32_t rc = 0;
    // Mask 0x419 is the full set this disk accepts; 0x800 just below lies outside it and is
    // refused.
    _COSAPI_DevInfo got = info(rig, 0x419, &rc);
    ASSERT_EQ(rc, COSAPI_RET_OK);
    EXPECT_EQ(got.pinState, PIN_LOGIN);
    EXPECT_EQ(got.fpState, FP_LOGOUT);        // fingers enrolled, none verified
    // Characters 1, 3 and 4 after the marker become bytes 0, 2 and 3; byte 1 of the expected value
    // is 0.
    const uint8_t version[4] = {1, 0, 2, 3};  // "-v1.23"
    EXPECT_EQ(0, memcmp(got.cosVersion, version, 4));
    // The first seven bytes are the six serial characters followed by their terminating zero.
    EXPECT_EQ(Bytes(got.serialNumber, got.serialNumber + 7), Bytes({'S', 'N', '0', '0', '4', '2', 0}));
    // The 0xA5 fill would show here if the flat function had not cleared the structure before
    // filling the asked fields.
    EXPECT_EQ(got.lockState1, 0);  // not asked: left as the flat function cleared it

    // Bits outside 0x419 are refused before any exchange; mask 0 sends nothing.
    size_t before = rig.exchanges();
    info(rig, 0x800, &rc);
    EXPECT_EQ(rc, COSAPI_RET_NOT_SUPPORTED);
    info(rig, 0, &rc);
    EXPECT_EQ(rc, COSAPI_RET_OK);
    // The count is unchanged across both calls, so the refusal and the empty mask both return
    // before any command reaches the disk.
    EXPECT_EQ(rig.exchanges(), before);

    // A PIN-set byte of 0 is PIN_UNSET without the verify-state query; no
    // finger is FP_UNSET.
    rig.disk.pins[1].set = false;
    rig.disk.fingers.clear();
    rig.clearLog();
    // Mask 0x401 asks only the two state fields that the first call checked besides version and
    // serial.
    got = info(rig, 0x401, &rc);
    EXPECT_EQ(rc, COSAPI_RET_OK);
    EXPECT_EQ(got.pinState, PIN_UNSET);
    EXPECT_EQ(got.fpState, FP_UNSET);
    // The log was cleared just before, so these are the only framed commands: one for the PIN and
    // then 0x05. The verify-state query that a set PIN needs is absent.
    ASSERT_EQ(rig.disk.framed.size(), 2u);
    EXPECT_EQ(rig.disk.framed[0].cmd, 0x52);
    EXPECT_EQ(rig.disk.framed[1].cmd, 0x05);
}

// Each version text is put on the simulated disk and read with mask 0x11, the PIN state plus the
// version.
TEST(DiskInfo, VersionTextNeedsFourCharactersAfterTheMarker)
{
    const struct {
        const char *text;
        uint32_t rc;
    } cases[] = {
        {"fw-v1.23", COSAPI_RET_OK},
        {"fw-v1.2", COSAPI_RET_RECEIVE_DATA_INVALID},  // three characters arrived
        {"fw 1.23", COSAPI_RET_RECEIVE_DATA_INVALID},
        {"fw-v9.07", COSAPI_RET_OK},
        // The characters that become numbers must be decimal digits.
        {"fw-vABCD", COSAPI_RET_RECEIVE_DATA_INVALID},
        {"fw-v:.23", COSAPI_RET_RECEIVE_DATA_INVALID},
        {"fw-v1.2/", COSAPI_RET_RECEIVE_DATA_INVALID},
        {"fw-v1.x3", COSAPI_RET_RECEIVE_DATA_INVALID},
        {"", COSAPI_RET_RECEIVE_DATA_INVALID},
    };
    DiskRig rig(DiskKind::Sage);
    // The PIN is left unset so the PIN field has a known value whatever happens to the version
    // group.
    rig.disk.pins[1].set = false;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        rig.disk.versionText = c.text;
        uint32_t rc = 0;
        // The same rig is reused for every row; only the version text changes between calls.
        _COSAPI_DevInfo got = info(rig, 0x11, &rc);
        EXPECT_EQ(rc, c.rc);
        // The PIN state is checked even on failing rows: groups are filled in order, and a later
        // failure does not undo an earlier one.
        EXPECT_EQ(got.pinState, PIN_UNSET);  // an earlier group stays written
        if (c.rc != COSAPI_RET_OK) {
            // On failure the first version byte is 0, not the 0xA5 fill, so the field is cleared
            // before or during parsing.
            EXPECT_EQ(got.cosVersion[0], 0);
        }
    }
}

// Four fingerprint-disk families, each with its own mask and its own ordered list of lock-area
// queries.
TEST(DiskInfo, FingerprintDisksBlockLocksTextAndData)
{
    const struct {
        DiskKind kind;
        uint32_t mask;
        std::vector<int> areas;  // lock-state queries, in order
    } cases[] = {
        {DiskKind::QLMN, 0x1E419, {1, 2}},
        {DiskKind::Type3, 0x1E419, {2, 3}},
        {DiskKind::Type1, 0x1A419, {2}},
        {DiskKind::Type2, 0x1A419, {2}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.kind));
        DiskRig rig(c.kind);
        // Only the first queried area is locked, so lockState1 must read 1 and, where a second
        // area is queried, lockState2 must read 0.
        rig.disk.locked[c.areas[0]] = true;
        rig.clearLog();
        uint32_t rc = 0;
        // The two-area families differ from the one-area families by mask bit 0x4000; the one-area
        // families refuse that bit further down.
        _COSAPI_DevInfo got = info(rig, c.mask, &rc);
        ASSERT_EQ(rc, COSAPI_RET_OK);
        const uint8_t version[4] = {2, 0, 1, 5};
        EXPECT_EQ(0, memcmp(got.cosVersion, version, 4));
        // The serial field carries the first 24 characters of the disk serial, and bytes 24 to 31
        // are zero.
        EXPECT_EQ(std::string(reinterpret_cast<char *>(got.serialNumber), 24), rig.disk.diskSerial.substr(0, 24));
        EXPECT_EQ(Bytes(got.serialNumber + 24, got.serialNumber + 32), Bytes(8, 0));
        EXPECT_EQ(got.lockState1, 1);
        if (c.areas.size() > 1) {
            EXPECT_EQ(got.lockState2, 0);
        }
        // infoText receives the disk's version text, and infoData the serial text with its
        // terminator.
        EXPECT_STREQ(got.infoText, rig.disk.versionText.c_str());
        EXPECT_EQ(Bytes(got.infoData, got.infoData + 7), Bytes({'S', 'N', '0', '0', '4', '2', 0}));
        // One version block serves both fields; one query per lock area.
        std::vector<int> areas;
        // This picks out the area byte (cdb[6]) of every raw command starting 3C 04, in the order
        // sent, so both the count and the order of lock queries are checked.
        for (const auto &r : rig.disk.raw)
            if (r.cdb[0] == 0x3C && r.cdb[1] == 0x04)
                areas.push_back(r.cdb[6]);
        EXPECT_EQ(areas, c.areas);
        const std::vector<std::string> heads = rig.disk.rawHeads();
        EXPECT_EQ(std::count(heads.begin(), heads.end(), "3C0501"), 1);
        // The PIN-state query of the information carries 0A.
        EXPECT_EQ(rig.disk.framed[0].data, Bytes{0x0A});
        // Single-area families refuse 0x4000, the bit that gives the second lock state on two-area
        // families.
        if (c.areas.size() == 1) {
            info(rig, 0x4000, &rc);
            EXPECT_EQ(rc, COSAPI_RET_NOT_SUPPORTED);
        }
    }
}

// Customer-disk limits: 127 text characters come back, 128 are refused; 32 data bytes come back
// with a terminator, 33 are refused.
TEST(DiskInfo, TextAndDataLimits)
{
    DiskRig rig(DiskKind::QLMN);
    uint32_t rc = 0;
    rig.disk.versionText = std::string(127, 't');
    // Mask 0x8000 asks the text field alone; 0x10000 further down asks the data field alone.
    _COSAPI_DevInfo got = info(rig, 0x8000, &rc);
    EXPECT_EQ(rc, COSAPI_RET_OK);
    // All 127 characters arrive with a terminator after them.
    EXPECT_EQ(strlen(got.infoText), 127u);
    rig.disk.versionText = std::string(128, 't');
    info(rig, 0x8000, &rc);
    // A 128-character text is refused as invalid received data, not cut short.
    EXPECT_EQ(rc, COSAPI_RET_RECEIVE_DATA_INVALID);
    rig.disk.serialText = Bytes(32, 's');
    got = info(rig, 0x10000, &rc);
    EXPECT_EQ(rc, COSAPI_RET_OK);
    // The 32 data bytes are followed by a zero byte, 33 bytes in all.
    EXPECT_EQ(Bytes(got.infoData, got.infoData + 33), [] {
        Bytes b(32, 's');
        b.push_back(0);
        return b;
    }());
    rig.disk.serialText = Bytes(33, 's');
    got = info(rig, 0x10000, &rc);
    // One byte more gives a different code from the text overflow: the buffer is too small.
    EXPECT_EQ(rc, COSAPI_RET_BUFFER_TOO_SMALL);
    // The data field is zeroed on this failure, not left at the 0xA5 fill.
    EXPECT_EQ(got.infoData[0], 0);
}

// Type2 partition table: write three entries, read them back, then probe the argument and count
// limits.
TEST(DiskPartitions, TypeTwoTableRoundTripAndLimits)
{
    DiskRig rig(DiskKind::Type2);
    _COSAPI_LunInfo luns[3] = {};
    luns[0] = {0, 0, LUN_ATTR_CDROM, 0, 0x8000, 0};
    luns[1] = {0, 1, LUN_ATTR_PUBLIC, 0x8000, 0x100000, 0};
    // A count of 0x123456789 needs more than 32 bits, so the read-back also checks that the full
    // 64-bit count survives.
    luns[2] = {0, 2, LUN_ATTR_SECURITY | LUN_ATTR_HIDE, 0x108000, 0x123456789ull, 0};
    ASSERT_EQ(COSAPI_SetLunInfo(rig.handle, nullptr, luns, 3), COSAPI_RET_OK);
    ASSERT_EQ(rig.disk.luns.size(), 3u);

    uint64_t count = 0;
    // With a null list the call only reports how many partitions exist.
    ASSERT_EQ(COSAPI_GetLunInfo(rig.handle, nullptr, nullptr, &count), COSAPI_RET_OK);
    EXPECT_EQ(count, 3u);
    _COSAPI_LunInfo back[4];
    // The 0xCC fill shows which entries the read actually writes.
    memset(back, 0xCC, sizeof back);
    count = 2;
    // Room for 2 of 3 entries: the call fails with the needed count 3 written back and nothing
    // copied, as back[0] still shows the fill.
    EXPECT_EQ(COSAPI_GetLunInfo(rig.handle, nullptr, back, &count), COSAPI_RET_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(back[0].validMask, 0xCCCCCCCCu);
    count = 4;
    ASSERT_EQ(COSAPI_GetLunInfo(rig.handle, nullptr, back, &count), COSAPI_RET_OK);
    ASSERT_EQ(count, 3u);
    for (int i = 0; i < 3; ++i) {
        // Every returned entry has mask 0x1F, and the sector size of 512 comes from the disk
        // rather than from the caller.
        EXPECT_EQ(back[i].validMask, 0x1Fu);
        EXPECT_EQ(back[i].lunIndex, luns[i].lunIndex);
        EXPECT_EQ(back[i].lunAttribute, luns[i].lunAttribute);
        EXPECT_EQ(back[i].startSector, luns[i].startSector);
        EXPECT_EQ(back[i].sectorCount, luns[i].sectorCount);
        EXPECT_EQ(back[i].sectorSize, 512u);
    }
    // Only three entries are written; the fourth keeps the fill.
    EXPECT_EQ(back[3].validMask, 0xCCCCCCCCu);

    std::vector<_COSAPI_LunInfo> many(21, luns[0]);
    size_t before = rig.exchanges();
    // All three refusals come before any exchange: 21 entries is over the limit, and a null list
    // with a nonzero count or a null count pointer is a bad argument.
    EXPECT_EQ(COSAPI_SetLunInfo(rig.handle, nullptr, many.data(), 21), COSAPI_RET_IN_DATA_INVALID);
    EXPECT_EQ(COSAPI_SetLunInfo(rig.handle, nullptr, nullptr, 2), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(COSAPI_GetLunInfo(rig.handle, nullptr, back, nullptr), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(rig.exchanges(), before);
    // Twenty entries are accepted, so 20 is the largest table.
    EXPECT_EQ(COSAPI_SetLunInfo(rig.handle, nullptr, many.data(), 20), COSAPI_RET_OK);
    EXPECT_EQ(rig.disk.luns.size(), 20u);
}

// Sage returns partitions in its own form with attributes taken from low bits; it cannot write a
// table or report a sector size. Other families are covered at the end.
TEST(DiskPartitions, SageFormAndOtherFamilies)
{
    DiskRig rig(DiskKind::Sage);
    disksim::DiskDevice::Lun a, b;
    a.start = 0x40, a.count = 0x1000, a.attribute = 0x3;     // two bits: no attribute
    b.start = 0x1040, b.count = 0x2000, b.attribute = 0x14;  // low four bits 4: security
    rig.disk.luns = {a, b};
    _COSAPI_LunInfo back[4];
    uint64_t count = 4;
    ASSERT_EQ(COSAPI_GetLunInfo(rig.handle, nullptr, back, &count), COSAPI_RET_OK);
    ASSERT_EQ(count, 2u);
    // A Sage entry reports 0x1E, one bit fewer than the Type2 entries' 0x1F.
    EXPECT_EQ(back[0].validMask, 0x1Eu);
    EXPECT_EQ(back[0].lunAttribute, 0u);
    EXPECT_EQ(back[1].lunAttribute, LUN_ATTR_SECURITY);
    EXPECT_EQ(back[1].startSector, 0x1040u);
    EXPECT_EQ(back[1].sectorCount, 0x2000u);
    // More than four partitions do not fit the Sage read; count untouched.
    rig.disk.luns.assign(5, a);
    count = 8;
    EXPECT_EQ(COSAPI_GetLunInfo(rig.handle, nullptr, back, &count), COSAPI_RET_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 8u);
    // A size query without a list still counts all five, past the four that a list read can hold.
    EXPECT_EQ(COSAPI_GetLunInfo(rig.handle, nullptr, nullptr, &count), COSAPI_RET_OK);
    EXPECT_EQ(count, 5u);
    // Sage refuses a table write and a sector-size query.
    EXPECT_EQ(COSAPI_SetLunInfo(rig.handle, nullptr, back, 1), COSAPI_RET_NOT_SUPPORTED);
    uint64_t size = 0;
    EXPECT_EQ(COSAPI_Disk_GetSecSize(rig.handle, nullptr, &size), COSAPI_RET_NOT_SUPPORTED);

    DiskRig qlmn(DiskKind::QLMN);
    size_t before = qlmn.exchanges();
    // QLMN answers 512 without any exchange, as the unchanged count shows.
    EXPECT_EQ(COSAPI_Disk_GetSecSize(qlmn.handle, nullptr, &size), COSAPI_RET_OK);
    EXPECT_EQ(size, 512u);
    EXPECT_EQ(qlmn.exchanges(), before);
    count = 1;
    // With no partitions the read succeeds and lowers the count from 1 to 0.
    EXPECT_EQ(COSAPI_GetLunInfo(qlmn.handle, nullptr, back, &count), COSAPI_RET_OK);  // N = 0
    EXPECT_EQ(count, 0u);
}

// Each lock family's accepted and refused unlock modes, its unlock operation byte, whether the
// lock block ends in a trailer, and the expected pauses.
struct LockCase {
    DiskKind kind;
    uint64_t mode;     // an accepted unlock mode
    uint64_t badMode;  // a refused one (0: every mode is accepted)
    uint8_t unlockOp;  // operation byte of that unlock
    // When true, the lock block must end in 55 AA 28 F6; otherwise it ends in four zero bytes.
    bool trailer;
    // The values pauses() must report after the lock; Sage expects none.
    std::vector<uint32_t> pauses;
};

// A lock first queries the state (3C04…) and writes (3B09…) only when the area is unlocked. A
// repeated lock stops after the query. Unlock follows the same pattern with its own operation
// byte.
TEST(DiskLocks, LockAndUnlockQueryThenWrite)
{
    const LockCase cases[] = {
        {DiskKind::Sage, 7, 0, 0x01, false, {}},
        {DiskKind::QLMN, 2, 3, 0x01, true, {512}},
        {DiskKind::Type1, 1, 2, 0x01, true, {512}},
        {DiskKind::Type3, 1, 3, 0x00, true, {512}},
    };
    for (const LockCase &c : cases) {
        SCOPED_TRACE(int(c.kind));
        DiskRig rig(c.kind);
        rig.clearLog();
        ASSERT_EQ(COSAPI_Disk_Lock(rig.handle, nullptr, 0), COSAPI_RET_OK);
        EXPECT_EQ(rig.disk.rawHeads(), std::vector<std::string>({"3C0405", "3B0903"}));
        const Bytes &block = rig.disk.raw[1].data;
        // The written block starts FE 02; on unlock, byte 1 carries the family's unlock operation
        // instead.
        EXPECT_EQ(block[0], 0xFE);
        EXPECT_EQ(block[1], 0x02);
        const Bytes trailer = c.trailer ? Bytes({0x55, 0xAA, 0x28, 0xF6}) : Bytes(4, 0);
        EXPECT_EQ(Bytes(block.end() - 4, block.end()), trailer);
        EXPECT_EQ(pauses(), c.pauses);
        EXPECT_TRUE(rig.disk.locked[1]);
        rig.clearLog();
        EXPECT_EQ(COSAPI_Disk_Lock(rig.handle, nullptr, 0), COSAPI_RET_DISK_ALREADY_LOCKED);
        EXPECT_EQ(rig.disk.rawHeads(), std::vector<std::string>({"3C0405"}));
        // A refused mode returns before any exchange; Sage's row has badMode 0 and skips this
        // check.
        if (c.badMode) {
            size_t before = rig.exchanges();
            EXPECT_EQ(COSAPI_Disk_Unlock(rig.handle, nullptr, c.badMode), COSAPI_RET_ARGUMENTBAD);
            EXPECT_EQ(rig.exchanges(), before);
        }
        rig.clearLog();
        ASSERT_EQ(COSAPI_Disk_Unlock(rig.handle, nullptr, c.mode), COSAPI_RET_OK);
        // raw[1] is the write that follows the state query, and its byte 1 is the operation.
        EXPECT_EQ(rig.disk.raw[1].data[1], c.unlockOp);
        EXPECT_FALSE(rig.disk.locked[1]);
        // The second unlock sees the area already open and reports that.
        EXPECT_EQ(COSAPI_Disk_Unlock(rig.handle, nullptr, c.mode), COSAPI_RET_DISK_ALREADY_UNLOCKED);
    }
    DiskRig safe(DiskKind::Safe);
    // The secure disk family offers no lock.
    EXPECT_EQ(COSAPI_Disk_Lock(safe.handle, nullptr, 0), COSAPI_RET_NOT_SUPPORTED);
}

// ---- Secure disk ------------------------------------------------------------

Bytes pattern(size_t n, uint8_t seed)
{
    // Byte i is seed + 7·i mod 256, so seed 0x11 gives 11 18 1F…, and adjacent sectors of one
    // buffer differ.
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(seed + i * 7);
    return b;
}

// Secure-disk sectors are addressed 0x80000 sectors past the caller's numbering and are stored as
// written.
TEST(SafeDiskSectors, WriteThenReadBackBehindTheProtectedArea)
{
    DiskRig rig(DiskKind::Safe);
    const Bytes data = pattern(3 * 512, 0x11);
    ASSERT_EQ(COSAPI_Disk_WriteBlockData(rig.handle, nullptr, 10, data.data(), 3), COSAPI_RET_OK);
    // Sector 10 of the caller is sector 0x8000A of the disk, in clear.
    EXPECT_EQ(rig.disk.sectors.count(0x8000A), 1u);
    // The third sector, 0x8000C, holds bytes 1024 to 1535 of the buffer.
    EXPECT_EQ(rig.disk.sectors.at(0x8000C), Bytes(data.begin() + 1024, data.end()));
    const Bytes &cdb = rig.disk.raw.back().cdb;
    // After the 3B 05 05 head, bytes 3 to 6 hold 0x8000A least byte first (0A 00 08 00), and bytes
    // 7 to 10 hold the count 3 the same way.
    EXPECT_EQ(Bytes(cdb.begin(), cdb.begin() + 11), Bytes({0x3B, 0x05, 0x05, 0x0A, 0, 8, 0, 3, 0, 0, 0}));
    Bytes back(3 * 512, 0);
    ASSERT_EQ(COSAPI_Disk_ReadBlockData(rig.handle, nullptr, 10, back.data(), 3), COSAPI_RET_OK);
    EXPECT_EQ(back, data);
    // The read asks the disk for the whole 3 × 512 = 1536 bytes.
    EXPECT_EQ(rig.disk.raw.back().asked, 3u * 512);
    // A null buffer reads and discards.
    EXPECT_EQ(COSAPI_Disk_ReadBlockData(rig.handle, nullptr, 10, nullptr, 3), COSAPI_RET_OK);
    // Count 0 without data sends the command block alone.
    EXPECT_EQ(COSAPI_Disk_WriteBlockData(rig.handle, nullptr, 10, nullptr, 0), COSAPI_RET_OK);
    // Count 0 together with a non-null buffer is refused, while count 0 with a null buffer passes.
    EXPECT_EQ(COSAPI_Disk_WriteBlockData(rig.handle, nullptr, 10, data.data(), 0), COSAPI_RET_ARGUMENTBAD);
}

// Each row would wrap the 32-bit disk address, run past the last sector or exceed the transfer
// limit; all are refused with nothing sent.
TEST(SafeDiskSectors, RangesThatWouldWrapOrOverrunAreRefusedBeforeSending)
{
    DiskRig rig(DiskKind::Safe);
    // The buffer is 201 sectors of 0x5A, so any stray write into it would show.
    std::vector<uint8_t> buffer(201 * 512, 0x5A);
    const struct {
        uint64_t start, count;
        bool write;
        uint32_t rc;
    } cases[] = {
        {0xFFF80000ull, 1, false, COSAPI_RET_ARGUMENTBAD},   // start + 0x80000 is 2^32: would address sector 0
        {0xFFF7FFFFull, 2, true, COSAPI_RET_ARGUMENTBAD},    // runs past the last sector
        {0x1FFF80000ull, 1, false, COSAPI_RET_ARGUMENTBAD},  // wraps onto sector 0 in 32 bits
        {0xFFFFFFFFFFFFFFFFull, 1, true, COSAPI_RET_ARGUMENTBAD},
        {0, 201, false, COSAPI_RET_ARGUMENTBAD},  // over the 102400-byte transfer
        {0, 200, true, COSAPI_RET_BUFFER_TOO_SMALL},
        {0, 0x8000000000000001ull, false, COSAPI_RET_ARGUMENTBAD},
    };
    size_t before = rig.exchanges();
    // The last row's count times 512 wraps 64 bits: 0x8000000000000001 × 512 mod 2^64 = 512, which
    // looks like one sector, yet it is refused.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.start);
        uint32_t rc = c.write ? COSAPI_Disk_WriteBlockData(rig.handle, nullptr, c.start, buffer.data(), c.count)
                              : COSAPI_Disk_ReadBlockData(rig.handle, nullptr, c.start, buffer.data(), c.count);
        EXPECT_EQ(rc, c.rc);
    }
    // No command was sent, no sector was stored and the caller's buffer is intact.
    EXPECT_EQ(rig.exchanges(), before);
    EXPECT_TRUE(rig.disk.sectors.empty());
    EXPECT_EQ(buffer, std::vector<uint8_t>(201 * 512, 0x5A));
    // The last addressable sector still works, and 200 sectors can be read.
    EXPECT_EQ(COSAPI_Disk_WriteBlockData(rig.handle, nullptr, 0xFFF7FFFFull, buffer.data(), 1), COSAPI_RET_OK);
    // 0xFFF7FFFF + 0x80000 = 0xFFFFFFFF, the highest 32-bit sector.
    EXPECT_EQ(rig.disk.sectors.count(0xFFFFFFFFu), 1u);
    // A read of 200 sectors (102400 bytes) passes, although a write of 200 is refused as too
    // small.
    EXPECT_EQ(COSAPI_Disk_ReadBlockData(rig.handle, nullptr, 0, buffer.data(), 200), COSAPI_RET_OK);
}

// Secure-disk production calls: serial write and read-back, ISO area alignment, activation, loader
// entry and the challenge.
TEST(SafeDiskProduction, SerialIsoActivationLoaderAndChallenge)
{
    DiskRig rig(DiskKind::Safe);
    const Bytes sn = pinBytes("TQRN-SD-000042");
    ASSERT_EQ(COSAPI_Disk_WriteSN(rig.handle, nullptr, sn.data(), sn.size()), COSAPI_RET_OK);
    EXPECT_EQ(rig.disk.serial, sn);
    uint32_t rc = 0;
    _COSAPI_DevInfo got = info(rig, DEVINFO_SERIAL_NUMBER, &rc);
    ASSERT_EQ(rc, COSAPI_RET_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(got.serialNumber)), "TQRN-SD-000042");
    info(rig, DEVINFO_COS_VERSION, &rc);
    // The secure disk has no version field to report.
    EXPECT_EQ(rc, COSAPI_RET_NOT_SUPPORTED);

    // Serial numbers whose length does not fit the length byte are refused.
    const Bytes longSn(256, 'x');
    size_t before = rig.exchanges();
    // 256 does not fit a length byte and is refused before sending; 255 is the largest accepted.
    EXPECT_EQ(COSAPI_Disk_WriteSN(rig.handle, nullptr, longSn.data(), longSn.size()), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(rig.exchanges(), before);
    EXPECT_EQ(COSAPI_Disk_WriteSN(rig.handle, nullptr, longSn.data(), 255), COSAPI_RET_OK);
    EXPECT_EQ(rig.disk.serial.size(), 255u);
    EXPECT_EQ(COSAPI_Disk_WriteSN(rig.handle, nullptr, sn.data(), 0), COSAPI_RET_OK);
    // A zero-length serial still goes out, with a length byte of 0 first.
    EXPECT_EQ(rig.disk.raw.back().data[0], 0);

    // ISO area: one byte at 1024 writes sector 2; reads from aligned offsets.
    const uint8_t one = 0x77;
    // Offset 1024 is 2 × 512, so one byte lands at the start of sector 2 and the rest of that
    // sector is zero.
    ASSERT_EQ(COSAPI_Disk_WriteISO(rig.handle, nullptr, 1024, &one, 1), COSAPI_RET_OK);
    Bytes sector(512, 0);
    sector[0] = 0x77;
    EXPECT_EQ(rig.disk.iso.at(2), sector);
    // Offset 1000 is not a multiple of 512.
    EXPECT_EQ(COSAPI_Disk_WriteISO(rig.handle, nullptr, 1000, &one, 1), COSAPI_RET_ARGUMENTBAD);
    const Bytes twoSectors = pattern(1024, 3);
    // 513 bytes from offset 512 span sectors 1 and 2.
    ASSERT_EQ(COSAPI_Disk_WriteISO(rig.handle, nullptr, 512, twoSectors.data(), 513), COSAPI_RET_OK);
    Bytes back(600, 0xEE);
    uint64_t len = 513;
    // The read returns exactly 513 bytes and leaves back[513] alone, though the disk was asked for
    // two whole sectors (1024 bytes).
    ASSERT_EQ(COSAPI_Disk_ReadISO(rig.handle, nullptr, 512, back.data(), &len), COSAPI_RET_OK);
    EXPECT_EQ(len, 513u);
    EXPECT_EQ(Bytes(back.begin(), back.begin() + 513), Bytes(twoSectors.begin(), twoSectors.begin() + 513));
    EXPECT_EQ(back[513], 0xEE);
    EXPECT_EQ(rig.disk.raw.back().asked, 1024u);
    before = rig.exchanges();
    len = 16;
    // An unaligned offset and a 201-sector length are both refused with nothing sent.
    EXPECT_EQ(COSAPI_Disk_ReadISO(rig.handle, nullptr, 1000, back.data(), &len), COSAPI_RET_ARGUMENTBAD);
    len = 201 * 512;
    EXPECT_EQ(COSAPI_Disk_ReadISO(rig.handle, nullptr, 0, back.data(), &len), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(rig.exchanges(), before);

    const Bytes act = pinBytes("activation");
    EXPECT_EQ(COSAPI_Disk_Activate(rig.handle, nullptr, act.data(), act.size()), COSAPI_RET_OK);
    // The first ten bytes the disk stores are the activation data.
    EXPECT_EQ(Bytes(rig.disk.activation.begin(), rig.disk.activation.begin() + 10), act);
    EXPECT_EQ(COSAPI_Disk_ClearCOS(rig.handle, nullptr), COSAPI_RET_OK);
    EXPECT_TRUE(rig.disk.inLoader);
    uint8_t challenge[32];
    uint64_t clen = 32;
    // The 32 challenge bytes are the ones the disk recorded as its last challenge.
    EXPECT_EQ(COSAPI_Disk_GetChallenge(rig.handle, nullptr, challenge, &clen), COSAPI_RET_OK);
    EXPECT_EQ(Bytes(challenge, challenge + 32), rig.disk.lastChallenge);
}

// Secure-disk external authentication at level 0, a refused level, and connections under a wrong
// or malformed level-1 key from the environment.
TEST(SafeDiskAuth, LevelsFreshRandomAndRefusedAnswers)
{
    DiskRig rig(DiskKind::Safe);
    EXPECT_EQ(COSAPI_Disk_ExternalAuth(rig.handle, nullptr, 0), COSAPI_RET_OK);
    EXPECT_EQ(rig.disk.authLevel, 0);
    // The first 32 data bytes of the last raw command carry R.
    const Bytes first(rig.disk.raw.back().data.begin(), rig.disk.raw.back().data.begin() + 32);
    EXPECT_EQ(COSAPI_Disk_ExternalAuth(rig.handle, nullptr, 0), COSAPI_RET_OK);
    const Bytes second(rig.disk.raw.back().data.begin(), rig.disk.raw.back().data.begin() + 32);
    EXPECT_NE(first, second);  // R is drawn fresh for every authentication
    rig.clearLog();
    EXPECT_EQ(COSAPI_Disk_ExternalAuth(rig.handle, nullptr, 2), COSAPI_RET_ARGUMENTBAD);
    // Level 2 is refused only after the challenge request has gone out.
    EXPECT_EQ(rig.disk.rawHeads(), std::vector<std::string>({"3C0601"}));  // the challenge only

    // A host with another level key is refused and cannot connect.
    setenv(SAFEDISK_LEVEL1_KEY_ENV, std::string(64, '0').c_str(), 1);
    // This rig is connected only by the connect() calls below.
    DiskRig refused(DiskKind::Safe, false);
    EXPECT_EQ(refused.connect(), COSAPI_RET_COMMUNICATE_FAIL);
    EXPECT_EQ(refused.disk.authLevel, -1);
    EXPECT_EQ(refused.disk.openHandles(), 0);
    setenv(SAFEDISK_LEVEL1_KEY_ENV, "not hex", 1);
    // A value that is not hex is refused as a bad argument.
    EXPECT_EQ(refused.connect(), COSAPI_RET_ARGUMENTBAD);
    unsetenv(SAFEDISK_LEVEL1_KEY_ENV);
    // With the variable removed the connection succeeds again.
    EXPECT_EQ(refused.connect(), COSAPI_RET_OK);
}

// Which external-authentication entry reaches which form: the secure disks
// (19, 50) authenticate at the level given to either entry (the data of the
// fingerprint disks' entry are not theirs to read); a fingerprint disk
// takes its caller's data through its own entry only.
TEST(DiskExternalAuth, EachEntryReachesTheFormItsFamilyReads)
{
    // Only the first byte is 7; the other fifteen are zero.
    const uint8_t data[16] = {7};
    const struct {
        const char *name;
        _COSAPI_COSTYPE cosType;
        DiskKind kind;
        std::function<uint32_t(void *h, uint64_t level)> call;
        uint64_t level;
        uint32_t rc;
        int authLevel;  // the level the disk accepted last, -1 none
        // Two commands means challenge plus authentication; one or zero shows where the call
        // stopped.
        size_t sent;    // raw commands
    } rows[] = {
        {"secure disk, disk entry", 19, DiskKind::Safe,
         [](void *h, uint64_t level) { return COSAPI_Disk_ExternalAuth(h, nullptr, level); }, 0, COSAPI_RET_OK, 0, 2},
        {"secure disk, fingerprint disk entry", 19, DiskKind::Safe,
         [&](void *h, uint64_t level) { return COSAPI_FPDisk_ExternalAuth(h, nullptr, level, data, sizeof data); }, 0,
         COSAPI_RET_OK, 0, 2},
        {"secure disk, fingerprint disk entry without data", 19, DiskKind::Safe,
         [](void *h, uint64_t level) { return COSAPI_FPDisk_ExternalAuth(h, nullptr, level, nullptr, 0); }, 0,
         COSAPI_RET_OK, 0, 2},
        {"secure disk 50, disk entry", 50, DiskKind::Safe,
         [](void *h, uint64_t level) { return COSAPI_Disk_ExternalAuth(h, nullptr, level); }, 0, COSAPI_RET_OK, 0, 2},
        {"secure disk 50, fingerprint disk entry", 50, DiskKind::Safe,
         [&](void *h, uint64_t level) { return COSAPI_FPDisk_ExternalAuth(h, nullptr, level, data, sizeof data); }, 0,
         COSAPI_RET_OK, 0, 2},
        {"secure disk 50, fingerprint disk entry, level 2", 50, DiskKind::Safe,
         [&](void *h, uint64_t level) { return COSAPI_FPDisk_ExternalAuth(h, nullptr, level, data, sizeof data); }, 2,
         COSAPI_RET_ARGUMENTBAD, 1, 1},
        {"fingerprint disk, disk entry", 29, DiskKind::Type2,
         [](void *h, uint64_t level) { return COSAPI_Disk_ExternalAuth(h, nullptr, level); }, 0,
         COSAPI_RET_NOT_SUPPORTED, -1, 0},
        {"fingerprint disk, its entry with data that are no block", 29, DiskKind::Type2,
         [&](void *h, uint64_t level) { return COSAPI_FPDisk_ExternalAuth(h, nullptr, level, data, sizeof data); }, 0,
         COSAPI_RET_COMMUNICATE_FAIL, -1, 1},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        DiskRig rig(row.kind, false);
        // The COS type passed to connectAs (19, 50 or 29) selects which form the library treats
        // the disk as.
        ASSERT_EQ(rig.connectAs(row.cosType), COSAPI_RET_OK);
        rig.clearLog();
        EXPECT_EQ(row.call(rig.handle, row.level), row.rc);
        EXPECT_EQ(rig.disk.authLevel, row.authLevel);  // the connection's own authentication is at level 1
        EXPECT_EQ(rig.disk.raw.size(), row.sent);
    }
}

// Type2 production: the caller builds the authentication block, then ISO write, loader entry and a
// refused serial write.
TEST(FingerprintDiskProduction, ChallengeAuthDataIsoAndLoader)
{
    DiskRig rig(DiskKind::Type2);
    uint8_t challenge[32];
    uint64_t len = 32;
    ASSERT_EQ(COSAPI_FPDisk_GetChallenge(rig.handle, nullptr, challenge, &len), COSAPI_RET_OK);
    // The caller computes the authentication block: R | AES(level key, R ^ challenge).
    uint8_t block[64] = {0}, x[32];
    for (int i = 0; i < 32; ++i)
        x[i] = block[i] = uint8_t(i * 3), x[i] ^= challenge[i];
    EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
    int n = 0;
    // AES-256-ECB without padding turns the 32 bytes of x into two blocks, written at block + 32.
    EVP_EncryptInit_ex(c, EVP_aes_256_ecb(), nullptr, disksim::kLevelKeys[0], nullptr);
    EVP_CIPHER_CTX_set_padding(c, 0);
    EVP_EncryptUpdate(c, block + 32, &n, x, 32);
    EVP_CIPHER_CTX_free(c);
    // Key index 0x100 has low byte 0, so it selects the level-0 key.
    ASSERT_EQ(COSAPI_FPDisk_ExternalAuth(rig.handle, nullptr, 0x100, block, sizeof block), COSAPI_RET_OK);
    EXPECT_EQ(rig.disk.authLevel, 0);  // only the low byte of the key index counts
    const Bytes b511(511, 1);
    // A 512-byte length is refused before sending; 511 bytes are sent.
    EXPECT_EQ(COSAPI_FPDisk_ExternalAuth(rig.handle, nullptr, 1, b511.data(), 512), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(COSAPI_FPDisk_ExternalAuth(rig.handle, nullptr, 1, b511.data(), 511),
              COSAPI_RET_COMMUNICATE_FAIL);  // sent, and refused by the disk
    // The sent data end with the caller's 511 bytes followed by a zero at position 511.
    EXPECT_EQ(rig.disk.raw.back().data[510], 1);
    EXPECT_EQ(rig.disk.raw.back().data[511], 0);
    const uint8_t one = 9;
    // The ISO write at offset 0 lands in sector 0.
    EXPECT_EQ(COSAPI_FPDisk_WriteISO(rig.handle, nullptr, 0, &one, 1), COSAPI_RET_OK);
    EXPECT_EQ(rig.disk.iso.at(0)[0], 9);
    EXPECT_EQ(COSAPI_FPDisk_ClearCOS(rig.handle, nullptr), COSAPI_RET_OK);
    EXPECT_TRUE(rig.disk.inLoader);
    // The disk-entry serial write is refused on the fingerprint disk.
    EXPECT_EQ(COSAPI_Disk_WriteSN(rig.handle, nullptr, &one, 1), COSAPI_RET_NOT_SUPPORTED);
}

}  // namespace
