// Device side of the firmware loaders: record intake, queries, the images
// they keep, and the fault script.
#include "loader/LoaderModels.h"

#include <algorithm>

#include "proto/ProtoCodecs.h"

namespace loadersim {

namespace {

const uint8_t kLoaderCommand = 0xEE;
const Bytes kSerialVersionQuery{0xE0, 0xEE, 0x00, 0x00, 0x00, 0x00, 0x00};
const Bytes kR874VersionQuery{0xE0, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00};
const Bytes kR874HeldQuery{0xE0, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};
const std::string kR874BaudSwitch = "0060115200";

// An APDU record: CLA INS P1 P2, a byte, Lc little-endian, Lc bytes.
bool isApduRecord(const Bytes &r)
{
    // Checks the size of at least 7 and that Lc, read little-endian from bytes 5 and 6, equals the
    // remaining length, so Lc 03 00 needs 10 bytes in all. Byte 4 is not checked here.
    return r.size() >= 7 && size_t(r[5] | (r[6] << 8)) == r.size() - 7;
}

Bytes answerFrame(uint8_t code, const Bytes &data = {})
{
    Bytes payload{code};
    payload.insert(payload.end(), data.begin(), data.end());
    return modsim::buildFrame(payload);
}

// The answer frame of a record: its confirmation code alone.
Bytes confirmation(uint16_t code)
{
    // Only the low byte of the code goes into the frame.
    return answerFrame(uint8_t(code));
}

}  // namespace

// Drops leading bytes up to an EF followed by 01, or up to an EF that is the last byte and may
// start a header still on its way; with no EF at all the whole buffer is dropped. A frame is taken
// out only when frameLengthFromHeader gives a nonzero length and that many bytes have arrived;
// otherwise the bytes wait for the next call.
bool takeModuleFrame(Bytes &in, Bytes &frame)
{
    size_t skip = 0;
    while (skip < in.size() && !(in[skip] == 0xEF && (skip + 1 == in.size() || in[skip + 1] == 0x01)))
        ++skip;
    in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(skip));
    const size_t total = modsim::frameLengthFromHeader(in.data(), in.size());
    if (total == 0 || in.size() < total)
        return false;
    frame.assign(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(total));
    in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(total));
    return true;
}

// ---------------------------------------------------------------------------

void LoaderModel::refuseRecord(size_t index, uint16_t code)
{
    std::lock_guard<std::mutex> lock(mu_);
    // The key is the record's 0-based index in the order records are offered; a second call for
    // the same index replaces the code.
    refusals_[index] = code;
}

void LoaderModel::silentFrom(size_t index)
{
    std::lock_guard<std::mutex> lock(mu_);
    silentFrom_ = index;
}

void LoaderModel::vanishAt(size_t index)
{
    std::lock_guard<std::mutex> lock(mu_);
    vanishAt_ = index;
}

// Lifts only silence: the vanished state and the count of offered records stay as they are.
void LoaderModel::answerAgain()
{
    std::lock_guard<std::mutex> lock(mu_);
    silent_ = false;
    silentFrom_.reset();
}

bool LoaderModel::vanished() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return vanished_;
}

bool LoaderModel::silent() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return silent_;
}

size_t LoaderModel::recordsOffered() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return offered_;
}

// The caller holds mu_. Each call takes one index, so refused records are counted as well.
// Vanishing is checked before silence, and both before refusals; because the test is >=, every
// later record gets the same verdict. For example, vanishAt(3) keeps records 0 to 2 and vanishes
// at record 3.
LoaderModel::Verdict LoaderModel::nextRecordLocked(uint16_t *code)
{
    const size_t index = offered_++;
    if (vanishAt_ && index >= *vanishAt_) {
        vanished_ = true;
        return Verdict::Vanish;
    }
    if (silentFrom_ && index >= *silentFrom_) {
        silent_ = true;
        return Verdict::Silent;
    }
    auto it = refusals_.find(index);
    if (it != refusals_.end()) {
        *code = it->second;
        return Verdict::Refuse;
    }
    return Verdict::Keep;
}

// ---------------------------------------------------------------------------

std::optional<Bytes> HidApduLoader::onMessage(const Bytes &msg)
{
    std::lock_guard<std::mutex> lock(mu_);
    // A silent or vanished HID loader answers nothing and counts nothing.
    if (silent_ || vanished_)
        return std::nullopt;
    // A record travels as CLA INS P1 P2 00 Lc-low Lc-high data.
    const bool record = msg.size() >= 7 && msg[4] == 0x00 && isApduRecord(msg);
    if (!record) {
        raw_.push_back(msg);
        return rawAnswer_;
    }
    Bytes answer = offerRecordLocked(
        0x9000,
        [&] {
            // The whole record, header included, goes into the image.
            image_.insert(image_.end(), msg.begin(), msg.end());
            ++records_;
        },
        [](uint16_t sw) {
            // The status word is sent high byte first, so 0x9000 becomes 90 00.
            return Bytes{uint8_t(sw >> 8), uint8_t(sw)};
        });
    // An empty answer goes to the host as no message at all.
    if (answer.empty())
        return std::nullopt;
    return answer;
}

Bytes HidApduLoader::image() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return image_;
}

size_t HidApduLoader::recordCount() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return records_;
}

void HidApduLoader::clearImage()
{
    std::lock_guard<std::mutex> lock(mu_);
    image_.clear();
    // The record count is kept.
    raw_.clear();
}

std::vector<Bytes> HidApduLoader::rawCommands() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return raw_;
}

void HidApduLoader::setRawAnswer(Bytes answerMessage)
{
    std::lock_guard<std::mutex> lock(mu_);
    rawAnswer_ = std::move(answerMessage);
}

// ---------------------------------------------------------------------------

Bytes SerialApduLoader::onBytes(const uint8_t *data, size_t len)
{
    std::lock_guard<std::mutex> lock(mu_);
    in_.insert(in_.end(), data, data + len);
    Bytes out, frame;
    // Every complete frame already buffered is answered and the answers are joined; once the
    // loader turns silent or vanishes partway through, the remaining frames get no answer.
    while (!silent_ && !vanished_ && takeModuleFrame(in_, frame)) {
        const Bytes answer = answerFrameLocked(frame);
        out.insert(out.end(), answer.begin(), answer.end());
    }
    if (silent_ || vanished_)
        in_.clear();  // a hung loader takes nothing in; after its reset it starts clean
    return out;
}

Bytes SerialApduLoader::answerFrameLocked(const Bytes &frame)
{
    const modsim::ParsedFrame f = modsim::parseFrame(frame);
    // A malformed frame gets an Error answer and takes no record index.
    if (!f.ok())
        return answerFrame(code::Error);
    if (f.code() != kLoaderCommand) {
        // Frames with any other code are logged for otherFrames() and answered as invalid
        // commands.
        other_.push_back(frame);
        return answerFrame(code::CommandInvalid);
    }
    const Bytes d = f.data();
    if (d == kSerialVersionQuery) {
        ++versionQueries_;
        // A version query gets a single version byte and is not counted as a record.
        return answerFrame(code::Ok, {version_});
    }
    if (!isApduRecord(d))
        return answerFrame(code::Error);
    return offerRecordLocked(
        code::Ok,
        [&] {
            // Only the APDU record carried in the frame's data is stored, not the frame around it.
            image_.insert(image_.end(), d.begin(), d.end());
            ++records_;
        },
        confirmation);
}

Bytes SerialApduLoader::image() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return image_;
}

size_t SerialApduLoader::recordCount() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return records_;
}

void SerialApduLoader::clearImage()
{
    std::lock_guard<std::mutex> lock(mu_);
    image_.clear();
    // The record count and the count of version queries are kept.
    other_.clear();
}

void SerialApduLoader::setVersion(uint8_t v)
{
    std::lock_guard<std::mutex> lock(mu_);
    version_ = v;
}

size_t SerialApduLoader::versionQueries() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return versionQueries_;
}

std::vector<Bytes> SerialApduLoader::otherFrames() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return other_;
}

// ---------------------------------------------------------------------------

Bytes R874Loader::onBytes(const uint8_t *data, size_t len)
{
    std::lock_guard<std::mutex> lock(mu_);
    in_.insert(in_.end(), data, data + len);
    Bytes out;
    // Text lines that start with 'U' and end at '\n' can be mixed with binary frames that start
    // with EF; an incomplete line or frame stops the loop and stays buffered.
    while (!silent_ && !vanished_ && !in_.empty()) {
        Bytes answer;
        if (in_[0] == 'U') {
            auto lf = std::find(in_.begin(), in_.end(), uint8_t('\n'));
            if (lf == in_.end())
                break;
            // The body holds neither the 'U' nor the '\n'; any other byte, such as a carriage
            // return, stays in it.
            const std::string body(in_.begin() + 1, lf);
            in_.erase(in_.begin(), lf + 1);
            answer = answerLineLocked(body);
        } else if (in_[0] == 0xEF) {
            Bytes frame;
            if (!takeModuleFrame(in_, frame))
                break;
            answer = answerFrameLocked(frame);
        } else {
            in_.erase(in_.begin());  // noise between commands
            continue;
        }
        out.insert(out.end(), answer.begin(), answer.end());
    }
    if (silent_ || vanished_)
        in_.clear();
    return out;
}

Bytes R874Loader::answerLineLocked(const std::string &body)
{
    // Every line is logged first. Queued whole-line answers are used before the baud-switch check
    // and before record handling, and take no record index.
    lines_.push_back(body);
    if (!lineAnswers_.empty()) {
        Bytes line = lineAnswers_.front();
        lineAnswers_.erase(lineAnswers_.begin());
        return line;
    }
    // The baud switch line is counted and answered with status 0x9000; it is not a record.
    if (body == kR874BaudSwitch) {
        ++switches_;
        return protosim::textAnswer({}, 0x9000);
    }
    return offerRecordLocked(
        0x9000,
        [&] {
            // The stored text rebuilds the line with its 'U' and '\n', so textImage() can be
            // compared byte for byte with makeTextImage().
            text_.push_back('U');
            text_.insert(text_.end(), body.begin(), body.end());
            text_.push_back('\n');
        },
        [](uint16_t sw) { return protosim::textAnswer({}, sw); });
}

Bytes R874Loader::answerFrameLocked(const Bytes &frame)
{
    const modsim::ParsedFrame f = modsim::parseFrame(frame);
    if (!f.ok())
        return answerFrame(code::Error);
    // Frames with the loader code are queries only, and any other data with that code gets Error;
    // frames with every other code are offered as stored records.
    if (f.code() == kLoaderCommand) {
        const Bytes d = f.data();
        if (d == kR874VersionQuery)
            return answerFrame(code::Ok, Bytes(version_.begin(), version_.end()));
        if (d == kR874HeldQuery)
            return answerFrame(code::Ok, {uint8_t(held_ >> 8), uint8_t(held_), 0x00, 0x00});
        return answerFrame(code::Error);
    }
    return offerRecordLocked(
        code::Ok,
        [&] {
            // The whole frame, header included, is stored.
            frames_.insert(frames_.end(), frame.begin(), frame.end());
            ++held_;
        },
        confirmation);
}

Bytes R874Loader::frameImage() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return frames_;
}

size_t R874Loader::heldRecords() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return held_;
}

Bytes R874Loader::textImage() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return text_;
}

std::vector<std::string> R874Loader::lines() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
}

size_t R874Loader::baudSwitches() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return switches_;
}

void R874Loader::setVersion(std::array<uint8_t, 4> v)
{
    std::lock_guard<std::mutex> lock(mu_);
    version_ = v;
}

void R874Loader::queueLineAnswer(Bytes wholeLine)
{
    std::lock_guard<std::mutex> lock(mu_);
    lineAnswers_.push_back(std::move(wholeLine));
}

void R874Loader::erase()
{
    std::lock_guard<std::mutex> lock(mu_);
    // The line log, the baud-switch count and the count of offered records all stay as they are.
    frames_.clear();
    held_ = 0;
    text_.clear();
}

// ---------------------------------------------------------------------------

void ScriptedLine::queue(Bytes answer)
{
    std::lock_guard<std::mutex> lock(mu_);
    answers_.push_back(std::move(answer));
}

// The input is ignored; each call hands out the oldest queued answer, or nothing when none is
// queued.
Bytes ScriptedLine::onBytes(const uint8_t *, size_t)
{
    std::lock_guard<std::mutex> lock(mu_);
    if (answers_.empty())
        return {};
    Bytes answer = std::move(answers_.front());
    answers_.erase(answers_.begin());
    return answer;
}

// ---------------------------------------------------------------------------

Bytes makeApduImage(size_t count, size_t dataLen)
{
    Bytes image;
    for (size_t i = 0; i < count; ++i) {
        // P1 P2 carry the record index high byte first; Lc is little-endian, and only the low 16
        // bits of dataLen are used. For example, i = 1 and dataLen = 3 give 80 D0 00 01 00 03 00
        // followed by the bytes 32, 39 and 46.
        const Bytes header{0x80, 0xD0, uint8_t(i >> 8), uint8_t(i), 0x00, uint8_t(dataLen), uint8_t(dataLen >> 8)};
        image.insert(image.end(), header.begin(), header.end());
        for (size_t j = 0; j < dataLen; ++j)
            image.push_back(uint8_t(i * 31 + j * 7 + 1));
    }
    return image;
}

Bytes makeStoredFrameImage(size_t count, size_t dataLen)
{
    Bytes image;
    for (size_t i = 0; i < count; ++i) {
        // The code 0x51 is not the loader command 0xEE, so R874Loader stores these frames as
        // records.
        Bytes payload{0x51};
        for (size_t j = 0; j < dataLen; ++j)
            payload.push_back(uint8_t(i * 13 + j * 3 + 5));
        const Bytes frame = modsim::buildFrame(payload);
        image.insert(image.end(), frame.begin(), frame.end());
    }
    return image;
}

Bytes makeTextImage(size_t count, size_t textLen)
{
    static const char kDigits[] = "0123456789ABCDEF";
    Bytes image;
    for (size_t i = 0; i < count; ++i) {
        image.push_back('U');
        for (size_t j = 0; j < textLen; ++j)
            image.push_back(uint8_t(kDigits[(i + j) % 16]));
        image.push_back('\n');
    }
    return image;
}

}  // namespace loadersim
