/*
 * Simulates the fingerprint module's side of the wire. handleFrame decodes one received frame
 * under mu_, logs it, and then either pauses it for a held command, diverts it through a queued
 * fault or canned reply, or runs it through execute. execute dispatches to the do* handlers, which
 * change the template store, the running activity and the channel keys. An enrollment or
 * verification is started by its command and advanced only by later state polls in doPoll, which
 * read from scripts the test fills. Hooks from afterCommand run after the lock is released, and
 * answer delays are only accumulated for the adapter to collect with takeAnswerDelay.
 */
#include "module/ModuleModel.h"

#include <algorithm>
#include <chrono>

namespace modsim {

namespace {

// Each byte is column * 4 + kind, truncated to 8 bits, with column = i % 64. Example: kind 2, i =
// 65 gives column 1 and the value 6.
Bytes defaultImage(unsigned kind)
{
    // 64 x 64 grey ramp, different per kind so that tests see which was sent.
    Bytes img(64 * 64);
    for (size_t i = 0; i < img.size(); ++i)
        img[i] = static_cast<uint8_t>((i % 64) * 4 + kind);
    return img;
}

// Script codes that end an enrollment: doPoll then returns to Idle, and stores the slot only if
// isSuccess also holds for the code.
bool isEnrollTerminal(uint8_t c)
{
    return c == code::EnrollDone || c == code::EnrollError || c == code::EnrollCancelled || c == code::StorageError ||
           c == 0xEA || c == code::Ok || c == 0xF1;
}

// Script codes that leave a verification running: doPoll answers them and keeps the activity
// Verifying.
bool isVerifyProgress(uint8_t c)
{
    return c == code::VerifyWaiting || c == code::VerifyNoFinger || c == code::VerifyNotFull ||
           c == code::VerifyFingerOff || c == 0xF0;
}

// Shared by both activities: for verification a success answer carries slot and score; for
// enrollment it marks the slot stored.
bool isSuccess(uint8_t c)
{
    return c == code::Ok || c == code::VerifyDone || c == code::EnrollDone || c == 0xF1;
}

// Payload layout is the confirmation code followed by the data; with the default empty data the
// payload is that single byte.
Bytes withCode(uint8_t c, const Bytes &data = {})
{
    Bytes p{c};
    p.insert(p.end(), data.begin(), data.end());
    return p;
}

}  // namespace

ModuleModel::ModuleModel(ModuleConfig config) : ModuleModel(std::move(config), Sm2KeyPair()) {}

ModuleModel::ModuleModel(ModuleConfig config, Sm2KeyPair key) : cfg_(std::move(config)), key_(std::move(key))
{
    // Seeds the standing image for kinds 0..2, one per image command.
    for (unsigned k = 0; k < 3; ++k)
        images_[k] = defaultImage(k);
}

// ---------------------------------------------------------------------------
// The wire
// ---------------------------------------------------------------------------

std::vector<Bytes> ModuleModel::handleFrame(const uint8_t *frame, size_t len)
{
    // Filled by handleFrameLocked when a hook is registered for this command, and kept here so
    // that it runs without mu_ held.
    std::function<bool()> hook;
    std::vector<Bytes> answers;
    {
        std::unique_lock<std::mutex> lock(mu_);
        // Rejected and vanished frames are not logged, so comparing log sizes tells whether the
        // per-code delay lookup applies to this frame.
        const size_t logged = log_.size();
        answers = handleFrameLocked(lock, frame, len, hook);
        // Delay accrues only for frames that get an answer. Example: answerDelayMs_ 50 with byCode
        // {0xF1: 0} makes a state poll owe 0 and an enrollment owe 50.
        if (!answers.empty()) {
            int delay = answerDelayMs_;
            if (log_.size() > logged) {
                const auto d = answerDelayByCode_.find(log_.back().code);
                if (d != answerDelayByCode_.end())
                    delay = d->second;
            }
            // Accumulates across frames until takeAnswerDelay drains it.
            owedDelayMs_ += delay;
        }
    }
    // Outside the lock: the hook may take its time (it ends the host).
    if (hook && hook())
        answers.clear();
    return answers;
}

std::vector<Bytes> ModuleModel::handleFrameLocked(std::unique_lock<std::mutex> &lock, const uint8_t *frame, size_t len,
                                                  std::function<bool()> &hook)
{
    // While vanished a frame is neither parsed nor logged, only counted.
    if (vanished_) {
        ++lostFrames_;
        return {};
    }
    // Copied on arrival so the answer is encrypted under the key the command was read with, even
    // when execute replaces or drops session_ (GetIv, SessionKey).
    const std::optional<ChannelKey> keyAtArrival = session_;
    const ParsedFrame p = parseFrame(frame, len, keyAtArrival ? &*keyAtArrival : nullptr);
    if (!p.ok()) {
        // A frame the module cannot read: it asks for the command again.
        rejected_.emplace_back(frame, frame + len);
        // Sent plain whatever the command's flag; the frame is kept in rejected_ but not in the
        // command log.
        return {buildFrame(Bytes{cfg_.undecryptableCode})};
    }

    ReceivedCommand c;
    c.code = p.code();
    c.data = p.data();
    c.encrypted = p.encrypted;
    c.frame.assign(frame, frame + len);
    // Logged before the hold, hook, fault and reply handling, so commands() lists every readable
    // frame, including faulted or silenced ones.
    log_.push_back(c);
    // Where this command stands in the log, should a held command's lock
    // pause let clearCommands() empty it meanwhile.
    const size_t entry = log_.size() - 1;
    // Paired with entry: if clearCommands() ran during a hold, the generation differs and the
    // silenced flag is not written into a reused index.
    const unsigned logGeneration = logGeneration_;
    // A hook fires once: it is erased here and moved out for handleFrame to run after the lock is
    // released.
    auto h = hooks_.find(c.code);
    if (h != hooks_.end()) {
        hook = std::move(h->second);
        hooks_.erase(h);
    }

    // A hold is single-shot, since holdCode_ is reset. wait() releases mu_ while held, so
    // waitHeld, releaseHold and the observers can run; the command executes only after release.
    if (holdCode_ && *holdCode_ == c.code) {
        holdCode_.reset();
        held_ = true;
        holdChanged_.notify_all();
        holdChanged_.wait(lock, [&] { return !held_; });
    }

    // The answer mirrors the command: encrypted under the key the command was
    // read with, or plain.
    const ChannelKey *answerKey = (c.encrypted && keyAtArrival) ? &*keyAtArrival : nullptr;

    // Carried out and left without an answer.
    auto silenced = [&] {
        // Marks the log entry only if the log was not cleared meanwhile.
        if (logGeneration_ == logGeneration)
            log_[entry].silenced = true;
        // Run for its side effects; the payload is discarded.
        execute(c);
        return std::vector<Bytes>{};
    };
    // Silence takes precedence over faults and replies, and those stay queued untouched.
    if (silent_)
        return silenced();
    // At most one fault per command: the earliest queued fault matching this code, or any code, is
    // consumed.
    if (std::optional<Fault> f = takeFault(c.code)) {
        switch (f->kind) {
        case FaultKind::Vanish:
            // The command is not executed; lostFrames_ restarts at zero to count the frames that
            // follow.
            vanished_ = true;
            lostFrames_ = 0;
            return {};
        case FaultKind::Silence:
            return silenced();
        case FaultKind::Resend:
            // Not executed; the resend request is encrypted exactly as the command was.
            return {buildFrame(Bytes{code::Resend}, answerKey)};
        case FaultKind::RawAnswer:
            // Sent exactly as queued, with no framing or encryption added.
            return {f->raw};
        default: {
            // The remaining kinds execute first and then distort the answer; an empty payload
            // stays unanswered.
            const Bytes payload = execute(c);
            if (payload.empty())
                return {};
            return {applyFault(*f, payload, answerKey)};
        }
        }
    }

    Bytes payload;
    auto r = replies_.find(c.code);
    // A queued reply replaces execution entirely, so no state changes. An emptied deque left in
    // the map falls through to execute.
    if (r != replies_.end() && !r->second.empty()) {
        payload = std::move(r->second.front());
        r->second.pop_front();
    } else {
        payload = execute(c);
    }
    // An empty payload, from a queued empty reply or from the loader switch on the serial or
    // mass-storage link, means no answer.
    if (payload.empty())
        return {};
    return {buildFrame(payload, answerKey)};
}

bool ModuleModel::vanished() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return vanished_;
}

void ModuleModel::reappear()
{
    std::lock_guard<std::mutex> lock(mu_);
    // Store, session and activity are kept; lostFrames_ is left for framesWhileVanished.
    vanished_ = false;
}

unsigned ModuleModel::framesWhileVanished() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return lostFrames_;
}

std::optional<Fault> ModuleModel::takeFault(uint8_t commandCode)
{
    // Searched in queue order, skipping non-matching faults. Example: with [only 0x31, any]
    // queued, a 0xF1 command takes the second.
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (it->onlyCommand < 0 || it->onlyCommand == commandCode) {
            Fault f = std::move(*it);
            faults_.erase(it);
            return f;
        }
    }
    return std::nullopt;
}

Bytes ModuleModel::applyFault(const Fault &f, const Bytes &payload, const ChannelKey *key)
{
    Bytes frame;
    switch (f.kind) {
    case FaultKind::BadCrc:
        frame = buildFrame(payload, key);
        // Flips the lowest bit of the frame's last byte.
        frame.back() ^= 0x01;
        return frame;
    case FaultKind::Undecryptable: {
        // One block flagged encrypted whose padding is not valid under the
        // session key (or under any key when there is none).
        Bytes block(16);
        // Varies salt until the block fails to decrypt under key; with no key the first block is
        // used at once.
        for (uint8_t salt = 0;; ++salt) {
            for (size_t i = 0; i < block.size(); ++i)
                block[i] = static_cast<uint8_t>(0xA5 ^ (i * 29) ^ salt);
            Bytes plain;
            if (!key || !key->decrypt(block.data(), block.size(), plain))
                break;
        }
        // The bogus block goes out as the payload of a raw frame flagged encrypted.
        return buildRawFrame(block.data(), block.size(), true);
    }
    case FaultKind::PlainAnswer:
        return buildFrame(payload, nullptr);
    case FaultKind::Truncate:
        frame = buildFrame(payload, key);
        // The min clamps the cut, so an amount beyond the frame size yields an empty frame instead
        // of wrapping.
        frame.resize(frame.size() - std::min(f.amount, frame.size()));
        return frame;
    case FaultKind::LengthTooLarge: {
        frame = buildFrame(payload, key);
        // Bytes 6 and 7 are read as a big-endian length, raised by amount, and written back
        // truncated to 16 bits. Example: 0x0005 with amount 3 becomes 0x0008.
        const size_t n = ((size_t(frame[6]) << 8) | frame[7]) + f.amount;
        frame[6] = static_cast<uint8_t>(n >> 8);
        frame[7] = static_cast<uint8_t>(n);
        return frame;
    }
    default:
        return buildFrame(payload, key);
    }
}

// ---------------------------------------------------------------------------
// Commands
// ---------------------------------------------------------------------------

Bytes ModuleModel::execute(const ReceivedCommand &c)
{
    const Bytes &d = c.data;
    // A match-on-host module refuses the template commands before dispatch, leaving store and
    // activity unchanged.
    if (cfg_.matchOnHost) {
        switch (c.code) {
        case cmd::Enroll:
        case cmd::VerifyRange:
        case cmd::VerifyList:
        case cmd::State:
        case cmd::IndexTable:
        case cmd::DeleteRange:
        case cmd::DeleteAll:
            return {code::CommandInvalid};
        default:
            break;
        }
    }
    switch (c.code) {
    case cmd::Enroll:
        return doEnroll(d);
    case cmd::State:
        return doPoll();
    case cmd::VerifyRange:
    case cmd::VerifyList:
        return doVerify(c.code, d);
    case cmd::Abort:
        // Drops a running enrollment or verification without storing anything; it also answers Ok
        // when idle.
        activity_ = Activity::Idle;
        return {code::Ok};
    case cmd::Calibrate:
        ++calibrations_;
        return {code::Ok};
    case cmd::IndexTable: {
        // Slot s sets bit s % 8 of byte s / 8, least significant first. Slots beyond the bitmap
        // length are left out; a longer bitmap is zero padded. Example: slots 0 and 9 give 0x01,
        // 0x02.
        Bytes bitmap(bitmapLength_, 0);
        for (unsigned s = 0; s < 256; ++s)
            if (store_[s] && s / 8 < bitmap.size())
                bitmap[s / 8] |= static_cast<uint8_t>(1u << (s % 8));
        return withCode(code::Ok, bitmap);
    }
    case cmd::DeleteRange: {
        if (d.size() < 4)
            return {code::Error};
        // Start and count are big-endian. A count of 0 answers Ok and deletes nothing. Example: 00
        // 0A 00 05 clears slots 10..14.
        const unsigned start = (unsigned(d[0]) << 8) | d[1];
        const unsigned n = (unsigned(d[2]) << 8) | d[3];
        if (start >= 256 || start + n > 256)
            return {code::Error};
        for (unsigned s = start; s < start + n; ++s)
            store_.reset(s);
        return {code::Ok};
    }
    case cmd::DeleteAll:
        store_.reset();
        return {code::Ok};
    case cmd::Image0:
    case cmd::Image1:
    case cmd::Image2: {
        // The command code's offset from Image0 selects kind 0..2; queued images are served before
        // the standing one.
        const unsigned kind = c.code - cmd::Image0;
        auto &q = imageQueue_[kind];
        if (!q.empty()) {
            Bytes img = std::move(q.front());
            q.pop_front();
            return withCode(code::Ok, img);
        }
        return withCode(code::Ok, images_[kind]);
    }
    case cmd::SysParam:
        return withCode(code::Ok, sysParam());
    case cmd::MaxEnroll:
        // A two-byte payload: Ok followed by the count.
        return {code::Ok, cfg_.maxEnrollCount};
    case cmd::InfoWord:
        return withCode(code::Ok, cfg_.infoBlock);
    case cmd::GetIv:
        // A new channel starts: the previous session key is dropped.
        session_.reset();
        return withCode(code::Ok, Bytes(cfg_.iv.begin(), cfg_.iv.end()));
    case cmd::SessionKey:
        return doSessionKey(d);
    case cmd::ImportKey:
        // Stored as given, without any check.
        importedKey_ = d;
        return {code::Ok};
    case cmd::Sign:
        return doSign(d);
    case cmd::Format:
        // Formatting also ends any running activity.
        store_.reset();
        activity_ = Activity::Idle;
        return {code::Ok};
    case cmd::ToLoader:
        // Switch and loader data are recorded before the link decides whether an answer is sent.
        inLoader_ = true;
        loaderCode_ = d;
        // On the serial line and behind mass storage the host only writes
        // the switch; the module goes straight to its loader.
        if (cfg_.link == ModuleLink::Serial || cfg_.link == ModuleLink::MassStorage)
            return {};
        return {code::Ok};
    case cmd::SelfTest:
        return doSelfTest(d);
    case cmd::CheckValid:
        return {cfg_.checkValidCode};
    case cmd::LineCalibration: {
        // Accepts exactly 200 bytes alternating 0x55, 0xAA, starting with 0x55. Once set, the flag
        // stays set, though a later bad burst still answers Error.
        bool good = d.size() == 200;
        for (size_t i = 0; good && i < d.size(); ++i)
            good = d[i] == ((i % 2) ? 0xAA : 0x55);
        lineCalibrated_ = lineCalibrated_ || good;
        return {good ? code::Ok : code::Error};
    }
    case cmd::WriteSn:
        if (d.empty())
            return {code::Error};
        // The full data goes to writtenSn_; the first 16 bytes, zero padded, become the serial
        // number that sysParam reports.
        writtenSn_ = d;
        std::fill(cfg_.serialNumber.begin(), cfg_.serialNumber.end(), 0);
        std::copy_n(d.begin(), std::min<size_t>(d.size(), 16), cfg_.serialNumber.begin());
        return {code::Ok};
    case cmd::Baud:
        // Exactly one byte in the range 0..4.
        if (d.size() != 1 || d[0] > 4)
            return {code::Error};
        baudCode_ = d[0];
        return {code::Ok};
    default:
        return {code::CommandInvalid};
    }
}

bool ModuleModel::slotUsable(unsigned slot) const
{
    // The slot must lie in the configured [base, limit) and inside the 256-slot store.
    return slot < 256 && slot >= cfg_.fpIndexBase && slot < cfg_.fpIndexLimit;
}

Bytes ModuleModel::doEnroll(const Bytes &d)
{
    // Uses bytes 0-1 as a big-endian slot, byte 2 as the press count and byte 4 as options; byte 3
    // is not read.
    if (d.size() < 5)
        return {code::Error};
    // Only one activity runs at a time.
    if (activity_ != Activity::Idle)
        return {code::StateInvalid};
    const unsigned slot = (unsigned(d[0]) << 8) | d[1];
    if (!slotUsable(slot))
        return {code::Error};
    activity_ = Activity::Enrolling;
    enrollSlot_ = static_cast<int>(slot);
    // A press count of 0 means the configured maximum.
    pressesNeeded_ = d[2] ? d[2] : cfg_.maxEnrollCount;
    pressesDone_ = 0;
    idlePolls_ = 0;
    enrollOptions_ = d[4];
    return {code::Ok};
}

Bytes ModuleModel::doVerify(uint8_t c, const Bytes &d)
{
    if (activity_ != Activity::Idle)
        return {code::StateInvalid};
    // Cleared before the length check, so a short range request leaves no candidates and the
    // module idle.
    candidates_.clear();
    if (c == cmd::VerifyRange) {
        if (d.size() < 4)
            return {code::Error};
        const unsigned first = (unsigned(d[0]) << 8) | d[1];
        const unsigned n = (unsigned(d[2]) << 8) | d[3];
        // Clipped at 256. Example: first 250 with n 10 gives 250..255.
        for (unsigned s = first; s < first + n && s < 256; ++s)
            candidates_.push_back(s);
    } else {
        // Each data byte names one slot, so list entries are 0..255.
        candidates_.assign(d.begin(), d.end());
    }
    activity_ = Activity::Verifying;
    idlePolls_ = 0;
    return {code::Ok};
}

Bytes ModuleModel::doPoll()
{
    if (activity_ == Activity::Enrolling) {
        // Once enough presses are counted, a lift-off at the head of the script is reported first;
        // the next poll stores the slot and reports EnrollDone.
        if (pressesDone_ >= pressesNeeded_) {
            // The lift-off that follows the last press is still reported.
            if (!enrollScript_.empty() && enrollScript_.front().code == code::FingerOff) {
                enrollScript_.pop_front();
                return {code::FingerOff};
            }
            store_.set(static_cast<size_t>(enrollSlot_));
            activity_ = Activity::Idle;
            return {code::EnrollDone};
        }
        // With an empty script and auto finger on, polls alternate press and lift-off. Example: 2
        // presses needed gives GoodFinger, FingerOff, GoodFinger, EnrollDone.
        if (enrollScript_.empty()) {
            if (cfg_.autoFingerPolls < 0)
                return {code::EnrollWaiting};
            if (idlePolls_++ % 2)
                return {code::FingerOff};
            ++pressesDone_;
            return {code::GoodFinger};
        }
        const EnrollStep step = enrollScript_.front();
        enrollScript_.pop_front();
        // Only GoodFinger advances the count; other step codes are answered without progress.
        if (step.code == code::GoodFinger)
            ++pressesDone_;
        // A terminal step ends the enrollment whatever the count; a successful one also stores the
        // slot.
        if (isEnrollTerminal(step.code)) {
            if (isSuccess(step.code))
                store_.set(static_cast<size_t>(enrollSlot_));
            activity_ = Activity::Idle;
        }
        return {step.code};
    }
    if (activity_ == Activity::Verifying) {
        VerifyStep step;
        if (!verifyScript_.empty()) {
            step = verifyScript_.front();
            verifyScript_.pop_front();
        } else if (cfg_.autoFingerPolls >= 0 && idlePolls_++ >= unsigned(cfg_.autoFingerPolls)) {
            step = VerifyStep{code::VerifyDone, -1, 100};
        } else {
            return {code::VerifyWaiting};
        }
        if (isVerifyProgress(step.code))
            return {step.code};
        activity_ = Activity::Idle;
        // Failures such as no-match or cancel end the verification with the bare code.
        if (!isSuccess(step.code))
            return {step.code};
        int slot = step.slot;
        // Slot -1 takes the first enrolled slot in candidate order; if none qualifies the answer
        // is VerifyNoMatch.
        if (slot < 0) {
            for (unsigned s : candidates_)
                if (s < 256 && store_[s]) {
                    slot = static_cast<int>(s);
                    break;
                }
            if (slot < 0)
                return {code::VerifyNoMatch};
        }
        // Five bytes: code, then slot and score, each big-endian.
        return {step.code, static_cast<uint8_t>(slot >> 8), static_cast<uint8_t>(slot),
                static_cast<uint8_t>(step.score >> 8), static_cast<uint8_t>(step.score)};
    }
    // A poll with nothing running.
    return {code::StateInvalid};
}

Bytes ModuleModel::doSessionKey(const Bytes &d)
{
    Bytes key;
    // The data must exceed 96 bytes and decrypt under the module key to exactly 16 bytes.
    if (d.size() <= 96 || !key_.decrypt(d.data(), d.size(), key) || key.size() != 16)
        return {code::Error};
    ChannelKey ch;
    std::copy(key.begin(), key.end(), ch.key.begin());
    // Takes the IV configured when the key is accepted; a later setIv leaves this session
    // unchanged.
    ch.iv = cfg_.iv;
    // Replaced only on success; a failed attempt keeps any existing session.
    session_ = ch;
    return {code::Ok};
}

Bytes ModuleModel::doSign(const Bytes &d)
{
    if (d.empty())
        return {code::Error};
    // Exactly 32 bytes are taken as a ready digest; any other length is hashed with SM3 first.
    const Bytes e = d.size() == 32 ? d : sm3(d.data(), d.size());
    const Bytes sig = (signKey_ ? *signKey_ : key_).signDigest(e.data());
    if (sig.empty())
        return {code::Error};
    return withCode(code::Ok, sig);
}

Bytes ModuleModel::doSelfTest(const Bytes &d)
{
    // A 128-byte block is kept as the firmware clear block until bootFirmware.
    if (d.size() == 128) {
        clearBlock_ = d;
        return {code::Ok};
    }
    if (d.size() != 1)
        return {code::Error};
    switch (d[0]) {
    case 0:
        return withCode(code::Ok, cfg_.sm2SelfTestAnswer);
    case 1:
    case 2:
        return {code::Ok};
    default:
        return {code::Error};
    }
}

Bytes ModuleModel::sysParam() const
{
    // Layout: 4 version bytes, limit, base, 16 serial bytes, 16 identification bytes (38 in all),
    // then the configured extra.
    Bytes p(cfg_.version.begin(), cfg_.version.end());
    p.push_back(cfg_.fpIndexLimit);
    p.push_back(cfg_.fpIndexBase);
    p.insert(p.end(), cfg_.serialNumber.begin(), cfg_.serialNumber.end());
    p.insert(p.end(), cfg_.identification.begin(), cfg_.identification.end());
    p.insert(p.end(), cfg_.sysParamExtra.begin(), cfg_.sysParamExtra.end());
    return p;
}

// ---------------------------------------------------------------------------
// Keys, configuration, scripts, observation
// ---------------------------------------------------------------------------

Bytes ModuleModel::publicKey() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return key_.publicKey();
}

Bytes ModuleModel::privateKey() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return key_.privateKey();
}

void ModuleModel::setSigningKey(Sm2KeyPair key)
{
    std::lock_guard<std::mutex> lock(mu_);
    signKey_ = std::move(key);
}

Bytes ModuleModel::signingPublicKey() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return (signKey_ ? *signKey_ : key_).publicKey();
}

std::optional<ChannelKey> ModuleModel::sessionChannel() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return session_;
}

void ModuleModel::dropSession()
{
    std::lock_guard<std::mutex> lock(mu_);
    session_.reset();
}

Bytes ModuleModel::importedKey() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return importedKey_;
}

ModuleConfig ModuleModel::config() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return cfg_;
}

void ModuleModel::setConfig(const ModuleConfig &c)
{
    std::lock_guard<std::mutex> lock(mu_);
    cfg_ = c;
}

void ModuleModel::setVersion(std::array<uint8_t, 4> v)
{
    std::lock_guard<std::mutex> lock(mu_);
    cfg_.version = v;
}

void ModuleModel::setIdentification(std::array<uint8_t, 16> id)
{
    std::lock_guard<std::mutex> lock(mu_);
    cfg_.identification = id;
}

void ModuleModel::setIv(std::array<uint8_t, 16> iv)
{
    std::lock_guard<std::mutex> lock(mu_);
    cfg_.iv = iv;
}

void ModuleModel::setEnrolled(unsigned slot, bool enrolled)
{
    std::lock_guard<std::mutex> lock(mu_);
    // Slots of 256 and above are ignored.
    if (slot < 256)
        store_.set(slot, enrolled);
}

bool ModuleModel::isEnrolled(unsigned slot) const
{
    std::lock_guard<std::mutex> lock(mu_);
    return slot < 256 && store_[slot];
}

std::vector<unsigned> ModuleModel::enrolledSlots() const
{
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<unsigned> out;
    for (unsigned s = 0; s < 256; ++s)
        if (store_[s])
            out.push_back(s);
    return out;
}

void ModuleModel::clearStore()
{
    std::lock_guard<std::mutex> lock(mu_);
    store_.reset();
}

void ModuleModel::idle()
{
    std::lock_guard<std::mutex> lock(mu_);
    // The progress counters stay, but the next poll answers StateInvalid.
    activity_ = Activity::Idle;
}

void ModuleModel::setBitmapLength(size_t n)
{
    std::lock_guard<std::mutex> lock(mu_);
    bitmapLength_ = n;
}

void ModuleModel::setImage(unsigned kind, Bytes image)
{
    std::lock_guard<std::mutex> lock(mu_);
    images_[kind] = std::move(image);
}

void ModuleModel::queueImage(unsigned kind, Bytes image)
{
    std::lock_guard<std::mutex> lock(mu_);
    imageQueue_[kind].push_back(std::move(image));
}

void ModuleModel::queueEnrollSteps(const std::vector<EnrollStep> &steps)
{
    std::lock_guard<std::mutex> lock(mu_);
    // Appended after any steps still queued.
    enrollScript_.insert(enrollScript_.end(), steps.begin(), steps.end());
}

void ModuleModel::queueGoodPresses(unsigned n, bool withLiftOff)
{
    std::lock_guard<std::mutex> lock(mu_);
    // With lift-offs the script gains 2 * n steps.
    for (unsigned i = 0; i < n; ++i) {
        enrollScript_.push_back({code::GoodFinger});
        if (withLiftOff)
            enrollScript_.push_back({code::FingerOff});
    }
}

void ModuleModel::queueVerifySteps(const std::vector<VerifyStep> &steps)
{
    std::lock_guard<std::mutex> lock(mu_);
    verifyScript_.insert(verifyScript_.end(), steps.begin(), steps.end());
}

void ModuleModel::queueVerifyMatch(int slot, uint16_t score)
{
    std::lock_guard<std::mutex> lock(mu_);
    verifyScript_.push_back({code::VerifyDone, slot, score});
}

void ModuleModel::queueVerifyNoMatch()
{
    std::lock_guard<std::mutex> lock(mu_);
    verifyScript_.push_back({code::VerifyNoMatch, -1, 0});
}

void ModuleModel::queueCommandReply(uint8_t commandCode, Bytes payload)
{
    std::lock_guard<std::mutex> lock(mu_);
    replies_[commandCode].push_back(std::move(payload));
}

void ModuleModel::queueFault(Fault f, unsigned times)
{
    std::lock_guard<std::mutex> lock(mu_);
    // Queues separate copies; each copy is consumed by one command.
    for (unsigned i = 0; i < times; ++i)
        faults_.push_back(f);
}

void ModuleModel::holdCommand(uint8_t commandCode)
{
    std::lock_guard<std::mutex> lock(mu_);
    // Only one code can be pending; a second call replaces the first.
    holdCode_ = commandCode;
}

bool ModuleModel::waitHeld(int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(mu_);
    // Returns true at once if a command is already held, and false on timeout.
    return holdChanged_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return held_; });
}

void ModuleModel::releaseHold()
{
    std::lock_guard<std::mutex> lock(mu_);
    // Wakes the handling thread blocked in handleFrameLocked.
    held_ = false;
    holdChanged_.notify_all();
}

void ModuleModel::fallSilent()
{
    std::lock_guard<std::mutex> lock(mu_);
    silent_ = true;
}

void ModuleModel::clearScripts()
{
    std::lock_guard<std::mutex> lock(mu_);
    // Ends silence as well; holds, delays, vanishing and the store are untouched.
    silent_ = false;
    enrollScript_.clear();
    verifyScript_.clear();
    replies_.clear();
    faults_.clear();
    imageQueue_.clear();
    hooks_.clear();
}

void ModuleModel::setAnswerDelay(int ms, std::map<uint8_t, int> byCode)
{
    std::lock_guard<std::mutex> lock(mu_);
    answerDelayMs_ = ms;
    // The per-code map is replaced as a whole.
    answerDelayByCode_ = std::move(byCode);
}

int ModuleModel::takeAnswerDelay()
{
    // Reads and zeroes the sum in one atomic step, without mu_.
    return owedDelayMs_.exchange(0);
}

void ModuleModel::afterCommand(uint8_t commandCode, std::function<bool()> hook)
{
    std::lock_guard<std::mutex> lock(mu_);
    // Replaces any hook already waiting on the same code.
    hooks_[commandCode] = std::move(hook);
}

std::vector<ReceivedCommand> ModuleModel::commands() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return log_;
}

std::vector<uint8_t> ModuleModel::commandCodes() const
{
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<uint8_t> out;
    for (const auto &c : log_)
        out.push_back(c.code);
    return out;
}

size_t ModuleModel::count(uint8_t commandCode) const
{
    std::lock_guard<std::mutex> lock(mu_);
    return static_cast<size_t>(
        std::count_if(log_.begin(), log_.end(), [&](const ReceivedCommand &c) { return c.code == commandCode; }));
}

void ModuleModel::clearCommands()
{
    std::lock_guard<std::mutex> lock(mu_);
    log_.clear();
    // Lets a command held across this call see that its log index no longer applies.
    ++logGeneration_;
    rejected_.clear();
}

std::vector<Bytes> ModuleModel::rejectedFrames() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return rejected_;
}

ModuleModel::Activity ModuleModel::activity() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return activity_;
}

int ModuleModel::enrollSlot() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return enrollSlot_;
}

unsigned ModuleModel::enrollPressesNeeded() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return pressesNeeded_;
}

std::vector<unsigned> ModuleModel::verifyCandidates() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return candidates_;
}

uint8_t ModuleModel::lastEnrollOptions() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return enrollOptions_;
}

unsigned ModuleModel::calibrations() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return calibrations_;
}

bool ModuleModel::inLoader() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return inLoader_;
}

Bytes ModuleModel::loaderCode() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return loaderCode_;
}

void ModuleModel::bootFirmware()
{
    std::lock_guard<std::mutex> lock(mu_);
    // The loader data from the switch is kept for loaderCode().
    inLoader_ = false;
    clearBlock_.clear();
}

Bytes ModuleModel::clearFirmwareBlock() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return clearBlock_;
}

bool ModuleModel::lineCalibrated() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return lineCalibrated_;
}

int ModuleModel::baudCode() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return baudCode_;
}

Bytes ModuleModel::writtenSerialNumber() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return writtenSn_;
}

}  // namespace modsim
