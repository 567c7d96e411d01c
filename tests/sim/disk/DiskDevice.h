// A disk that keeps its state across commands, for the Sage disk, the
// customer and typed fingerprint disks and the secure disk. It answers the
// framed disk commands (vendor WRITE BUFFER 3B 02 05 / READ BUFFER 3C 01 05,
// Sage block, AES-256-ECB under the family's channel key, busy marker) and
// the raw buffer commands of these disks (random and platform
// authentication, the disk link, challenge and external authentication,
// lock areas, partition table, version block, serial number, activation,
// ISO area, sectors, loader switch).
//
// State: link, authentication, per-type PINs with retry counter and
// lock-out, fingerprint slots and their 200 name slots, a scripted
// enrollment and verification, lock areas, partition table, ISO sectors, a
// sector store behind the protected first 0x80000 sectors, serial number.
//
// Fault switches (Faults): a wrong command echo, busy for ever, truncated
// and over-long answers, a length byte beyond the data, vanishing after a
// number of transfers, an abort that the disk does not take. Written from the protocol description; the device
// side's cryptography is OpenSSL's.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "disk/DiskSim.h"
#include "proto/WireSim.h"

namespace disksim {

enum class DiskKind { Sage, QLMN, Type1, Type2, Type3, Safe };

// Device constants of the disks (what the disks were built with).
extern const char kSageKeyText[33];
extern const char kSafeKeyText[33];
extern const uint8_t kBlockTrailer[4];
extern const uint8_t kLevelKeys[2][32];
extern const char kPlatformFlag[19];
extern const char kPlatformVendor[11];

// One raw buffer command as the disk saw it (data block deciphered where the
// command is keyed).
struct RawCommand {
    Bytes cdb;
    bool out = false;    // data-out
    Bytes data;          // plain data-out block
    uint64_t asked = 0;  // data-in length asked
};

// What the disk does with the abort command (0x04): takes it (its
// enrollment or verification ends), lets its command time out (the host's
// request ends timed out and the disk goes on), or takes the command and goes
// on with what it runs.
enum class AbortFault { Taken, TimesOut, Ignored };

struct Faults {
    bool wrongEchoNext = false;         // next framed answer echoes another command
    bool busyForever = false;           // every framed read answers busy
    size_t truncateNext = 0;            // next read delivers only this many bytes
    size_t overLongNext = 0;            // next answer carries this many bytes too many
    bool lengthBeyondDataNext = false;  // next answer's own length byte exceeds its data
    int vanishAfter = -1;               // transfers that still succeed; then the disk is gone
    AbortFault abort = AbortFault::Taken;
};

class DiskDevice : public protosim::RecordingDevice {
public:
    explicit DiskDevice(DiskKind kind);

    DiskKind kind;
    Faults faults;
    int busyBefore = 0;  // busy answers before each framed answer

    // ---- State ---------------------------------------------------------
    bool linkOpen = false;
    bool platformAuthed = false;  // Sage: the platform block was accepted
    int authLevel = -1;           // level of the last accepted external authentication
    struct Pin {
        bool set = false;
        Bytes value;
        int retries = 5;
        bool verified = false;
    };
    std::map<uint8_t, Pin> pins;  // by PIN type (1 user, 0 admin)
    int maxRetries = 5;
    std::map<uint8_t, bool> fingers;  // enrolled slots
    bool fingerVerified = false;
    Bytes nameArea = Bytes(200 * 33, 0);
    std::deque<uint8_t> enrollPresses{0x21, 0x21};  // poll statuses before an enrollment completes
    std::deque<uint8_t> verifyPresses{0x25};        // poll statuses before a verification ends
    std::optional<Bytes> verifyMatch;               // matched slots (default: the first enrolled slot)
    std::map<uint8_t, bool> locked{{1, false}, {2, false}, {3, false}};
    struct Lun {
        uint32_t index = 0, attribute = 0;
        uint64_t start = 0, count = 0;
        Bytes extra = Bytes(16, 0);  // Sage records only
    };
    std::vector<Lun> luns;
    std::map<uint32_t, Bytes> sectors;  // absolute sector -> 512 bytes
    std::map<uint32_t, Bytes> iso;
    Bytes serial;                                            // secure disk serial number
    Bytes serialText = Bytes{'S', 'N', '0', '0', '4', '2'};  // Sage 0x7E answer / info data
    std::string versionText = "TQRN disk fw-v1.23 build 7";  // 0x7F answer
    std::array<uint8_t, 4> version{{2, 0, 1, 5}};            // fingerprint disks' version block
    std::string diskSerial = "FPD0000000000000000000042";    // 24 characters of the version block
    Bytes activation;
    bool inLoader = false;
    Bytes lastRandom;     // Sage random bytes handed out
    Bytes lastChallenge;  // challenge handed out

    // ---- Observation ---------------------------------------------------
    std::vector<DiskRequest> framed;  // every framed write, decoded
    std::vector<RawCommand> raw;      // every raw command
    size_t framedReads = 0;
    // Hex of a raw command's first cdb bytes, for order checks ("3C0601").
    std::vector<std::string> rawHeads() const;

    const uint8_t *key() const;
    static const uint32_t kProtectedSectors = 0x80000;

    int32_t transfer(const _deviceContext *context, const uint8_t *data, uint64_t dataLength, uint64_t answerCapacity,
                     sim::Bytes &answer) override;

private:
    enum class Poll { None, Enroll, Verify };
    struct Answer {
        uint8_t echo = 0;
        uint8_t status = 0;
        Bytes data;
    };

    bool sage() const { return kind == DiskKind::Sage; }
    bool fingerprintDisk() const { return kind != DiskKind::Safe; }
    Answer run(const DiskRequest &r);
    Answer pollAnswer();
    Answer pinCommand(uint8_t cmd, const Bytes &payload);
    Pin &pinFor(uint8_t type);
    // A raw command: false refuses it (CHECK CONDITION); reads fill `block`.
    bool rawWrite(const Bytes &cdb, const Bytes &cipherData);
    bool rawRead(const Bytes &cdb, uint64_t asked, Bytes &block, bool &keyed);
    Bytes framedBlock(const Answer &a);
    Bytes deliver(Bytes wire, uint64_t capacity);
    bool unlockArea(uint8_t op, uint8_t &area) const;
    bool authBlockOk(uint8_t level, const Bytes &block) const;

    Poll poll_ = Poll::None;
    std::optional<Answer> pending_;
    int busyLeft_ = 0;
    uint8_t enrollSlot_ = 0;
};

}  // namespace disksim
