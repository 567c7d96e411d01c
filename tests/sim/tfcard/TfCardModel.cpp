/*
 * Answers the key's APDUs from in-memory state. respond routes each CLA 0x80 instruction to a
 * handler, and the handler checks login, lengths and P1/P2 before it touches the PIN, key-pair,
 * main-key, work-key or certificate maps. Key material forms a chain: a generated key pair unwraps
 * an imported main key, a main key is used with SM4-ECB to produce a work key, and a work key
 * drives an SM4-CTR stream that spans several commands. Work-key streams and certificate transfers
 * open with P1 0, which stores their totals in member fields, continue with P1 1 and end with P1
 * 2. The public getters and setters lock mu_.
 */
#include "tfcard/TfCardModel.h"

#include <algorithm>

#include "module/ModuleSm2.h"

namespace tfsim {

namespace {

using protosim::Apdu;

// Status words returned by the handlers. A wrong PIN instead answers 0x63C0 with the tries left in
// the low nibble, so three tries left gives 0x63C3.
constexpr uint16_t SW_OK = 0x9000;
constexpr uint16_t SW_WRONG_LENGTH = 0x6700;
constexpr uint16_t SW_SECURITY = 0x6982;
constexpr uint16_t SW_PIN_LOCKED = 0x6983;
constexpr uint16_t SW_CONDITIONS = 0x6985;
constexpr uint16_t SW_WRONG_DATA = 0x6A80;
constexpr uint16_t SW_NOT_FOUND = 0x6A82;
constexpr uint16_t SW_P1P2 = 0x6A86;
constexpr uint16_t SW_KEY_NOT_FOUND = 0x6A88;
constexpr uint16_t SW_INS = 0x6D00;
// Tries are restored by every correct PIN and every PIN set or change. Each wrong PIN counts down,
// and 0 locks both verify and change.
constexpr int PIN_TRIES = 5;
// Largest data field accepted in one piece of a work-key stream or a certificate write.
constexpr size_t PIECE = 4000;

Answer ok(Bytes data = {})
{
    return keysim::answer(std::move(data), SW_OK);
}
Answer fail(uint16_t sw)
{
    return keysim::status(sw);
}

// Reads n bytes from offset at as a big-endian number; for example, bytes 01 02 at offset 13 give
// 258. Callers check the data length before calling.
uint32_t be(const Bytes &b, size_t at, size_t n)
{
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i)
        v = (v << 8) | b[at + i];
    return v;
}

}  // namespace

// One generated key pair: genKeyPair sets exactly one of rsa or ecc. kind() gives 1 for RSA and 2
// for SM2, the same values genKeyPair takes in P1.
struct TfCardModel::KeyPair {
    std::shared_ptr<skfsim::RsaKey> rsa;
    std::unique_ptr<modsim::Sm2KeyPair> ecc;
    uint8_t kind() const { return rsa ? 1 : 2; }
    Bytes publicKey() const
    {
        if (ecc)
            return ecc->publicKey();
        Bytes pub = rsa->publicKey();
        pub.resize(pub.size() - 4);  // the modulus
        return pub;
    }
};

// Default identity block and flash identifier; tests can replace the identity with setIdentity.
TfCardModel::TfCardModel()
    : identity_{'T', 'F', 'S', 'I', 'M', '-', 'I', 'D', '-', 2, 0, 4, 7, 'Z'}, flashId_{0xEF, 0x40, 0x18, 0x00,
                                                                                        0x12, 0x34, 0x56, 0x78}
{}

TfCardModel::~TfCardModel() = default;

int TfCardModel::pinRetries() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return retries_;
}

bool TfCardModel::pinInitialised() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return pinInit_;
}

Bytes TfCardModel::certificate(uint32_t id) const
{
    std::lock_guard<std::mutex> lock(mu_);
    auto c = certs_.find(id);
    return c == certs_.end() ? Bytes() : c->second;
}

Bytes TfCardModel::workKey(uint8_t id) const
{
    std::lock_guard<std::mutex> lock(mu_);
    auto k = workKeys_.find(id);
    return k == workKeys_.end() ? Bytes() : k->second;
}

bool TfCardModel::keyPairPresent(uint8_t index) const
{
    std::lock_guard<std::mutex> lock(mu_);
    return keyPairs_.count(index) != 0;
}

void TfCardModel::setIdentity(Bytes identity)
{
    std::lock_guard<std::mutex> lock(mu_);
    identity_ = std::move(identity);
}

void TfCardModel::setFreeSpace(uint32_t bytes)
{
    std::lock_guard<std::mutex> lock(mu_);
    freeSpace_ = bytes;
}

// Lookup used by the handlers without taking mu_. It returns null for a slot that was never
// generated or has been destroyed.
TfCardModel::KeyPair *TfCardModel::keyPair(uint8_t index)
{
    auto k = keyPairs_.find(index);
    return k == keyPairs_.end() ? nullptr : k->second.get();
}

// Every command of this key has the data-field form; with Lc 0 its seven
// bytes read like a command with Le 0 and no data.
bool TfCardModel::wellFormed(const keysim::Command &c) const
{
    return c.valid && (c.apdu.apduCase == 3 || (c.apdu.apduCase == 2 && c.apdu.le == 0 && c.bytes.size() == 7));
}

Answer TfCardModel::respond(const Apdu &a)
{
    if (a.cla != 0x80)
        return fail(0x6E00);
    // Each instruction maps to one handler, and a few read-only ones answer directly from current
    // state.
    switch (a.ins) {
    case 0x20:
        return verifyPin(a);
    case 0x8A:
        return setPin(a);
    case 0x8C:
        // One byte, set to 1 once a PIN has been set.
        return ok({static_cast<uint8_t>(pinInit_ ? 1 : 0)});
    case 0x8E:
        // Logout only clears loggedIn_; the PIN and the try count stay as they are.
        loggedIn_ = false;
        return ok();
    case 0x42:
        return keyId(a);
    case 0x46:
        return keyLoaded(a);
    case 0x48:
        return genKeyPair(a);
    case 0x4A:
        return exportPubKey(a);
    case 0x4C:
        return importMainKey(a);
    case 0x4E:
        return importWorkKey(a);
    case 0x50:
    case 0x52:
        return workKeyCrypt(a);
    case 0x54:
        return destroy(a);
    case 0x56:
        return ok(identity_);
    case 0x92:
        return ok(flashId_);
    case 0x82:
        return writeCert(a);
    case 0x84:
        return readCert(a);
    case 0x86:
        return deleteCert(a);
    case 0x88:
        // Free space as three big-endian bytes, so only its low 24 bits are sent; the default
        // 0x010000 reads 01 00 00.
        return ok({static_cast<uint8_t>(freeSpace_ >> 16), static_cast<uint8_t>(freeSpace_ >> 8),
                   static_cast<uint8_t>(freeSpace_)});
    default:
        return fail(SW_INS);
    }
}

Answer TfCardModel::verifyPin(const Apdu &a)
{
    if (a.data.empty())  // no PIN: the remaining tries
        return ok({static_cast<uint8_t>(retries_)});
    if (!pinInit_)
        return fail(SW_CONDITIONS);
    if (retries_ == 0)
        return fail(SW_PIN_LOCKED);
    // A wrong PIN logs out and spends a try. Starting from 5 tries, the first miss answers 0x63C4
    // and the fifth answers 6983 with retries_ at 0.
    if (std::string(a.data.begin(), a.data.end()) != pin_) {
        loggedIn_ = false;
        if (--retries_ == 0)
            return fail(SW_PIN_LOCKED);
        return fail(static_cast<uint16_t>(0x63C0 | retries_));
    }
    // A match resets the count and logs in. genKeyPair, both imports, workKeyCrypt, destroy,
    // writeCert and deleteCert require this login.
    retries_ = PIN_TRIES;
    loggedIn_ = true;
    return ok();
}

Answer TfCardModel::setPin(const Apdu &a)
{
    // For P1 1 the data begins with a length byte and the old PIN. Then comes 0x0A, a length byte
    // and the new PIN, which must fill the rest exactly; for example, P1 0 with 0A 04 31 32 33 34
    // sets a four-byte PIN.
    const Bytes &d = a.data;
    size_t pos = 0;
    std::string oldPin;
    if (a.p1 == 0x01) {  // change: old PIN first
        if (d.empty() || d.size() < 1u + d[0])
            return fail(SW_WRONG_LENGTH);
        oldPin.assign(d.begin() + 1, d.begin() + 1 + d[0]);
        pos = 1 + d[0];
    } else if (a.p1 != 0x00) {
        return fail(SW_P1P2);
    }
    // The new-PIN length byte must be nonzero and must equal the number of bytes that remain.
    if (d.size() < pos + 2 || d[pos] != 0x0A || d.size() != pos + 2 + d[pos + 1] || d[pos + 1] == 0)
        return fail(SW_WRONG_LENGTH);
    const std::string newPin(d.begin() + pos + 2, d.end());
    // P1 0 only sets a first PIN. P1 1 needs a PIN already set and checks the old PIN against the
    // same try counter that verifyPin uses.
    if (a.p1 == 0x00) {
        if (pinInit_)
            return fail(SW_CONDITIONS);
    } else {
        if (!pinInit_)
            return fail(SW_CONDITIONS);
        if (retries_ == 0)
            return fail(SW_PIN_LOCKED);
        if (oldPin != pin_) {
            if (--retries_ == 0)
                return fail(SW_PIN_LOCKED);
            return fail(static_cast<uint16_t>(0x63C0 | retries_));
        }
    }
    // Setting or changing the PIN does not log in.
    pin_ = newPin;
    pinInit_ = true;
    retries_ = PIN_TRIES;
    return ok();
}

Answer TfCardModel::keyId(const Apdu &a)
{
    KeyPair *k = keyPair(a.p1);
    // The key identifier is the SHA-1 of the public key bytes, without the kind byte that
    // exportPubKey puts in front.
    return k ? ok(skfsim::sha1(k->publicKey())) : fail(SW_KEY_NOT_FOUND);
}

Answer TfCardModel::keyLoaded(const Apdu &a)
{
    KeyPair *k = keyPair(a.p1);
    // Always answers 9000 with two bytes, a present flag and the kind, so an empty slot reads 00
    // 00.
    return ok({static_cast<uint8_t>(k ? 1 : 0), static_cast<uint8_t>(k ? k->kind() : 0)});
}

Answer TfCardModel::genKeyPair(const Apdu &a)
{
    if (!loggedIn_)
        return fail(SW_SECURITY);
    // The single data byte is the slot, 1 to 3. P1 1 selects RSA with P2 choosing the size, and P1
    // 2 with P2 0 selects SM2.
    if (a.data.size() != 1 || a.data[0] < 1 || a.data[0] > 3)
        return fail(SW_WRONG_DATA);
    auto k = std::make_unique<KeyPair>();
    if (a.p1 == 1 && a.p2 <= 2) {
        // P2 values 0, 1 and 2 give 1024, 1152 and 2048 bits. The second argument passed to pooled
        // is 2 plus the slot, for example 5 for slot 3.
        static const unsigned kBits[3] = {1024, 1152, 2048};
        k->rsa = skfsim::RsaKey::pooled(kBits[a.p2], 2u + a.data[0]);
    } else if (a.p1 == 2 && a.p2 == 0) {
        k->ecc = std::make_unique<modsim::Sm2KeyPair>();
    } else {
        return fail(SW_P1P2);
    }
    // Generating replaces any pair the slot already held.
    keyPairs_[a.data[0]] = std::move(k);
    return ok();
}

Answer TfCardModel::exportPubKey(const Apdu &a)
{
    KeyPair *k = keyPair(a.p1);
    if (!k)
        return fail(SW_KEY_NOT_FOUND);
    // The answer is the kind byte followed by the public key.
    Bytes r{k->kind()};
    const Bytes pub = k->publicKey();
    r.insert(r.end(), pub.begin(), pub.end());
    return ok(r);
}

Answer TfCardModel::importMainKey(const Apdu &a)
{
    if (!loggedIn_)
        return fail(SW_SECURITY);
    // The data is a 13-byte header, then a byte of value 16 at offset 13, then the wrapped key
    // from offset 14, which must hold at least one byte. Header byte 0 names the main-key slot and
    // byte 1 names the key pair that unwraps it.
    if (a.data.size() < 15 || a.data[13] != 16)
        return fail(SW_WRONG_DATA);
    KeyPair *k = keyPair(a.data[1]);
    if (!k)
        return fail(SW_KEY_NOT_FOUND);
    const Bytes blob(a.data.begin() + 14, a.data.end());
    Bytes key;
    const bool unwrapped = k->ecc ? k->ecc->decrypt(blob.data(), blob.size(), key) : k->rsa->decryptPkcs1(blob, key);
    // The unwrapped key must be exactly 16 bytes, one SM4 key.
    if (!unwrapped || key.size() != 16)
        return fail(SW_WRONG_DATA);
    mainKeys_[a.data[0]] = key;
    return ok();
}

Answer TfCardModel::importWorkKey(const Apdu &a)
{
    if (!loggedIn_)
        return fail(SW_SECURITY);
    // The data is 31 bytes: the 13-byte header, then the 16-byte wrapped key at offsets 13 to 28.
    // Bytes 29 and 30 are not read.
    if (a.data.size() != 31)
        return fail(SW_WRONG_LENGTH);
    auto main = mainKeys_.find(a.data[1]);
    if (main == mainKeys_.end())
        return fail(SW_KEY_NOT_FOUND);
    // The 16 bytes are put through SM4-ECB under the main key named by byte 1, and the result is
    // stored as the work key under byte 0.
    workKeys_[a.data[0]] = skfsim::sm4(skfsim::Sm4Mode::Ecb, main->second, {},
                                       Bytes(a.data.begin() + 13, a.data.begin() + 29), false, false);
    return ok();
}

Answer TfCardModel::workKeyCrypt(const Apdu &a)
{
    if (!loggedIn_)
        return fail(SW_SECURITY);
    // P1 0 opens a stream with 15 bytes: byte 0 names the work key, and bytes 13 and 14 give the
    // big-endian total, so 01 F4 announces 500 bytes.
    if (a.p1 == 0) {
        if (a.data.size() != 15)
            return fail(SW_WRONG_LENGTH);
        auto k = workKeys_.find(a.data[0]);
        if (k == workKeys_.end())
            return fail(SW_KEY_NOT_FOUND);
        // The CTR stream starts from a zero counter. A new P1 0 discards any stream already
        // running.
        crypt_ = std::make_unique<skfsim::Sm4Stream>(skfsim::Sm4Mode::Ctr, k->second, Bytes(16, 0), false, true);
        // The opening instruction is recorded so that pieces sent under the other instruction,
        // 0x50 or 0x52, are refused.
        cryptIns_ = a.ins;
        cryptTotal_ = be(a.data, 13, 2);
        cryptDone_ = 0;
        return ok();
    }
    if (!crypt_ || cryptIns_ != a.ins || (a.p1 != 1 && a.p1 != 2))
        return fail(SW_CONDITIONS);
    // Each piece holds 1 to 4000 bytes and must not go past the total, and the P1 2 piece must end
    // exactly on it. For a 5000-byte total, send 4000 bytes with P1 1, then 1000 bytes with P1 2.
    // Any length error drops the stream, so the host must start again with P1 0.
    if (a.data.empty() || a.data.size() > PIECE || cryptDone_ + a.data.size() > cryptTotal_ ||
        (a.p1 == 2) != (cryptDone_ + a.data.size() == cryptTotal_)) {
        crypt_.reset();
        return fail(SW_WRONG_LENGTH);
    }
    Bytes out;
    crypt_->update(a.data, out);
    cryptDone_ += static_cast<uint32_t>(a.data.size());
    // The last piece ends the stream.
    if (a.p1 == 2)
        crypt_.reset();
    return ok(out);
}

Answer TfCardModel::destroy(const Apdu &a)
{
    if (!loggedIn_)
        return fail(SW_SECURITY);
    // P1 0 clears all main and work keys. P1 1 to 3 erases that key-pair slot and answers 9000
    // even if the slot was empty.
    if (a.p1 == 0) {
        mainKeys_.clear();
        workKeys_.clear();
    } else if (a.p1 <= 3) {
        keyPairs_.erase(a.p1);
    } else {
        return fail(SW_P1P2);
    }
    return ok();
}

Answer TfCardModel::writeCert(const Apdu &a)
{
    if (!loggedIn_)
        return fail(SW_SECURITY);
    // P1 0 starts a write with two bytes of total length followed by the four-byte certificate
    // number, whose low byte must equal P2.
    if (a.p1 == 0) {
        if (a.data.size() != 6 || a.p2 != static_cast<uint8_t>(be(a.data, 2, 4)))
            return fail(SW_WRONG_DATA);
        certTotal_ = be(a.data, 0, 2);
        certId_ = be(a.data, 2, 4);
        certBuffer_.clear();
        certWriting_ = true;
        return ok();
    }
    // A piece that comes out of order, is too long or goes past the total ends the write with
    // 6985.
    if (!certWriting_ || (a.p1 != 1 && a.p1 != 2) || a.data.size() > PIECE ||
        certBuffer_.size() + a.data.size() > certTotal_) {
        certWriting_ = false;
        return fail(SW_CONDITIONS);
    }
    certBuffer_.insert(certBuffer_.end(), a.data.begin(), a.data.end());
    // Only the last piece stores the certificate, and only when the stored bytes equal the
    // announced total; a short write is dropped.
    if (a.p1 == 2) {
        certWriting_ = false;
        if (certBuffer_.size() != certTotal_)
            return fail(SW_WRONG_LENGTH);
        certs_[certId_] = certBuffer_;
    }
    return ok();
}

Answer TfCardModel::readCert(const Apdu &a)
{
    // Reading needs no login. P1 0 opens a certificate by number and answers its length as two
    // big-endian bytes.
    if (a.p1 == 0) {
        if (a.data.size() != 4)
            return fail(SW_WRONG_LENGTH);
        auto c = certs_.find(be(a.data, 0, 4));
        if (c == certs_.end())
            return fail(SW_NOT_FOUND);
        certBuffer_ = c->second;
        certRead_ = 0;
        certReading_ = true;
        const uint32_t n = static_cast<uint32_t>(certBuffer_.size());
        return ok({static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
    }
    if (!certReading_ || a.data.size() != 2)
        return fail(SW_CONDITIONS);
    // Each later command asks for a two-byte count. The answer is shorter near the end and empty
    // once everything has been read; for example, asking for 300 with 100 left returns 100.
    const size_t wanted = be(a.data, 0, 2);
    const size_t n = std::min(wanted, certBuffer_.size() - certRead_);
    Bytes piece(certBuffer_.begin() + certRead_, certBuffer_.begin() + certRead_ + n);
    certRead_ += n;
    // Only P1 2 closes the read; any other nonzero P1 continues it.
    if (a.p1 == 2)
        certReading_ = false;
    return ok(piece);
}

Answer TfCardModel::deleteCert(const Apdu &a)
{
    if (!loggedIn_)
        return fail(SW_SECURITY);
    // P1 0 deletes every certificate. Otherwise the data is the four-byte number, and a number
    // that is not stored answers 6A82.
    if (a.p1 == 0) {
        certs_.clear();
        return ok();
    }
    if (a.data.size() != 4)
        return fail(SW_WRONG_LENGTH);
    return certs_.erase(be(a.data, 0, 4)) ? ok() : fail(SW_NOT_FOUND);
}

}  // namespace tfsim
