// Transport-independent model of a match-on-chip (or match-on-host)
// fingerprint module.
//
// The model takes one command frame as it arrived on the wire and returns the
// answer frame(s) the module puts back on the wire. Adapters (ModulePipes.h)
// carry the frames in HID reports, a serial byte stream, the WBF envelope or
// the mass-storage vendor command blocks.
//
// Channel: command 0xB1 hands out the channel IV; command 0xB5 carries a
// session key SM2-encrypted (C1|C3|C2) under the module's key pair; once the
// key is accepted the module decrypts encrypted commands with SM4-CBC under it.
// An answer travels encrypted exactly when its command did, so the plain
// commands a host keeps sending on an encrypted channel (0xB5 itself, the
// serial-number write, raw frames) get plain answers.
//
// Template store: 256 slots. Enrollment (0x31) and verification (0x32 by
// range, 0x33 by list) run "inside" the module and report their progress on
// the state query 0xF1; what each poll answers comes from a script the test
// fills (presses, verification results and scores). Nothing depends on time.
//
// Thread-safe: every public member takes the model's lock.
#pragma once

#include <array>
#include <atomic>
#include <bitset>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "module/ModuleFrameCodec.h"
#include "module/ModuleSm2.h"

namespace modsim {

// Module command codes.
namespace cmd {
constexpr uint8_t Enroll = 0x31;
constexpr uint8_t VerifyRange = 0x32;
constexpr uint8_t VerifyList = 0x33;
constexpr uint8_t State = 0xF1;
constexpr uint8_t Abort = 0xF2;
constexpr uint8_t Calibrate = 0x40;
constexpr uint8_t IndexTable = 0x1F;
constexpr uint8_t DeleteRange = 0x0C;
constexpr uint8_t DeleteAll = 0x0D;
constexpr uint8_t Image0 = 0x43;
constexpr uint8_t Image1 = 0x44;
constexpr uint8_t Image2 = 0x45;
constexpr uint8_t SysParam = 0xA1;
constexpr uint8_t MaxEnroll = 0xB7;
constexpr uint8_t InfoWord = 0xA7;
constexpr uint8_t GetIv = 0xB1;
constexpr uint8_t SessionKey = 0xB5;
constexpr uint8_t ImportKey = 0xB0;
constexpr uint8_t Sign = 0xB4;
constexpr uint8_t Format = 0xB2;
constexpr uint8_t ToLoader = 0xFD;
constexpr uint8_t SelfTest = 0xFE;  // 1 data byte: self-test; 128 bytes: clear the user firmware
constexpr uint8_t CheckValid = 0x08;
constexpr uint8_t LineCalibration = 0xA5;
constexpr uint8_t WriteSn = 0xA2;
constexpr uint8_t Baud = 0xA0;
}  // namespace cmd

// Confirmation codes the model uses.
namespace code {
constexpr uint8_t Ok = 0x00;
constexpr uint8_t VerifyWaiting = 0xD0;
constexpr uint8_t VerifyDone = 0xD1;
constexpr uint8_t VerifyNoMatch = 0xD2;  // maps to the common fingerprint error
constexpr uint8_t VerifyCancelled = 0xD3;
constexpr uint8_t VerifyNoFinger = 0xD4;
constexpr uint8_t VerifyNotFull = 0xD5;
constexpr uint8_t VerifyFingerOff = 0xD6;
constexpr uint8_t EnrollWaiting = 0xE0;
constexpr uint8_t EnrollDone = 0xE1;
constexpr uint8_t EnrollError = 0xE2;
constexpr uint8_t EnrollCancelled = 0xE3;
constexpr uint8_t GoodFinger = 0xE4;
constexpr uint8_t Redundant = 0xE5;
constexpr uint8_t BadImage = 0xE6;
constexpr uint8_t NoFinger = 0xE7;
constexpr uint8_t NotFull = 0xE8;
constexpr uint8_t StorageError = 0xE9;
constexpr uint8_t FingerOff = 0xEB;
constexpr uint8_t Error = 0xF2;           // bad parameter, failed key set-up
constexpr uint8_t StateInvalid = 0xFB;    // state query with nothing running
constexpr uint8_t CommandInvalid = 0xFC;  // unknown command, template command on a match-on-host module
constexpr uint8_t Resend = 0xFF;
}  // namespace code

// Which transport family the module sits on. It decides only what the
// transport itself implies: whether the loader switch is answered.
enum class ModuleLink { UsbHid, Wbf, Serial, MassStorage };

// Faults applied to answers. Each queued fault is used by the next command
// that it matches (any command, or one command code) and then dropped.
enum class FaultKind {
    Resend,          // answer 0xFF without executing the command
    BadCrc,          // answer with one CRC bit flipped
    Undecryptable,   // answer flagged encrypted whose payload does not decrypt
    PlainAnswer,     // answer plain although the command was encrypted
    Truncate,        // drop the last `amount` bytes of the answer frame
    LengthTooLarge,  // announce `amount` more payload bytes than are sent
    Silence,         // execute the command, send nothing back
    Vanish,          // send nothing now and for ever after (the device is gone)
    RawAnswer,       // send `raw` instead of the answer (command not executed)
};

struct Fault {
    FaultKind kind = FaultKind::Resend;
    int onlyCommand = -1;  // -1: any command; else the command code it waits for
    size_t amount = 0;
    Bytes raw;

    Fault(FaultKind k = FaultKind::Resend, int only = -1, size_t n = 0, Bytes r = {})
        : kind(k), onlyCommand(only), amount(n), raw(std::move(r))
    {}
};

// One press or state for the poll of a running enrollment.
struct EnrollStep {
    uint8_t code = code::GoodFinger;  // GoodFinger counts towards the enrollment
};

// One answer to the poll of a running verification.
struct VerifyStep {
    uint8_t code = code::VerifyWaiting;  // VerifyDone: a match, with slot and score
    // -1: the first occupied candidate slot. Any other value is answered as
    // given, whether or not it was a candidate or holds a template: a faulty
    // module matching another user's slot or an empty one.
    int slot = -1;
    uint16_t score = 100;
};

// A command as the module received it.
struct ReceivedCommand {
    uint8_t code = 0;
    Bytes data;
    bool encrypted = false;
    Bytes frame;  // the frame bytes as received
    // Carried out and left without an answer (a Silence fault, or a module
    // that fell silent): the host now waits for one that does not come.
    bool silenced = false;
};

struct ModuleConfig {
    ModuleLink link = ModuleLink::UsbHid;
    bool matchOnHost = false;
    // System parameters (answer of 0xA1, 38 bytes): version, slot range,
    // serial number, identification.
    std::array<uint8_t, 4> version{0x00, 0x00, 0x00, 0x08};  // host reports byte 0 + 1: family 1, level 8
    uint8_t fpIndexLimit = 100;
    uint8_t fpIndexBase = 0;
    std::array<uint8_t, 16> serialNumber{'S', 'I', 'M', 'M', 'O', 'D', 'U', 'L',
                                         'E', '0', '0', '0', '0', '0', '0', '1'};
    std::array<uint8_t, 16> identification{'T', 'Q', 'S', 'I', 'M', '-', '2', 'X',
                                           'X', 'X', 'X', 'X', 'X', 'X', 'X', 'X'};
    Bytes sysParamExtra;             // bytes appended after the 38
    uint8_t maxEnrollCount = 6;      // answer of 0xB7
    Bytes infoBlock = Bytes(64, 0);  // answer of 0xA7
    std::array<uint8_t, 16> iv{0x49, 0x56, 0x2D, 0x53, 0x49, 0x4D, 0x2D, 0x4D,
                               0x4F, 0x44, 0x55, 0x4C, 0x45, 0x2D, 0x30, 0x31};
    uint8_t undecryptableCode = code::Resend;   // answer to a command that cannot be decrypted
    Bytes sm2SelfTestAnswer = Bytes(64, 0x5A);  // answer data of self-test 0xFE 00
    uint8_t checkValidCode = code::Ok;
    // For people trying the programs by hand: with an empty script the finger
    // "presses itself". An enrollment poll alternates accepted press and
    // lift-off; a verification poll answers "waiting" this many times and
    // then matches the first enrolled candidate. -1 (default): an empty
    // script keeps answering "waiting".
    int autoFingerPolls = -1;
};

class ModuleModel {
public:
    explicit ModuleModel(ModuleConfig config = {});
    ModuleModel(ModuleConfig config, Sm2KeyPair key);

    // ---- The wire ----------------------------------------------------------
    // Handles one command frame (exactly one frame's bytes). Returns the
    // answer frames in the order the module sends them: normally one, none
    // for silence, a vanished device or an unanswered loader switch.
    std::vector<Bytes> handleFrame(const uint8_t *frame, size_t len);
    std::vector<Bytes> handleFrame(const Bytes &frame) { return handleFrame(frame.data(), frame.size()); }
    bool vanished() const;
    // The device is back (plugged in again): it answers again, with its
    // state as it was.
    void reappear();
    // Frames that reached the module while it was gone (since it last
    // vanished): lets a test bring it back at a chosen point of the host's
    // attempts to reach it.
    unsigned framesWhileVanished() const;

    // ---- Keys and channel ----------------------------------------------------
    Bytes publicKey() const;   // 64 bytes x|y: the module channel (and signing) public key
    Bytes privateKey() const;  // 32 bytes
    // A separate signing key for 0xB4 (by default the channel key signs).
    void setSigningKey(Sm2KeyPair key);
    Bytes signingPublicKey() const;
    std::optional<ChannelKey> sessionChannel() const;  // key and IV once a session key was accepted
    Bytes importedKey() const;                         // data of the last 0xB0
    // The session key is gone, as when another host asks for the channel IV:
    // encrypted commands are answered "resend" until a new key is set.
    void dropSession();

    // ---- Configuration and state ------------------------------------------------
    ModuleConfig config() const;
    void setConfig(const ModuleConfig &c);
    void setVersion(std::array<uint8_t, 4> v);
    void setIdentification(std::array<uint8_t, 16> id);
    void setIv(std::array<uint8_t, 16> iv);
    // Template store.
    void setEnrolled(unsigned slot, bool enrolled = true);
    bool isEnrolled(unsigned slot) const;
    std::vector<unsigned> enrolledSlots() const;
    void clearStore();
    // Nothing runs on the module any more: an enrollment or verification
    // under way is gone unseen, as on a module that lost its power.
    void idle();
    // Bitmap answer length of 0xF1F (default 32) for short or long answers.
    void setBitmapLength(size_t n);
    // Sensor image of a kind (0..2); queued images are used once each, in
    // order, before the standing image.
    void setImage(unsigned kind, Bytes image);
    void queueImage(unsigned kind, Bytes image);

    // ---- Scripts -------------------------------------------------------------------
    void queueEnrollSteps(const std::vector<EnrollStep> &steps);
    // n accepted presses, each followed by a "lift your finger" poll.
    void queueGoodPresses(unsigned n, bool withLiftOff = true);
    void queueVerifySteps(const std::vector<VerifyStep> &steps);
    // Convenience: the next verification poll matches (slot -1: first candidate).
    void queueVerifyMatch(int slot = -1, uint16_t score = 100);
    void queueVerifyNoMatch();
    // The next answer to a command code is this payload (confirmation code and
    // data), sent instead of executing the command.
    void queueCommandReply(uint8_t commandCode, Bytes payload);
    void queueFault(Fault f, unsigned times = 1);
    // The module falls silent: it carries out every command from now on and
    // answers none (as a Silence fault each, whatever else is queued), until
    // clearScripts(). A switch, not a queue of faults: cheap enough for a
    // hook of afterCommand(), whose command's answer waits for the hook.
    void fallSilent();
    void clearScripts();
    // The next command with this code waits in the module, not executed and
    // unanswered, until releaseHold(): a test acts while the host waits for
    // the module. waitHeld() waits (up to timeoutMs) until it has arrived.
    void holdCommand(uint8_t commandCode);
    bool waitHeld(int timeoutMs) const;
    void releaseHold();
    // Slow answers: from now on each answer leaves the module `ms`
    // milliseconds after its command arrived, the answers to the commands
    // in `byCode` after their own delay (0 there: at once). The command is
    // carried out at once; only its answer is late. The model does not wait
    // itself: the adapter that carries the frames serves the delay, in real
    // time (the pseudo-terminal's adapter does; the USB harness does not,
    // since its handler must answer umockdev at once). A test of a host's
    // time limits judges what the host asked for meanwhile (commands()),
    // never how long it took.
    void setAnswerDelay(int ms, std::map<uint8_t, int> byCode = {});
    // The delay owed by the answers of the frames handled since the last
    // call, for the adapter to serve before it sends them.
    int takeAnswerDelay();
    // Runs `hook` once, right after the module has carried out the next
    // command with this code and before its answer leaves: a test stops the
    // host at that point (a crash between two steps of the host). When the
    // hook answers true the answer is dropped: the host that asked is gone.
    void afterCommand(uint8_t commandCode, std::function<bool()> hook);

    // ---- Observation -----------------------------------------------------------------
    std::vector<ReceivedCommand> commands() const;
    std::vector<uint8_t> commandCodes() const;
    size_t count(uint8_t commandCode) const;
    void clearCommands();
    // Frames that could not be read (bad CRC, truncated, ...), as received.
    std::vector<Bytes> rejectedFrames() const;

    enum class Activity { Idle, Enrolling, Verifying };
    Activity activity() const;
    int enrollSlot() const;  // slot of the running or last enrollment
    unsigned enrollPressesNeeded() const;
    std::vector<unsigned> verifyCandidates() const;
    uint8_t lastEnrollOptions() const;
    unsigned calibrations() const;
    bool inLoader() const;
    // The loader started the (new) user firmware: the module answers as a
    // module again (the switch and a cleared firmware are forgotten).
    void bootFirmware();
    Bytes loaderCode() const;
    Bytes clearFirmwareBlock() const;
    bool lineCalibrated() const;  // a correct 0xA5 burst has arrived
    int baudCode() const;         // last 0xA0 code, -1 before any
    Bytes writtenSerialNumber() const;

private:
    std::vector<Bytes> handleFrameLocked(std::unique_lock<std::mutex> &lock, const uint8_t *frame, size_t len,
                                         std::function<bool()> &hook);
    Bytes execute(const ReceivedCommand &c);  // answer payload
    Bytes doEnroll(const Bytes &d);
    Bytes doPoll();
    Bytes doVerify(uint8_t c, const Bytes &d);
    Bytes doSessionKey(const Bytes &d);
    Bytes doSign(const Bytes &d);
    Bytes doSelfTest(const Bytes &d);
    Bytes sysParam() const;
    bool slotUsable(unsigned slot) const;
    std::optional<Fault> takeFault(uint8_t commandCode);
    Bytes applyFault(const Fault &f, const Bytes &payload, const ChannelKey *key);

    mutable std::mutex mu_;
    mutable std::condition_variable holdChanged_;  // a held command arrived or was released
    std::optional<uint8_t> holdCode_;
    bool held_ = false;
    ModuleConfig cfg_;
    Sm2KeyPair key_;
    std::optional<Sm2KeyPair> signKey_;
    std::optional<ChannelKey> session_;
    Bytes importedKey_;

    std::bitset<256> store_;
    size_t bitmapLength_ = 32;
    std::map<unsigned, Bytes> images_;
    std::map<unsigned, std::deque<Bytes>> imageQueue_;

    Activity activity_ = Activity::Idle;
    int enrollSlot_ = -1;
    unsigned pressesNeeded_ = 0;
    unsigned pressesDone_ = 0;
    uint8_t enrollOptions_ = 0;
    std::vector<unsigned> candidates_;
    std::deque<EnrollStep> enrollScript_;
    std::deque<VerifyStep> verifyScript_;
    unsigned idlePolls_ = 0;  // polls answered from an empty script (auto finger)
    std::map<uint8_t, std::deque<Bytes>> replies_;
    std::deque<Fault> faults_;
    std::map<uint8_t, std::function<bool()>> hooks_;
    int answerDelayMs_ = 0;
    std::map<uint8_t, int> answerDelayByCode_;
    // Of the answers handled but not yet sent. Taken without the lock: the
    // pseudo-terminal's adapter asks after every byte of the line, and a
    // test that reads the model meanwhile (count() in a wait loop) would
    // otherwise hold each byte of every command back.
    std::atomic<int> owedDelayMs_{0};
    bool vanished_ = false;
    bool silent_ = false;
    unsigned lostFrames_ = 0;

    std::vector<ReceivedCommand> log_;
    unsigned logGeneration_ = 0;  // counts the clearings of log_
    std::vector<Bytes> rejected_;
    unsigned calibrations_ = 0;
    bool inLoader_ = false;
    Bytes loaderCode_;
    Bytes clearBlock_;
    bool lineCalibrated_ = false;
    int baudCode_ = -1;
    Bytes writtenSn_;
};

}  // namespace modsim
