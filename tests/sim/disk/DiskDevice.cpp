// Stateful disk model: framed disk commands and raw buffer commands of the
// Sage, fingerprint and secure disks.
#include "disk/DiskDevice.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace disksim {

// key() returns the first text for Sage disks and the second for every other kind, read as 32 raw
// bytes for AES-256; the arrays hold 33 chars so the terminating NUL fits, and it is never part of
// the key.
const char kSageKeyText[33] = "MYHJKPLUNBTGVOIC5813027469XQWZEA";
const char kSafeKeyText[33] = "ZOWNQKBMRDVGHJLCXYTEPASFUWQMO739";
// trailerAtEnd requires these four bytes as the last four of a 512-byte block in the Type2
// partition write, the DiskKind::Safe serial write and the non-Sage unlock.
const uint8_t kBlockTrailer[4] = {0x55, 0xAA, 0x28, 0xF6};
// authBlockOk picks a row by the authentication level from the command block, so only levels 0 and
// 1 exist; any higher level fails before a key is used.
const uint8_t kLevelKeys[2][32] = {
    {0x6B, 0x1E, 0x93, 0x4C, 0xD2, 0x07, 0xA8, 0x5F, 0x31, 0xC6, 0x7A, 0x0D, 0xE4, 0x59, 0xB2, 0x18,
     0x8F, 0x26, 0x4D, 0xF0, 0x13, 0x9A, 0x65, 0xCE, 0x72, 0x0B, 0xD9, 0x44, 0xA1, 0x3E, 0x87, 0x5C},
    {0xC3, 0x58, 0x2F, 0x96, 0x0A, 0xE1, 0x74, 0x3B, 0xBD, 0x62, 0x19, 0xF8, 0x45, 0x8C, 0x27, 0xD0,
     0x5E, 0xA3, 0x0F, 0x71, 0xCA, 0x36, 0x9B, 0xE2, 0x14, 0x6D, 0xB8, 0x03, 0x7F, 0x4A, 0xD5, 0x29},
};
const char kPlatformFlag[19] = "TQRN-LINUX-ARM64-H";
// The platform authentication block compares all 11 bytes here, terminating NUL included, at
// offset 33, after a length byte of 11 at offset 32; the flag above is compared for its 18
// characters only.
const char kPlatformVendor[11] = "TESSARINE1";

namespace {

// Raw data phases, the challenge and random answers, and framed answers are all counted in
// 512-byte blocks.
constexpr size_t kBlock = 512;
// The name area is read and written one 33-byte slot at a time, at offsets that are multiples of
// 33.
constexpr size_t kNameSlot = 33;
constexpr uint8_t kRefused = 0x80;  // echo bit of a command refused in the disk's state
// These four bytes open a framed read block while the disk reports itself busy; the rest of that
// block stays zero.
const uint8_t kBusyMarker[4] = {0x00, 0xD0, 0x00, 0x01};

// Status bytes of the disk frame.
enum : uint8_t {
    kOk = 0x00,
    kCommonError = 0x01,
    kCancelled = 0x02,
    kStorageFull = 0x08,
    kBadData = 0x0B,
    kPinWrong = 0x0D,
    kUnknownCommand = 0x0E,
    kStateRefused = 0x0F,
    // Enroll and verify starts answer with this status; their outcome arrives later through
    // polling reads.
    kWaiting = 0x25,
};

// Only full 16-byte command blocks match; head may be shorter, so {0x3B, 0x08} tests just the
// first two bytes.
bool cdbIs(const Bytes &cdb, std::initializer_list<uint8_t> head)
{
    return cdb.size() == 16 && std::equal(head.begin(), head.end(), cdb.begin());
}
// Bytes 8 and 14 of the Sage-controller command blocks.
bool controllerMarked(const Bytes &cdb)
{
    // Indexes up to byte 14 unchecked; every caller tests cdbIs first, which guarantees 16 bytes.
    return cdb[8] == 0x01 && cdb[14] == 0x4F;
}
bool onlyZeros(Bytes::const_iterator a, Bytes::const_iterator b)
{
    return std::all_of(a, b, [](uint8_t x) { return x == 0; });
}
uint32_t le32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
// Walks from the most significant byte down, so {0x34, 0x12} with n = 2 gives 0x1234.
uint64_t le(const uint8_t *p, int n)
{
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}
void putLE(uint8_t *p, uint64_t v, int n)
{
    for (int i = 0; i < n; ++i)
        p[i] = uint8_t(v >> (8 * i));
}
// Big-endian, unlike putLE; the Sage LUN records are written with it.
void putBE32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (24 - 8 * i));
}
Bytes randomBytes(size_t n)
{
    // A failure surfaces as an exception, which transfer catches and reports as a communication
    // failure.
    Bytes b(n);
    if (RAND_bytes(b.data(), int(n)) != 1)
        throw std::runtime_error("disk sim: no random bytes");
    return b;
}
bool trailerAtEnd(const Bytes &block)
{
    return block.size() == kBlock && std::equal(kBlockTrailer, kBlockTrailer + 4, block.end() - 4);
}

}  // namespace

DiskDevice::DiskDevice(DiskKind k) : kind(k)
{
    // Indexing brings the type-1 PIN slot into being up front; QLMN disks also get a type-0 slot.
    pins[1];
    if (kind == DiskKind::QLMN)
        pins[0];
}

const uint8_t *DiskDevice::key() const
{
    return reinterpret_cast<const uint8_t *>(sage() ? kSageKeyText : kSafeKeyText);
}

// Each raw command is summarised as its first three CDB bytes in hex, so 3C 06 01 gives "3C0601";
// text holds the six digits and the NUL.
std::vector<std::string> DiskDevice::rawHeads() const
{
    std::vector<std::string> out;
    for (const RawCommand &c : raw) {
        char text[8];
        std::snprintf(text, sizeof text, "%02X%02X%02X", c.cdb[0], c.cdb[1], c.cdb[2]);
        out.push_back(text);
    }
    return out;
}

DiskDevice::Pin &DiskDevice::pinFor(uint8_t type)
{
    // Only QLMN disks keep a PIN per type; every other kind folds every type onto slot 1.
    return pins[kind == DiskKind::QLMN ? type : uint8_t(1)];
}

// ---- Framed commands -------------------------------------------------------

DiskDevice::Answer DiskDevice::pinCommand(uint8_t cmd, const Bytes &payload)
{
    // QLMN payloads carry the PIN type in their first byte and the PIN after it; other kinds carry
    // the PIN alone.
    const bool typed = kind == DiskKind::QLMN;
    if (typed && payload.empty())
        return {cmd, kBadData, {}};
    Pin &pin = pinFor(typed ? payload[0] : 1);
    Bytes body(payload.begin() + (typed ? 1 : 0), payload.end());
    // Once a set PIN has used up its retries, both verify and change are refused with the echo
    // bit, whatever is offered.
    if (pin.set && pin.retries == 0)
        return {uint8_t(cmd | kRefused), kStateRefused, {}};
    Bytes offered = body, replacement;
    // A change body is old PIN, 0xFF, new PIN: {1, 2, 0xFF, 3, 4} offers {1, 2} and replaces it
    // with {3, 4}; without the separator the body is bad data.
    if (cmd == 0x54) {
        auto sep = std::find(body.begin(), body.end(), 0xFF);
        if (sep == body.end())
            return {cmd, kBadData, {}};
        offered.assign(body.begin(), sep);
        replacement.assign(sep + 1, body.end());
    }
    // A wrong PIN clears the verified flag and costs one retry; the retry that reaches zero is
    // answered as refused rather than wrong.
    if (pin.set && offered != pin.value) {
        pin.verified = false;
        if (--pin.retries == 0)
            return {uint8_t(cmd | kRefused), kStateRefused, {}};
        return {cmd, kPinWrong, {}};
    }
    // With no PIN set, a verify always fails, while a change sets the first PIN with any old part.
    if (!pin.set && cmd == 0x53)
        return {cmd, kPinWrong, {}};
    // Any accepted PIN restores the full retry count.
    pin.retries = maxRetries;
    pin.verified = true;
    if (cmd == 0x54) {
        pin.set = true;
        pin.value = replacement;
    }
    return {cmd, kOk, {}};
}

DiskDevice::Answer DiskDevice::run(const DiskRequest &r)
{
    const Bytes &p = r.data;
    switch (r.cmd) {
    case 0x01: {  // enroll
        // Starting an enroll drops the stored answer so that polling reads report the new
        // operation.
        poll_ = Poll::Enroll;
        pending_.reset();
        // QLMN enrolls into the slot named by its one-byte payload; other kinds scan for the
        // lowest free slot, which ends at 0xFF when 0 to 0xFE are all taken.
        if (kind == DiskKind::QLMN) {
            if (p.size() != 1)
                return {r.cmd, kBadData, {}};
            enrollSlot_ = p[0];
        } else {
            enrollSlot_ = 0;
            while (enrollSlot_ < 0xFF && fingers.count(enrollSlot_))
                ++enrollSlot_;
        }
        return {r.cmd, kWaiting, {}};
    }
    case 0x02:
        poll_ = Poll::Verify;
        pending_.reset();
        fingerVerified = false;
        return {r.cmd, kWaiting, {}};
    // With the abort ignored by the faults switch, the disk answers OK and keeps polling;
    // otherwise it stops and answers cancelled only if an enroll or verify was running.
    case 0x04: {
        if (faults.abort == AbortFault::Ignored)
            return {r.cmd, kOk, {}};
        bool running = poll_ != Poll::None;
        poll_ = Poll::None;
        return {r.cmd, running ? kCancelled : kOk, {}};
    }
    case 0x03:
        // An empty payload deletes every finger; a single byte deletes that slot and fails when it
        // is empty.
        if (p.empty()) {
            fingers.clear();
            return {r.cmd, kOk, {}};
        }
        if (p.size() != 1 || !fingers.erase(p[0]))
            return {r.cmd, kCommonError, {}};
        return {r.cmd, kOk, {}};
    case 0x05: {
        Bytes slots;
        for (const auto &f : fingers)
            slots.push_back(f.first);
        return {r.cmd, kOk, slots};
    }
    case 0x07:
        return {r.cmd, kOk, {}};
    case 0x51: {
        if (p.size() != 1)
            return {r.cmd, kBadData, {}};
        const bool qlmn = kind == DiskKind::QLMN;
        // QLMN asks with 0xA1 for the PIN and 0xA0 for the finger, other kinds with 0x01 and 0x00.
        if (p[0] == (qlmn ? 0xA1 : 0x01))
            return {r.cmd, pinFor(1).verified ? kOk : kPinWrong, {}};
        if (p[0] == (qlmn ? 0xA0 : 0x00))
            return {r.cmd, fingerVerified ? kOk : kPinWrong, {}};
        return {r.cmd, kBadData, {}};
    }
    case 0x52: {
        // The PIN type defaults to 1, and a payload byte of 0x0A also selects type 1; the answer
        // is two bytes, the set flag and the retries left.
        uint8_t type = 1;
        if (p.size() == 1 && p[0] != 0x0A)
            type = p[0];
        if (p.size() > 1)
            return {r.cmd, kBadData, {}};
        const Pin &pin = pinFor(type);
        return {r.cmd, kOk, Bytes{uint8_t(pin.set ? 1 : 0), uint8_t(pin.retries)}};
    }
    case 0x53:
    case 0x54:
        return pinCommand(r.cmd, p);
    case 0x55:
        // The reset erases every finger, zeroes the name area and clears the finger verification,
        // but leaves the PINs as they are.
        fingers.clear();
        std::fill(nameArea.begin(), nameArea.end(), 0);
        fingerVerified = false;
        return {r.cmd, kOk, {}};
    case 0x56:
    case 0x57: {
        if (p.size() < 4)
            return {r.cmd, kBadData, {}};
        // Offset and size are big-endian 16-bit values: {0x00, 0x21, 0x00, 0x21} reads the slot at
        // 33; a write must also carry exactly the 33 bytes of the slot.
        const size_t offset = size_t(p[0]) << 8 | p[1], size = size_t(p[2]) << 8 | p[3];
        const bool write = r.cmd == 0x57;
        if (size != kNameSlot || offset % kNameSlot || offset + size > nameArea.size() ||
            p.size() != 4 + (write ? size : 0))
            return {r.cmd, kBadData, {}};
        if (write) {
            std::copy(p.begin() + 4, p.end(), nameArea.begin() + long(offset));
            return {r.cmd, kOk, {}};
        }
        Bytes slot(nameArea.begin() + long(offset), nameArea.begin() + long(offset + size));
        if (faults.lengthBeyondDataNext) {
            faults.lengthBeyondDataNext = false;
            slot = Bytes{20, 'a', 'b', 'c', 'd', 'e'};  // claims 20 name bytes, carries 5
        }
        return {r.cmd, kOk, slot};
    }
    case 0x7E:
        return {r.cmd, kOk, serialText};
    case 0x7F:
        return {r.cmd, kOk, Bytes(versionText.begin(), versionText.end())};
    default:
        return {r.cmd, kUnknownCommand, {}};
    }
}

DiskDevice::Answer DiskDevice::pollAnswer()
{
    // Each polling read of an enroll hands out one queued press status; when none are left, the
    // enroll completes on that read.
    if (poll_ == Poll::Enroll) {
        if (!enrollPresses.empty()) {
            uint8_t s = enrollPresses.front();
            enrollPresses.pop_front();
            return {0x01, s, {}};
        }
        poll_ = Poll::None;
        // Only non-QLMN kinds report a full store, which happens when the scan found no free slot;
        // QLMN overwrites the named slot.
        if (fingers.count(enrollSlot_) && kind != DiskKind::QLMN)
            return *(pending_ = Answer{0x01, kStorageFull, {}});
        fingers[enrollSlot_] = true;
        return *(pending_ = Answer{0x01, kOk, {}});
    }
    if (!verifyPresses.empty()) {
        uint8_t s = verifyPresses.front();
        verifyPresses.pop_front();
        return {0x02, s, {}};
    }
    poll_ = Poll::None;
    // A set verifyMatch decides the match; otherwise the lowest key in fingers matches, and no
    // fingers at all means a common error.
    Bytes match = verifyMatch ? *verifyMatch : Bytes();
    if (!verifyMatch && !fingers.empty())
        match.push_back(fingers.begin()->first);
    if (match.empty())
        return *(pending_ = Answer{0x02, kCommonError, {}});
    fingerVerified = true;
    return *(pending_ = Answer{0x02, kOk, match});
}

Bytes DiskDevice::framedBlock(const Answer &a0)
{
    Answer a = a0;
    if (faults.wrongEchoNext) {
        faults.wrongEchoNext = false;
        // The echo fault flips bit 0x20 of the echoed command once, then clears itself.
        a.echo ^= 0x20;
    }
    if (faults.overLongNext) {
        a.data.insert(a.data.end(), faults.overLongNext, 0xEE);
        faults.overLongNext = 0;
    }
    const uint8_t head[3] = {0, 0, 0};
    Bytes f = DiskModel::answerFrame(head, a.echo, DiskAnswer{a.status, a.data});
    // The answer travels in whole 512-byte blocks.
    f.resize((f.size() + kBlock - 1) / kBlock * kBlock, 0);
    return f;
}

// ---- Raw commands ----------------------------------------------------------

bool DiskDevice::unlockArea(uint8_t op, uint8_t &area) const
{
    // Maps an unlock op to an area number per disk kind; an op with no mapping gives area 0 and
    // false, and op 0x02 is handled by the caller instead.
    switch (kind) {
    case DiskKind::Sage:
        area = op == 0x01 ? 1 : 0;
        break;
    case DiskKind::QLMN:
        area = op == 0x00 ? 1 : op == 0x01 ? 2 : 0;
        break;
    case DiskKind::Type3:
        area = op == 0x00 ? 2 : op == 0x01 ? 3 : 0;
        break;
    default:
        area = op == 0x01 ? 2 : 0;
        break;
    }
    return area != 0;
}

bool DiskDevice::authBlockOk(uint8_t level, const Bytes &block) const
{
    // Needs a challenge from an earlier rawRead; bytes 0 to 31 hold the response, 32 to 63 the
    // ciphertext and the rest must be zero.
    if (level > 1 || lastChallenge.size() != 32 || block.size() != kBlock ||
        !onlyZeros(block.begin() + 64, block.end()))
        return false;
    Bytes c(block.begin() + 32, block.begin() + 64);
    // The ciphertext deciphered under the level key, XOR-ed with the response, must reproduce the
    // last challenge byte for byte.
    Bytes x = aes256Ecb(kLevelKeys[level], c, false);
    for (size_t i = 0; i < 32; ++i)
        if (uint8_t(x[i] ^ block[i]) != lastChallenge[i])
            return false;
    return true;
}

bool DiskDevice::rawWrite(const Bytes &cdb, const Bytes &wire)
{
    // Deciphers the written block with the given key; a null key leaves the block as it came.
    auto plain = [&](const uint8_t *k) { return k ? aes256Ecb(k, wire, false) : wire; };
    RawCommand rec{cdb, true, {}, 0};
    bool ok = false;
    try {
        // Each branch matches a disk kind and a command block; the recorded data is what the disk
        // read, deciphered wherever the branch uses a key.
        if (sage() && cdbIs(cdb, {0x3B, 0x07, 0x01}) && controllerMarked(cdb)) {
            // Platform authentication under the byte-reversed random bytes.
            Bytes k(lastRandom.rbegin(), lastRandom.rend());
            rec.data = k.size() == 32 ? plain(k.data()) : wire;
            const Bytes &b = rec.data;
            ok = k.size() == 32 && b.size() == kBlock && std::equal(kPlatformFlag, kPlatformFlag + 18, b.begin()) &&
                 onlyZeros(b.begin() + 18, b.begin() + 32) && b[32] == 11 &&
                 std::equal(kPlatformVendor, kPlatformVendor + 11, b.begin() + 33) &&
                 onlyZeros(b.begin() + 44, b.end());
            platformAuthed = ok;
        } else if (fingerprintDisk() && cdbIs(cdb, {0x3B, 0x03, 0x05}) && cdb[13] == 0x01 && cdb[14] == 0x4F) {
            rec.data = plain(key());
            const Bytes &b = rec.data;
            const bool open = b.size() == kBlock && b[0] == 0xAA && b[1] == 0x55;
            const bool close = b.size() == kBlock && b[0] == 0x55 && b[1] == 0xAA;
            // On Sage disks the link opens only after platform authentication, while a close needs
            // none; opening or closing requires the rest of the block to be zero.
            ok = (open || close) && onlyZeros(b.begin() + 2, b.end()) && (!sage() || platformAuthed || close);
            if (ok)
                linkOpen = open;
        } else if (!sage() && cdbIs(cdb, {0x3B, 0x07, 0x01}) && !controllerMarked(cdb)) {
            rec.data = plain(key());
            ok = authBlockOk(cdb[3], rec.data);
            // A failed authentication drops authLevel to -1, so sector reads and writes and
            // DiskKind::Safe LUN reads are refused until a new one passes.
            authLevel = ok ? cdb[3] : -1;
        } else if (fingerprintDisk() && cdbIs(cdb, {0x3B, 0x09, 0x03}) && controllerMarked(cdb)) {
            rec.data = plain(key());
            const Bytes &b = rec.data;
            const bool tail =
                sage() ? onlyZeros(b.begin() + 2, b.end()) : trailerAtEnd(b) && onlyZeros(b.begin() + 2, b.end() - 4);
            uint8_t area = 0;
            // The block starts with 0xFE and its op; op 0x02 locks every area, any mapped op
            // unlocks its area together with area 1, and an open link is required.
            ok = b.size() == kBlock && b[0] == 0xFE && tail && linkOpen && (b[1] == 0x02 || unlockArea(b[1], area));
            if (ok && b[1] == 0x02)
                for (auto &l : locked)
                    l.second = true;
            if (ok && area)
                locked[area] = locked[1] = false;
        } else if (kind == DiskKind::Type2 && cdbIs(cdb, {0x3B, 0x08})) {
            rec.data = plain(key());
            const Bytes &b = rec.data;
            // b[7] counts 24-byte records from offset 8, at most 20, so 488 bytes end before the
            // trailer; the gap after the records must be zero.
            ok = trailerAtEnd(b) && b[7] <= 20 && onlyZeros(b.begin(), b.begin() + 7) &&
                 onlyZeros(b.begin() + 8 + 24 * b[7], b.end() - 4);
            if (ok) {
                luns.clear();
                for (size_t i = 0; i < b[7]; ++i) {
                    const uint8_t *r = b.data() + 8 + 24 * i;
                    Lun l;
                    l.index = uint32_t(le(r, 4)), l.attribute = uint32_t(le(r + 4, 4));
                    l.start = le(r + 8, 8), l.count = le(r + 16, 8);
                    luns.push_back(l);
                }
            }
        } else if (kind == DiskKind::Safe && cdbIs(cdb, {0x3B, 0x04})) {
            rec.data = wire;
            // The serial is sent in the clear as a length byte and its characters; the length may
            // not reach the trailer and the gap after the characters must be zero.
            ok = trailerAtEnd(wire) && size_t(wire[0]) + 1 <= kBlock - 4 &&
                 onlyZeros(wire.begin() + 1 + wire[0], wire.end() - 4);
            if (ok)
                serial.assign(wire.begin() + 1, wire.begin() + 1 + wire[0]);
        } else if (!sage() && cdbIs(cdb, {0x3B, 0x06})) {
            rec.data = plain(key());
            ok = rec.data.size() == kBlock;
            if (ok)
                activation = rec.data;
        } else if (!sage() && cdbIs(cdb, {0x3B, 0x01})) {
            rec.data = plain(key());
            ok = rec.data.size() == kBlock && std::equal(rec.data.begin(), rec.data.begin() + 7, "BOOTROM") &&
                 onlyZeros(rec.data.begin() + 7, rec.data.end());
            // Once a valid loader block has arrived, inLoader stays set.
            inLoader = inLoader || ok;
        } else if (!sage() && cdbIs(cdb, {0x3B, 0x05})) {
            rec.data = wire;
            // The first block and the count are little-endian in CDB bytes 3 to 6 and 7 to 10;
            // mode 0x00 writes the image store, and 0x05 writes sectors only on DiskKind::Safe.
            const uint32_t first = le32(&cdb[3]), count = le32(&cdb[7]);
            const bool blocks = cdb[2] == 0x05;
            ok = (cdb[2] == 0x00 || (blocks && kind == DiskKind::Safe)) && wire.size() == size_t(count) * kBlock;
            if (blocks)  // sector writes: authenticated, behind the protected area, inside 32-bit addresses
                ok = ok && authLevel >= 0 && first >= kProtectedSectors && uint64_t(first) + count <= 0x100000000ull;
            // The loop runs only when every check passed, and the data phase must be exactly count
            // blocks, so each slice is one whole block.
            for (uint32_t i = 0; ok && i < count; ++i)
                (blocks ? sectors : iso)[first + i] =
                    Bytes(wire.begin() + long(i * kBlock), wire.begin() + long((i + 1) * kBlock));
        }
    } catch (const std::exception &) {
        // A block that does not decipher turns into a refused write.
        ok = false;  // a block that does not decipher
    }
    // The command is logged whether or not it was accepted.
    raw.push_back(rec);
    return ok;
}

bool DiskDevice::rawRead(const Bytes &cdb, uint64_t asked, Bytes &b, bool &keyed)
{
    // Every read is logged first; a false return marks a command block that the disk refuses or
    // does not know.
    raw.push_back(RawCommand{cdb, false, {}, asked});
    keyed = false;
    b.assign(kBlock, 0);
    // Read before any branch, because a branch that uses the fault clears it.
    const bool lie = faults.lengthBeyondDataNext;
    if (sage() && cdbIs(cdb, {0x3C, 0x06, 0x01}) && controllerMarked(cdb)) {
        lastRandom = randomBytes(32);
        // The random bytes sit at offset 2 and become, reversed, the key of the platform
        // authentication write.
        std::copy(lastRandom.begin(), lastRandom.end(), b.begin() + 2);
        return true;
    }
    if (!sage() && cdbIs(cdb, {0x3C, 0x06, 0x01}) && !controllerMarked(cdb)) {
        lastChallenge = randomBytes(32);
        // The challenge sits at offset 32 for authBlockOk to check later.
        std::copy(lastChallenge.begin(), lastChallenge.end(), b.begin() + 32);
        return true;
    }
    if (fingerprintDisk() && cdbIs(cdb, {0x3C, 0x04, 0x05}) && controllerMarked(cdb)) {
        keyed = true;
        auto area = locked.find(cdb[6]);
        if (area == locked.end())
            return false;
        // A locked area reads as AA 55, an unlocked one as 55 AA; an area never named in locked
        // fails the read.
        b[0] = area->second ? 0xAA : 0x55;
        b[1] = area->second ? 0x55 : 0xAA;
        return true;
    }
    // Sage disks need the controller marking here, other kinds must lack it.
    if (cdbIs(cdb, {0x3C, 0x04, 0x02}) && (sage() == controllerMarked(cdb))) {
        if (kind == DiskKind::Safe && authLevel < 0)
            return false;
        keyed = true;
        const size_t record = sage() ? 28 : 24;
        b[7] = uint8_t(luns.size());
        // Sage records are 28 bytes big-endian, others 24 bytes little-endian; the bound stops at
        // 18 or 21 records, since 8 + 18 × 28 and 8 + 21 × 24 both make 512.
        for (size_t i = 0; i < luns.size() && 8 + (i + 1) * record <= kBlock; ++i) {
            uint8_t *r = b.data() + 8 + i * record;
            const Lun &l = luns[i];
            if (sage()) {
                putBE32(r, uint32_t(l.start)), putBE32(r + 4, uint32_t(l.count)), putBE32(r + 8, l.attribute);
                std::copy(l.extra.begin(), l.extra.end(), r + 12);
            } else {
                putLE(r, l.index, 4), putLE(r + 4, l.attribute, 4), putLE(r + 8, l.start, 8), putLE(r + 16, l.count, 8);
            }
        }
        if (lie) {
            faults.lengthBeyondDataNext = false;
            // This gives 19 for 28-byte records and 22 for 24-byte ones.
            b[7] = uint8_t(kBlock / record + 1);  // more records than the block holds
        }
        return true;
    }
    if (fingerprintDisk() && !sage() && cdbIs(cdb, {0x3C, 0x05, 0x01}) && !controllerMarked(cdb)) {
        std::copy(version.begin(), version.end(), b.begin());
        for (size_t i = 0; i < 24; ++i) {
            // The serial fills the even bytes of 24 two-byte units after the 4-byte version, zero
            // past its end.
            b[4 + 2 * i] = i < diskSerial.size() ? uint8_t(diskSerial[i]) : 0;
            b[5 + 2 * i] = '*';  // the other byte of each unit is not part of the serial number
        }
        return true;
    }
    if (sage() && cdbIs(cdb, {0x3C, 0x05, 0x01}) && controllerMarked(cdb)) {
        keyed = true;
        // A fixed identity block, enciphered like the other keyed answers.
        putLE(b.data(), 0x0261, 2), putLE(b.data() + 2, 0x3639, 2);
        std::memcpy(b.data() + 4, "SAGEDISK", 8);
        std::memcpy(b.data() + 12, "FINGERPRINT USB ", 16);
        std::memcpy(b.data() + 28, "TQRN STORAGE CONTROL", 20);
        return true;
    }
    if (kind == DiskKind::Safe && cdbIs(cdb, {0x3C, 0x03})) {
        b[0] = uint8_t(serial.size());
        std::copy(serial.begin(), serial.end(), b.begin() + 1);
        if (lie) {
            faults.lengthBeyondDataNext = false;
            b[0] = 20;
            b.resize(8);  // the length byte claims 20 characters, 7 arrive
        }
        return true;
    }
    if (!sage() && cdbIs(cdb, {0x3C, 0x02})) {
        // Same checks as the sector write; blocks never written read as zeros, and a count of 0
        // gives an empty answer.
        const uint32_t first = le32(&cdb[3]), count = le32(&cdb[7]);
        const bool blocks = cdb[2] == 0x05;
        if (!(cdb[2] == 0x00 || (blocks && kind == DiskKind::Safe)))
            return false;
        if (blocks && (authLevel < 0 || first < kProtectedSectors || uint64_t(first) + count > 0x100000000ull))
            return false;
        b.clear();
        for (uint32_t i = 0; i < count; ++i) {
            auto &store = blocks ? sectors : iso;
            auto it = store.find(first + i);
            Bytes s = it == store.end() ? Bytes(kBlock, 0) : it->second;
            b.insert(b.end(), s.begin(), s.end());
        }
        return true;
    }
    return false;
}

Bytes DiskDevice::deliver(Bytes wire, uint64_t capacity)
{
    // The truncation fault cuts the answer once and skips the capacity clip.
    if (faults.truncateNext) {
        wire.resize(std::min(wire.size(), faults.truncateNext));
        faults.truncateNext = 0;
        return wire;
    }
    if (faults.overLongNext) {  // raw answers: more bytes than were asked
        // The over-long fault pads the answer to capacity plus the extra count, even when the
        // answer was shorter.
        wire.resize(capacity + faults.overLongNext, 0xEE);
        faults.overLongNext = 0;
        return wire;
    }
    if (wire.size() > capacity)
        wire.resize(capacity);  // a data phase never exceeds what was asked
    return wire;
}

int32_t DiskDevice::transfer(const _deviceContext *ctx, const uint8_t *data, uint64_t len, uint64_t capacity,
                             sim::Bytes &answer)
{
    keep(ctx, data, len, capacity);
    // vanishAfter counts down commands before the disk stops answering; 0 fails every command from
    // then on, and a negative value never counts down.
    if (faults.vanishAfter == 0)
        return DEVIO_RET_COMMUNICATE_FAIL;
    if (faults.vanishAfter > 0)
        --faults.vanishAfter;
    protosim::ScsiEnvelope env;
    if (!ctx || !protosim::parseScsiEnvelope(data, len, env) || env.cdb.size() != 16)
        return DEVIO_RET_ARGUMENTBAD;
    const bool out = ctx->direction == DEVCTX_SEND_ONLY;
    // A receive counts only with an empty payload; a send is taken as one whatever its payload.
    const bool in = ctx->direction == DEVCTX_RECEIVE_ONLY && env.payload.empty();
    const bool framedWrite = std::equal(env.cdb.begin(), env.cdb.end(), kWriteBufferCdb);
    const bool framedRead = std::equal(env.cdb.begin(), env.cdb.end(), kReadBufferCdb);
    try {
        if (framedWrite && out) {
            // Framed requests are deciphered with the disk key; they need a fingerprint disk and
            // an open link.
            DiskRequest r = decodeRequest(aes256Ecb(key(), env.payload, false), Flavour::Sage);
            framed.push_back(r);
            if (!r.ok || !fingerprintDisk() || !linkOpen)
                return DEVIO_RET_COMMUNICATE_FAIL;
            if (r.cmd == 0x04 && faults.abort == AbortFault::TimesOut)
                return DEVIO_RET_DEV_TIMEOUT;
            Answer a = run(r);
            // Outside an enroll or verify the answer is stored at once for the next read;
            // busyLeft_ then makes that many reads report busy first.
            if (poll_ == Poll::None)
                pending_ = a;
            busyLeft_ = busyBefore;
            return DEVIO_RET_OK;
        }
        if (framedRead && in) {
            ++framedReads;
            if (!fingerprintDisk())
                return DEVIO_RET_COMMUNICATE_FAIL;
            Bytes block(kBlock, 0);
            if (faults.busyForever || busyLeft_ > 0) {
                if (busyLeft_ > 0)
                    --busyLeft_;
                std::copy(kBusyMarker, kBusyMarker + 4, block.begin());
            } else {
                // A running enroll or verify answers each read through polling; otherwise the
                // stored answer repeats, and with none an unknown-command status is sent.
                Answer a = poll_ != Poll::None ? pollAnswer()
                           : pending_          ? *pending_
                                               : Answer{0x00, kUnknownCommand, {}};
                block = framedBlock(a);
            }
            answer = deliver(aes256Ecb(key(), block, true), capacity);
            return DEVIO_RET_OK;
        }
        if (out)
            return rawWrite(env.cdb, env.payload) ? DEVIO_RET_OK : DEVIO_RET_COMMUNICATE_FAIL;
        if (in) {
            Bytes block;
            bool keyed = false;
            if (!rawRead(env.cdb, capacity, block, keyed))
                return DEVIO_RET_COMMUNICATE_FAIL;
            // Only answers a branch marks as keyed are enciphered, and only when they make whole
            // 16-byte AES blocks.
            if (keyed && block.size() % 16 == 0)
                block = aes256Ecb(key(), block, true);
            answer = deliver(block, capacity);
            return DEVIO_RET_OK;
        }
    } catch (const std::exception &) {
        return DEVIO_RET_COMMUNICATE_FAIL;
    }
    // A command that is neither a send nor an empty receive fails.
    return DEVIO_RET_COMMUNICATE_FAIL;
}

}  // namespace disksim
