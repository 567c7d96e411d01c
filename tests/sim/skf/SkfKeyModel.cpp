/*
 * Simulates the command side of an SKF smart key. respond routes each APDU by its instruction byte
 * to one handler, which parses the command data field by field, checks the application and
 * container handles and the login state, and answers with data and a status word. The model holds
 * the device label and authentication key, the applications with their PINs, files and containers,
 * the session keys, any pending key agreements, one running digest and the fingerprint state; the
 * const accessors lock mu_ while they read this state. Some commands must come in order: the
 * challenge from getChallenge is used up by the next device authentication, PIN check or PIN
 * change, cipher and MAC steps need their init on the same key handle, and agreementKey needs a
 * handle from agreementData. Applications are found by name until opened and then by handle, and
 * containers by a handle within their application.
 */
#include "skf/SkfKeyModel.h"

#include <algorithm>
#include <cstring>

namespace skfsim {

namespace {

using protosim::Apdu;

// These two build every answer: ok carries optional data with SW_OK, and fail carries only the
// status word.
Answer ok(Bytes data = {})
{
    return keysim::answer(std::move(data), SW_OK);
}
Answer fail(uint16_t sw)
{
    return keysim::status(sw);
}

using In = keysim::CommandReader;

// Writes the low 16 bits of v, most significant byte first. put32 below writes all four bytes in
// the same order, which every command and answer field uses except the device information.
void put16(Bytes &b, uint32_t v)
{
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}

void put32(Bytes &b, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        b.push_back(static_cast<uint8_t>(v >> s));
}

// The little-endian writers here and below are called only by getDevInfo, whose integers follow
// the host's byte order.
void putLe16(Bytes &b, uint32_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

void putLe32(Bytes &b, uint32_t v)
{
    for (int s = 0; s < 32; s += 8)
        b.push_back(static_cast<uint8_t>(v >> s));
}

void append(Bytes &b, const Bytes &more)
{
    b.insert(b.end(), more.begin(), more.end());
}

// Text of a fixed field up to its first zero byte.
std::string textOf(const uint8_t *p, size_t n)
{
    // Stops at n when there is no zero byte, so a field filled to its end yields all n characters.
    // A 4-byte field holding two letters and then two zero bytes yields a two-character string.
    size_t len = 0;
    while (len < n && p[len] != 0)
        ++len;
    return std::string(reinterpret_cast<const char *>(p), len);
}

std::string textOf(const Bytes &b)
{
    return textOf(b.data(), b.size());
}

// The PIN key: the first 16 bytes of SHA-1 of the PIN in 16 zero bytes.
Bytes pinKeyOf(const std::string &pin)
{
    // A PIN longer than 16 characters is cut to its first 16. A 6-character PIN is hashed as its 6
    // bytes followed by 10 zeros, and the 20-byte SHA-1 result is cut to the 16 bytes an SM4 key
    // needs.
    Bytes padded(16, 0);
    std::copy(pin.begin(), pin.begin() + std::min<size_t>(pin.size(), 16), padded.begin());
    Bytes key = sha1(padded);
    key.resize(16);
    return key;
}

// The secure-messaging block as the host builds it: length low, high, the
// bytes, 80, zeros to whole blocks; returns the bytes when `block` (already
// decrypted) has that form.
bool unblock(const Bytes &block, Bytes &content)
{
    // An empty block or a partial SM4 block can never be valid.
    if (block.size() < 16 || block.size() % 16 != 0)
        return false;
    // The length is little-endian: the bytes 08 00 announce eight content bytes.
    const size_t len = block[0] | (block[1] << 8);
    // The 80 marker must come right after the content. The len + 3 bound also keeps both this
    // index and the zero check below inside the block.
    if (len + 3 > block.size() || block[2 + len] != 0x80)
        return false;
    // Every byte after the marker must be zero, so any trailing garbage fails.
    for (size_t i = 3 + len; i < block.size(); ++i)
        if (block[i] != 0)
            return false;
    // the smallest whole number of blocks that holds len + 3 bytes
    if (block.size() != ((len + 2) / 16 + 1) * 16)
        return false;
    content.assign(block.begin() + 2, block.begin() + 2 + len);
    return true;
}

// The 4-byte MAC of a received command whose data end with it: SM4-CBC
// under key with IV challenge | zeros over the header (with the length as
// received), the data before the MAC, 80 and zeros up to whole blocks of
// the command as it was before the MAC was appended.
bool macMatches(const Apdu &a, const Bytes &key, const Bytes &challenge)
{
    // Anything shorter than the 4 MAC bytes, or a challenge that is not 8 bytes, counts as a
    // mismatch.
    if (a.data.size() < 4 || challenge.size() != 8)
        return false;
    // cmdLen counts the 4 header bytes, one zero byte, the 2 length bytes and lc. For
    // changeDevAuthKey's 20 data bytes, lc is 16 and cmdLen is 23. For changePin's 38 bytes, lc is
    // 34 and cmdLen is 41.
    const size_t lc = a.data.size() - 4;
    const size_t cmdLen = 7 + lc;
    // The length written after the zero byte is the full data length received, MAC included. It is
    // 20 in the changeDevAuthKey example, not the 16 bytes that are covered.
    Bytes input{a.cla, a.ins, a.p1, a.p2, 0x00};
    put16(input, static_cast<uint32_t>(a.data.size()));
    input.insert(input.end(), a.data.begin(), a.data.begin() + lc);
    input.push_back(0x80);
    // The input is cmdLen + 1 bytes once the marker is added, and (cmdLen / 16 + 1) * 16 is always
    // at least that. With cmdLen 23 the 24 bytes are zero-filled to 32; with cmdLen 41, 42 bytes
    // become 48.
    input.resize((cmdLen / 16 + 1) * 16, 0);
    Bytes iv = challenge;
    iv.resize(16, 0);
    // The input is already whole blocks, so the MAC runs without padding. Only the first 4 of the
    // 16 result bytes are compared with the last 4 data bytes.
    const Bytes mac = sm4CbcMac(key, iv, input, false);
    return mac.size() == 16 && std::equal(mac.begin(), mac.begin() + 4, a.data.end() - 4);
}

// Maps the hash codes that the digest and RSA commands carry in P2: 1 to SM3, 2 to SHA-1, 3 to
// SHA-256. Any other code gives false.
bool hashOfCode(uint32_t code, Hash &h)
{
    switch (code) {
    case 1:
        h = Hash::Sm3;
        return true;
    case 2:
        h = Hash::Sha1;
        return true;
    case 3:
        h = Hash::Sha256;
        return true;
    default:
        return false;
    }
}

// C1 of bits/4 bytes, C3, the length of C2, C2 -> raw C1 | C3 | C2.
bool readCipherBlock(In &in, uint32_t bits, Bytes &raw)
{
    // With bits = 256, C1 is 64 bytes and C3 is 32, so 96 bytes come first, then a 4-byte C2
    // length, then C2. A 16-byte C2 gives a raw value of 112 bytes.
    Bytes c1c3, c2;
    uint32_t len = 0;
    if (!in.take(bits / 4 + 32, c1c3) || !in.u32(len) || !in.take(len, c2))
        return false;
    raw = c1c3;
    append(raw, c2);
    return true;
}

// The cipher answer: bit length, C1, C3, the length of C2, C2.
Bytes cipherAnswerOf(const Bytes &raw)
{
    // Expects raw from sm2EncryptTo, whose C1 | C3 prefix is 96 bytes. A 112-byte raw value is
    // answered as 256, 96 bytes, the length 16 and then 16 bytes.
    Bytes out;
    put32(out, 256);
    out.insert(out.end(), raw.begin(), raw.begin() + 96);
    put32(out, static_cast<uint32_t>(raw.size() - 96));
    out.insert(out.end(), raw.begin() + 96, raw.end());
    return out;
}

}  // namespace

// A named key container. The key commands keep it to one algorithm: generating an SM2 sign pair
// drops both RSA keys, generating an RSA sign key drops both SM2 pairs, and each import requires
// the sign key of its own algorithm. RSA keys are shared pointers because pooled keys can be held
// by several containers.
struct SkfKeyModel::Container {
    std::string name;
    // Taken from the application's nextContainer, which starts at 1 and only grows, so a deleted
    // container's handle is not given out again within that application.
    uint16_t handle = 0;
    std::unique_ptr<modsim::Sm2KeyPair> signEcc, encEcc;
    std::shared_ptr<RsaKey> signRsa, encRsa;
    // Certificates are keyed by the type byte of the import command. A second import of the same
    // type replaces the first.
    std::map<uint8_t, Bytes> certs;

    // The pair that unwraps session keys and agrees keys.
    modsim::Sm2KeyPair *exchangeEcc() const { return encEcc ? encEcc.get() : signEcc.get(); }
    // Same fallback as exchangeEcc: the RSA encryption key when present, otherwise the sign key.
    // It is null when the container has neither.
    RsaKey *exchangeRsa() const { return encRsa ? encRsa.get() : signRsa.get(); }
};

// An application with two PINs, 0 and 1. Login with PIN 1 is what user() reports and what
// container key operations and container creation demand. changePin with unlock proves PIN 0 in
// order to reset PIN 1.
struct SkfKeyModel::App {
    std::string name;
    // The retry counters run down from maxRetries on each wrong proof. Zero means locked, and PIN
    // commands then refuse before any crypto; a correct proof restores the maximum.
    std::string pin[2];
    int maxRetries[2] = {0, 0};
    int retries[2] = {0, 0};
    // The default 0xFF lets anyone create files under allowed(). createApplication always
    // overwrites it with the value from the command.
    uint32_t createFileRights = 0xFF;
    uint16_t handle = 0;  // 0 while closed
    bool loggedIn[2] = {false, false};
    struct File {
        Bytes data;
        uint32_t readRights = 0xFF, writeRights = 0xFF;
    };
    // Keyed by name, so enumFiles lists files in sorted name order.
    std::map<std::string, File> files;
    std::vector<std::unique_ptr<Container>> containers;
    uint16_t nextContainer = 1;

    // 0xFF grants everyone. Otherwise bit 0x10 grants access while PIN 1 is logged in, and bit
    // 0x01 while PIN 0 is. Rights of 0x11 pass with either login, 0x10 only with PIN 1, and 0x00
    // never pass.
    bool allowed(uint32_t rights) const
    {
        return rights == 0xFF || ((rights & 0x10) && loggedIn[1]) || ((rights & 0x01) && loggedIn[0]);
    }
    bool user() const { return loggedIn[1]; }
};

// A session key under its handle: the 16-byte SM4 key, the stream of a running cipher operation,
// and the state of a running MAC. The MAC state buffers all data and computes only on the last
// step.
struct SkfKeyModel::Session {
    uint32_t algId = 0;
    Bytes key;
    std::unique_ptr<Sm4Stream> stream;
    bool macRunning = false;
    Bytes macIv;
    bool macPadding = false;
    Bytes macData;
};

// Holds the sponsor's state between agreementData and agreementKey: the application and container
// handles it was made for, the default-constructed temporary pair whose public key went to the
// host, and the sponsor's ID for its Z.
struct SkfKeyModel::Agreement {
    uint16_t app = 0, con = 0;
    modsim::Sm2KeyPair temp;
    Bytes id;
};

// The device authentication key starts as 16 random bytes for each model. devAuthKey() exposes it
// to the host side, and changeDevAuthKey replaces it only after a successful authentication.
SkfKeyModel::SkfKeyModel() : devAuthKey_(randomBytes(16)) {}

SkfKeyModel::~SkfKeyModel() = default;

// Each accessor here locks mu_ and returns a copy, so the caller never holds a reference into the
// model's state.
Bytes SkfKeyModel::devAuthKey() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return devAuthKey_;
}

bool SkfKeyModel::deviceAuthenticated() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return authenticated_;
}

std::string SkfKeyModel::label() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return label_;
}

// Gives -1 for an unknown application or a PIN type above 1, so a valid count of 0 still means
// locked.
int SkfKeyModel::pinRetries(const std::string &app, uint8_t pinType) const
{
    std::lock_guard<std::mutex> lock(mu_);
    const App *a = appByName(app);
    return a != nullptr && pinType < 2 ? a->retries[pinType] : -1;
}

bool SkfKeyModel::pinMatches(const std::string &app, uint8_t pinType, const std::string &pin) const
{
    std::lock_guard<std::mutex> lock(mu_);
    const App *a = appByName(app);
    return a != nullptr && pinType < 2 && a->pin[pinType] == pin;
}

Bytes SkfKeyModel::fileData(const std::string &app, const std::string &file) const
{
    std::lock_guard<std::mutex> lock(mu_);
    const App *a = appByName(app);
    if (a == nullptr)
        return {};
    auto f = a->files.find(file);
    return f == a->files.end() ? Bytes() : f->second.data;
}

// An unknown handle gives an empty key, never an exception.
Bytes SkfKeyModel::sessionKey(uint16_t kh) const
{
    std::lock_guard<std::mutex> lock(mu_);
    auto s = sessions_.find(kh);
    return s == sessions_.end() ? Bytes() : s->second->key;
}

// Only the first container with that name is examined. The result is empty when the application,
// the container or the chosen pair is missing.
Bytes SkfKeyModel::containerEccPublic(const std::string &app, const std::string &con, bool sign) const
{
    std::lock_guard<std::mutex> lock(mu_);
    const App *a = appByName(app);
    if (a == nullptr)
        return {};
    for (const auto &c : a->containers) {
        if (c->name != con)
            continue;
        const modsim::Sm2KeyPair *k = sign ? c->signEcc.get() : c->encEcc.get();
        return k ? k->publicKey() : Bytes();
    }
    return {};
}

// A handle of 0 marks a closed application, so asking for handle 0 never finds one.
SkfKeyModel::App *SkfKeyModel::appByHandle(uint16_t handle)
{
    for (auto &a : apps_)
        if (a->handle != 0 && a->handle == handle)
            return a.get();
    return nullptr;
}

// createApplication refuses duplicate names, so the first match is the only one.
SkfKeyModel::App *SkfKeyModel::appByName(const std::string &name)
{
    for (auto &a : apps_)
        if (a->name == name)
            return a.get();
    return nullptr;
}

const SkfKeyModel::App *SkfKeyModel::appByName(const std::string &name) const
{
    for (const auto &a : apps_)
        if (a->name == name)
            return a.get();
    return nullptr;
}

// Reads the 2-byte application handle that starts many commands. A command too short for it sets
// SW_WRONG_LENGTH, and an unknown or closed handle sets SW_NOT_FOUND. Either way *failure is set
// and null returned.
SkfKeyModel::App *SkfKeyModel::leadingApp(In &in, uint16_t *failure)
{
    uint32_t handle = 0;
    if (!in.u16(handle)) {
        *failure = SW_WRONG_LENGTH;
        return nullptr;
    }
    App *app = appByHandle(static_cast<uint16_t>(handle));
    if (app == nullptr)
        *failure = SW_NOT_FOUND;
    return app;
}

// Needs an open application. The login demanded by needUser is checked only once the container is
// found, so a wrong container handle gives SW_NOT_FOUND even without login. A missing application
// gives the same status.
SkfKeyModel::Container *SkfKeyModel::container(uint32_t app, uint32_t con, bool needUser, uint16_t *failure)
{
    App *a = appByHandle(static_cast<uint16_t>(app));
    if (a != nullptr) {
        for (auto &c : a->containers) {
            if (c->handle != con)
                continue;
            if (needUser && !a->user()) {
                *failure = SW_SECURITY;
                return nullptr;
            }
            return c.get();
        }
    }
    *failure = SW_NOT_FOUND;
    return nullptr;
}

// The challenge is single-use: it is cleared even when the caller later fails, so every attempt
// needs a fresh getChallenge. The stored value is either 8 bytes or empty, so false means none is
// pending.
bool SkfKeyModel::takeChallenge(Bytes &challenge)
{
    challenge = challenge_;
    challenge_.clear();
    return challenge.size() == 8;
}

// The session key an export wraps: an existing one (its handle in *kh), or
// a new random one of algId whose handle goes to *kh.
uint16_t SkfKeyModel::exportedKey(bool existing, uint32_t algId, Bytes &key, uint16_t *kh)
{
    // A new key is 16 random bytes registered through newSession, so algId must pass its checks.
    // An existing handle only has its key copied, and the session stays as it is.
    if (!existing) {
        key = randomBytes(16);
        return newSession(algId, key, kh);
    }
    auto s = sessions_.find(*kh);
    if (s == sessions_.end())
        return SW_KEY_NOT_FOUND;
    key = s->second->key;
    return SW_OK;
}

// Accepts only the SM4 family and 16-byte keys. Each new session takes the next value of
// nextSession_ as its handle and replaces any session already stored there.
uint16_t SkfKeyModel::newSession(uint32_t algId, const Bytes &key, uint16_t *kh)
{
    Sm4Mode mode;
    // 0x402 passes as CBC and 0x410 passes as the MAC identifier, while 0x403 has the right family
    // byte but no mode and is refused.
    if ((algId & 0xFF00) != 0x400 || !(sm4ModeOf(algId, mode) || algId == 0x410))
        return SW_NOT_SUPPORTED;
    if (key.size() != 16)
        return SW_WRONG_DATA;
    auto s = std::make_unique<Session>();
    s->algId = algId;
    s->key = key;
    *kh = nextSession_++;
    sessions_[*kh] = std::move(s);
    return SW_OK;
}

// Only class bytes 0x80 and 0x84 reach a handler; 0x84 selects the MAC-protected forms of
// changeDevAuthKey and changePin. Some instructions share a handler with a flag, such as the
// unlock form of changePin. For cipher, digest and MAC the step number is 0 for one-shot, 1 for a
// part, and 2 for the end.
Answer SkfKeyModel::respond(const Apdu &a)
{
    if (a.cla != 0x80 && a.cla != 0x84)
        return fail(0x6E00);
    switch (a.ins) {
    case 0x02:
        return setLabel(a);
    case 0x04:
        return getDevInfo(a);
    case 0x10:
        return devAuth(a);
    case 0x12:
        return changeDevAuthKey(a);
    case 0x14:
        return getPinInfo(a);
    case 0x16:
        return changePin(a, false);
    case 0x18:
        return verifyPin(a);
    case 0x1A:
        return changePin(a, true);
    case 0x1C:
        return clearSecureState(a);
    case 0x20:
        return createApplication(a);
    case 0x22:
        return enumApplication(a);
    case 0x24:
        return deleteApplication(a);
    case 0x26:
        return openApplication(a);
    case 0x28:
        return closeApplication(a);
    case 0x30:
        return createFile(a);
    case 0x32:
        return deleteFile(a);
    case 0x34:
        return enumFiles(a);
    case 0x36:
        return getFileInfo(a);
    case 0x38:
        return readFile(a);
    case 0x3A:
        return writeFile(a);
    case 0x40:
        return createOrOpenContainer(a, true);
    case 0x42:
        return createOrOpenContainer(a, false);
    case 0x44:
        return closeContainer(a);
    case 0x46:
        return enumContainer(a);
    case 0x48:
        return deleteContainer(a);
    case 0x4A:
        return getContainerInfo(a);
    case 0x4C:
        return importCertificate(a);
    case 0x4E:
        return exportCertificate(a);
    case 0x50:
        return getChallenge(a);
    case 0x52:
        return genExtRsaKey(a);
    case 0x54:
        return genRsaKeyPair(a);
    case 0x56:
        return importRsaKeyPair(a);
    case 0x58:
        return rsaSign(a);
    case 0x5A:
        return rsaExportSessionKey(a, false);
    case 0x5C:
        return rsaExportSessionKey(a, true);
    case 0x5E:
        return rsaVerify(a);
    case 0x60:
        return extRsaPublic(a);
    case 0x62:
        return extRsaPrivate(a);
    case 0x70:
        return genEccKeyPair(a);
    case 0x72:
        return importEccKeyPair(a);
    case 0x74:
        return eccSign(a);
    case 0x76:
        return eccVerify(a);
    case 0x78:
        return eccExportSessionKey(a, false);
    case 0x7A:
        return extEccEncrypt(a);
    case 0x7C:
        return extEccDecrypt(a);
    case 0x7E:
        return extEccSign(a);
    case 0x80:
        return eccExportSessionKey(a, true);
    case 0x82:
        return agreementData(a);
    case 0x84:
        return agreementDataAndKey(a);
    case 0x86:
        return agreementKey(a);
    case 0x88:
        return exportPublicKey(a);
    case 0x8C:
        return importSymmKey(a, false);
    case 0xA0:
        return importSessionKey(a);
    case 0xA2:
        return importSymmKey(a, true);
    case 0xA4:
        return cipherInit(a, true);
    case 0xA6:
        return cipherStep(a, true, 0);
    case 0xA8:
        return cipherStep(a, true, 1);
    case 0xAA:
        return cipherStep(a, true, 2);
    case 0xAC:
        return cipherInit(a, false);
    case 0xAE:
        return cipherStep(a, false, 0);
    case 0xB0:
        return cipherStep(a, false, 1);
    case 0xB2:
        return cipherStep(a, false, 2);
    case 0xB4:
        return digestInit(a);
    case 0xB6:
        return digestStep(a, 0);
    case 0xB8:
        return digestStep(a, 1);
    case 0xBA:
        return digestStep(a, 2);
    case 0xBC:
        return macInit(a);
    case 0xBE:
        return macStep(a, 0);
    case 0xC0:
        return macStep(a, 1);
    case 0xC2:
        return macStep(a, 2);
    case 0xC4:
        return destroySessionKey(a);
    case 0xF1:
    case 0xF2:
    case 0xF3:
    case 0xF4:
    case 0xF5:
    case 0xF6:
        return fingerprint(a);
    default:
        return fail(SW_INS);
    }
}

// ---- Device and authentication ---------------------------------------------

Answer SkfKeyModel::setLabel(const Apdu &a)
{
    // The 32-byte limit matches the label field of getDevInfo. The stored label ends at the first
    // zero byte.
    if (a.data.size() > 32)
        return fail(SW_WRONG_LENGTH);
    label_ = textOf(a.data);
    return ok();
}

Answer SkfKeyModel::getDevInfo(const Apdu &)
{
    // Integers in the host's order (little-endian), strings in full fields.
    Bytes r;
    putLe16(r, 0x0101);
    putLe16(r, 0x0002);
    // Writes s zero-padded to n bytes and cuts anything longer. A label always fits its 32-byte
    // field because setLabel refuses more.
    auto field = [&](const std::string &s, size_t n) {
        Bytes f(n, 0);
        std::copy(s.begin(), s.begin() + std::min(s.size(), n), f.begin());
        append(r, f);
    };
    field("Tessarine Simulated Keys", 64);
    field("Tessarine Test CA", 64);
    field(label_, 32);
    field("SKFSIM-0001", 32);
    putLe16(r, 0x0100);
    putLe16(r, 0x0203);
    putLe32(r, 0x41F);                    // SM4 ECB, CBC, CFB, OFB, MAC
    putLe32(r, 0x00010000 | 0x00020100);  // RSA, SM2
    putLe32(r, 0x7);                      // SM3, SHA-1, SHA-256
    putLe32(r, 0x401);
    putLe32(r, 0x20000);
    putLe32(r, 0x1F000);
    putLe16(r, 1);
    putLe16(r, 2);
    putLe16(r, 3);
    r.push_back(4);
    r.push_back(5);
    putLe16(r, 6);
    return ok(r);
}

// An Le of 0 asks for 8 bytes. Only the first 8 bytes of a longer answer become the challenge. An
// answer shorter than 8 leaves the stored challenge as it was.
Answer SkfKeyModel::getChallenge(const Apdu &a)
{
    const size_t n = a.le == 0 ? 8 : a.le;
    Bytes r = randomBytes(n);
    if (n >= 8)
        challenge_.assign(r.begin(), r.begin() + 8);
    return ok(r);
}

// The host proves the key by SM4-ECB encrypting the last challenge zero-padded to 16 bytes. A
// wrong answer drops authentication and costs one retry, reported as 0x63C0 plus the count left:
// from 10 to 9 gives 0x63C9.
Answer SkfKeyModel::devAuth(const Apdu &a)
{
    if (a.p2 != 0)
        return fail(SW_NOT_SUPPORTED);  // SM1 and SSF33 are not offered
    // The lock check comes before takeChallenge, so a locked device does not use up a pending
    // challenge.
    if (devAuthRetries_ == 0)
        return fail(SW_PIN_LOCKED);
    Bytes challenge;
    // A missing challenge fails without costing a retry.
    if (!takeChallenge(challenge))
        return fail(SW_CONDITIONS);
    challenge.resize(16, 0);
    const Bytes expected = sm4(Sm4Mode::Ecb, devAuthKey_, {}, challenge, false, true);
    if (a.data != expected) {
        authenticated_ = false;
        --devAuthRetries_;
        return fail(static_cast<uint16_t>(0x63C0 | devAuthRetries_));
    }
    // Success restores the retry count to 10, the same value the 0x63C0 status counts down from.
    devAuthRetries_ = 10;
    authenticated_ = true;
    return ok();
}

// Class 0x80 takes the new key in plain form. Class 0x84 takes it SM4-ECB encrypted under the
// current key, followed by a 4-byte MAC, and checks the MAC against the pending challenge before
// decrypting.
Answer SkfKeyModel::changeDevAuthKey(const Apdu &a)
{
    if (!authenticated_)
        return fail(SW_SECURITY);
    if (a.cla == 0x80) {  // the plain form
        if (a.data.size() != 16)
            return fail(SW_WRONG_DATA);
        devAuthKey_ = a.data;
        return ok();
    }
    Bytes challenge;
    if (!takeChallenge(challenge))
        return fail(SW_CONDITIONS);
    // This runs after takeChallenge, so a length error still uses up the challenge.
    if (a.data.size() != 20)
        return fail(SW_WRONG_LENGTH);
    if (!macMatches(a, devAuthKey_, challenge))
        return fail(SW_BAD_MAC);
    // Only the first 16 bytes are decrypted under the old key; the 4 MAC bytes after them are left
    // out.
    devAuthKey_ = sm4(Sm4Mode::Ecb, devAuthKey_, {}, Bytes(a.data.begin(), a.data.begin() + 16), false, false);
    return ok();
}

// ---- PINs ----------------------------------------------------------------------

Answer SkfKeyModel::verifyPin(const Apdu &a)
{
    // The data are the application handle and one 16-byte block. Under the PIN key it must decrypt
    // to the challenge in unblock's form: 08 00, the 8 challenge bytes, 80 and five zeros.
    In in(a.data);
    uint32_t handle = 0;
    Bytes block;
    if (!in.u16(handle) || !in.take(16, block) || in.left() != 0)
        return fail(SW_WRONG_LENGTH);
    App *app = appByHandle(static_cast<uint16_t>(handle));
    if (app == nullptr)
        return fail(SW_NOT_FOUND);
    // P2 picks the PIN, 0 or 1; any other value is refused.
    const int type = a.p2;
    if (type > 1)
        return fail(SW_WRONG_DATA);
    if (app->retries[type] == 0)
        return fail(SW_PIN_LOCKED);
    Bytes challenge;
    if (!takeChallenge(challenge))
        return fail(SW_CONDITIONS);
    Bytes content;
    const Bytes plain = sm4(Sm4Mode::Ecb, pinKeyOf(app->pin[type]), {}, block, false, false);
    // A failure logs that PIN out and spends a retry. Reaching zero reports locked at once;
    // otherwise going from 5 to 4 answers 0x63C4.
    if (!unblock(plain, content) || content != challenge) {
        app->loggedIn[type] = false;
        if (--app->retries[type] == 0)
            return fail(SW_PIN_LOCKED);
        return fail(static_cast<uint16_t>(0x63C0 | app->retries[type]));
    }
    // A correct proof restores the full retry count and sets the login that allowed() and user()
    // read.
    app->retries[type] = app->maxRetries[type];
    app->loggedIn[type] = true;
    return ok();
}

Answer SkfKeyModel::changePin(const Apdu &a, bool unlock)
{
    In in(a.data);
    uint32_t handle = 0;
    Bytes block;
    // Besides the length checks, a plain 0x80 class is refused here with the same status, since
    // this command always carries a MAC.
    if (a.cla != 0x84 || !in.u16(handle) || !in.take(32, block) || in.left() != 4)
        return fail(SW_WRONG_LENGTH);
    App *app = appByHandle(static_cast<uint16_t>(handle));
    if (app == nullptr)
        return fail(SW_NOT_FOUND);
    // Unlock always proves PIN 0 and then sets PIN 1. A plain change proves and changes the PIN
    // chosen by P2.
    const int type = unlock ? 0 : a.p2;
    if (type > 1)
        return fail(SW_WRONG_DATA);
    if (app->retries[type] == 0)
        return fail(SW_PIN_LOCKED);
    Bytes challenge;
    if (!takeChallenge(challenge))
        return fail(SW_CONDITIONS);
    // The block decrypts to a well-formed 16-byte PIN only under the key of
    // the right PIN; then the MAC, under the same key, must match.
    const Bytes key = pinKeyOf(app->pin[type]);
    Bytes content;
    // A 16-byte PIN field fills exactly 32 bytes in unblock's form: 2 + 16 + 1 = 19 rounds up to
    // two blocks. Any other length, or decryption under a wrong PIN key, counts as a wrong PIN.
    if (!unblock(sm4(Sm4Mode::Ecb, key, {}, block, false, false), content) || content.size() != 16) {
        app->loggedIn[type] = false;
        if (--app->retries[type] == 0)
            return fail(SW_PIN_LOCKED);
        return fail(static_cast<uint16_t>(0x63C0 | app->retries[type]));
    }
    // A MAC mismatch returns without spending a retry. It comes after the block check, so a wrong
    // PIN is still counted first.
    if (!macMatches(a, key, challenge))
        return fail(SW_BAD_MAC);
    // The 16-byte field ends at its first zero byte, so PINs shorter than 16 characters arrive
    // zero-padded.
    const std::string newPin = textOf(content);
    app->retries[type] = app->maxRetries[type];
    // Unlock also restores PIN 1's retry count, so a locked PIN 1 can be used again at once.
    if (unlock) {
        app->pin[1] = newPin;
        app->retries[1] = app->maxRetries[1];
    } else {
        app->pin[type] = newPin;
    }
    return ok();
}

// Answers the maximum retries, the retries left and the login flag, one byte each. A P2 above 1 is
// reported as SW_NOT_FOUND, the same as an unknown handle.
Answer SkfKeyModel::getPinInfo(const Apdu &a)
{
    In in(a.data);
    uint32_t handle = 0;
    if (!in.u16(handle))
        return fail(SW_WRONG_LENGTH);
    App *app = appByHandle(static_cast<uint16_t>(handle));
    if (app == nullptr || a.p2 > 1)
        return fail(SW_NOT_FOUND);
    return ok({static_cast<uint8_t>(app->maxRetries[a.p2]), static_cast<uint8_t>(app->retries[a.p2]),
               static_cast<uint8_t>(app->loggedIn[a.p2] ? 1 : 0)});
}

// Logs out both PINs but leaves the application open, so its handle stays valid.
Answer SkfKeyModel::clearSecureState(const Apdu &a)
{
    In in(a.data);
    uint16_t failure = 0;
    App *app = leadingApp(in, &failure);
    if (app == nullptr)
        return fail(failure);
    app->loggedIn[0] = app->loggedIn[1] = false;
    return ok();
}

// ---- Applications ------------------------------------------------------------

Answer SkfKeyModel::createApplication(const Apdu &a)
{
    // The 80 bytes hold the name (32), PIN 0 (16), its retry limit at offset 48, PIN 1 (16) at 52,
    // its limit at 68, and the file-creation rights at 72. The last 4 bytes are not read.
    if (!authenticated_)
        return fail(SW_SECURITY);
    if (a.data.size() != 80)
        return fail(SW_WRONG_LENGTH);
    const uint8_t *d = a.data.data();
    auto u32At = [&](size_t o) {
        return static_cast<uint32_t>(d[o] << 24 | d[o + 1] << 16 | d[o + 2] << 8 | d[o + 3]);
    };
    auto app = std::make_unique<App>();
    app->name = textOf(d, 32);
    app->pin[0] = textOf(d + 32, 16);
    app->maxRetries[0] = app->retries[0] = static_cast<int>(u32At(48));
    app->pin[1] = textOf(d + 52, 16);
    app->maxRetries[1] = app->retries[1] = static_cast<int>(u32At(68));
    app->createFileRights = u32At(72);
    // Limits must be 1 to 15, so the remaining count always fits the low nibble of the 0x63C0
    // status.
    if (app->name.empty() || app->maxRetries[0] < 1 || app->maxRetries[0] > 15 || app->maxRetries[1] < 1 ||
        app->maxRetries[1] > 15)
        return fail(SW_WRONG_DATA);
    // The check comes after parsing, so a duplicate name gives SW_EXISTS only for an otherwise
    // valid command.
    if (appByName(app->name) != nullptr)
        return fail(SW_EXISTS);
    apps_.push_back(std::move(app));
    return ok();
}

// Each name ends with a zero byte, and a second zero closes a non-empty list. Applications A and
// BC give A 0 B C 0 0; with none the answer is empty.
Answer SkfKeyModel::enumApplication(const Apdu &)
{
    Bytes r;
    for (const auto &app : apps_) {
        r.insert(r.end(), app->name.begin(), app->name.end());
        r.push_back(0);
    }
    if (!r.empty())
        r.push_back(0);
    return ok(r);
}

// Needs device authentication, and removes the application with its files and containers whether
// it is open or not.
Answer SkfKeyModel::deleteApplication(const Apdu &a)
{
    if (!authenticated_)
        return fail(SW_SECURITY);
    const std::string name = textOf(a.data);
    auto it = std::find_if(apps_.begin(), apps_.end(), [&](const auto &app) { return app->name == name; });
    if (it == apps_.end())
        return fail(SW_NOT_FOUND);
    apps_.erase(it);
    return ok();
}

// The answer is the 4-byte handle, the two retry limits (one byte each), then the file count and
// the container count (2 bytes each).
Answer SkfKeyModel::openApplication(const Apdu &a)
{
    App *app = appByName(textOf(a.data));
    if (app == nullptr)
        return fail(SW_NOT_FOUND);
    // Opening an application that is already open keeps its handle, so repeated opens answer the
    // same value.
    if (app->handle == 0)
        app->handle = nextAppHandle_++;
    Bytes r;
    put32(r, app->handle);
    r.push_back(static_cast<uint8_t>(app->maxRetries[0]));
    r.push_back(static_cast<uint8_t>(app->maxRetries[1]));
    put16(r, static_cast<uint32_t>(app->files.size()));
    put16(r, static_cast<uint32_t>(app->containers.size()));
    return ok(r);
}

// Clearing the handle makes later commands with the old value fail with SW_NOT_FOUND and logs out
// both PINs. Containers and session keys stay.
Answer SkfKeyModel::closeApplication(const Apdu &a)
{
    In in(a.data);
    uint16_t failure = 0;
    App *app = leadingApp(in, &failure);
    if (app == nullptr)
        return fail(failure);
    app->handle = 0;
    app->loggedIn[0] = app->loggedIn[1] = false;
    return ok();
}

// ---- Files ----------------------------------------------------------------------

Answer SkfKeyModel::createFile(const Apdu &a)
{
    // For the file commands, P1 and P2 carry the application handle, high byte first; it is not in
    // the data.
    App *app = appByHandle(static_cast<uint16_t>(a.p1 << 8 | a.p2));
    if (app == nullptr)
        return fail(SW_NOT_FOUND);
    In in(a.data);
    Bytes name;
    uint32_t size = 0, readRights = 0, writeRights = 0;
    // The data are a 32-byte name, the size, the read rights and the write rights (4 bytes each),
    // and nothing more.
    if (!in.take(32, name) || !in.u32(size) || !in.u32(readRights) || !in.u32(writeRights) || in.left() != 0)
        return fail(SW_WRONG_LENGTH);
    if (!app->allowed(app->createFileRights))
        return fail(SW_SECURITY);
    const std::string fileName = textOf(name);
    // The size may be at most 0x10000 bytes, and an empty name is refused.
    if (fileName.empty() || size > 0x10000)
        return fail(SW_WRONG_DATA);
    if (app->files.count(fileName))
        return fail(SW_EXISTS);
    App::File f;
    // The file is created zero-filled at its full size. writeFile never grows it, so the size is
    // fixed from now on.
    f.data.assign(size, 0);
    f.readRights = readRights;
    f.writeRights = writeRights;
    app->files[fileName] = f;
    return ok();
}

// Deleting needs the file's write rights, not its read rights.
Answer SkfKeyModel::deleteFile(const Apdu &a)
{
    App *app = appByHandle(static_cast<uint16_t>(a.p1 << 8 | a.p2));
    if (app == nullptr)
        return fail(SW_NOT_FOUND);
    auto f = app->files.find(textOf(a.data));
    if (f == app->files.end())
        return fail(SW_NOT_FOUND);
    if (!app->allowed(f->second.writeRights))
        return fail(SW_SECURITY);
    app->files.erase(f);
    return ok();
}

// The same list format as enumApplication: each name ends with a zero byte, a non-empty list ends
// with one more zero, and the names come in sorted order.
Answer SkfKeyModel::enumFiles(const Apdu &a)
{
    App *app = appByHandle(static_cast<uint16_t>(a.p1 << 8 | a.p2));
    if (app == nullptr)
        return fail(SW_NOT_FOUND);
    Bytes r;
    for (const auto &f : app->files) {
        r.insert(r.end(), f.first.begin(), f.first.end());
        r.push_back(0);
    }
    if (!r.empty())
        r.push_back(0);
    return ok(r);
}

// Answers the size, the read rights and the write rights, 4 bytes each.
Answer SkfKeyModel::getFileInfo(const Apdu &a)
{
    App *app = appByHandle(static_cast<uint16_t>(a.p1 << 8 | a.p2));
    if (app == nullptr)
        return fail(SW_NOT_FOUND);
    auto f = app->files.find(textOf(a.data));
    if (f == app->files.end())
        return fail(SW_NOT_FOUND);
    Bytes r;
    put32(r, static_cast<uint32_t>(f->second.data.size()));
    put32(r, f->second.readRights);
    put32(r, f->second.writeRights);
    return ok(r);
}

Answer SkfKeyModel::readFile(const Apdu &a)
{
    In in(a.data);
    uint32_t handle = 0, offset = 0, size = 0, nameLen = 0;
    Bytes name;
    // The handle, offset, size and name length are 2 bytes each. Bytes left after the name are not
    // checked.
    if (!in.u16(handle) || !in.u16(offset) || !in.u16(size) || !in.u16(nameLen) || !in.take(nameLen, name))
        return fail(SW_WRONG_LENGTH);
    App *app = appByHandle(static_cast<uint16_t>(handle));
    if (app == nullptr)
        return fail(SW_NOT_FOUND);
    auto f = app->files.find(textOf(name));
    if (f == app->files.end())
        return fail(SW_NOT_FOUND);
    if (!app->allowed(f->second.readRights))
        return fail(SW_SECURITY);
    const Bytes &data = f->second.data;
    // An offset equal to the size is allowed and gives an empty answer.
    if (offset > data.size())
        return fail(SW_WRONG_DATA);
    // A read past the end is cut short: offset 90 and size 20 on a 100-byte file give 10 bytes.
    const size_t n = std::min<size_t>(size, data.size() - offset);
    return ok(Bytes(data.begin() + offset, data.begin() + offset + n));
}

Answer SkfKeyModel::writeFile(const Apdu &a)
{
    In in(a.data);
    uint32_t handle = 0, offset = 0, nameLen = 0, dataLen = 0;
    Bytes name, data;
    if (!in.u16(handle) || !in.u16(offset) || !in.u16(nameLen) || !in.take(nameLen, name) || !in.u16(dataLen) ||
        !in.take(dataLen, data) || in.left() != 0)
        return fail(SW_WRONG_LENGTH);
    App *app = appByHandle(static_cast<uint16_t>(handle));
    if (app == nullptr)
        return fail(SW_NOT_FOUND);
    auto f = app->files.find(textOf(name));
    if (f == app->files.end())
        return fail(SW_NOT_FOUND);
    if (!app->allowed(f->second.writeRights))
        return fail(SW_SECURITY);
    // A write must fit entirely in the created size, so writing 20 bytes at offset 90 into a
    // 100-byte file fails and writes nothing.
    if (offset + data.size() > f->second.data.size())
        return fail(SW_WRONG_DATA);
    std::copy(data.begin(), data.end(), f->second.data.begin() + offset);
    return ok();
}

// ---- Containers -----------------------------------------------------------------

Answer SkfKeyModel::createOrOpenContainer(const Apdu &a, bool create)
{
    In in(a.data);
    uint16_t failure = 0;
    App *app = leadingApp(in, &failure);
    if (app == nullptr)
        return fail(failure);
    // The name is the rest of the data, up to its first zero byte, and may be 1 to 64 characters.
    const std::string name = textOf(in.rest());
    if (name.empty() || name.size() > 64)
        return fail(SW_WRONG_DATA);
    // An existing name answers its handle when opening. Open needs no login, and create reports
    // SW_EXISTS before any login check.
    for (auto &c : app->containers) {
        if (c->name != name)
            continue;
        if (create)
            return fail(SW_EXISTS);
        Bytes r;
        put16(r, c->handle);
        return ok(r);
    }
    // Open never creates, so a missing container gives SW_NOT_FOUND.
    if (!create)
        return fail(SW_NOT_FOUND);
    // Creation needs PIN 1's login.
    if (!app->user())
        return fail(SW_SECURITY);
    auto c = std::make_unique<Container>();
    c->name = name;
    c->handle = app->nextContainer++;
    Bytes r;
    put16(r, c->handle);
    app->containers.push_back(std::move(c));
    return ok(r);
}

// Only checks that the container exists in an open application; no state changes and no login is
// needed.
Answer SkfKeyModel::closeContainer(const Apdu &a)
{
    In in(a.data);
    uint32_t app = 0, con = 0;
    if (!in.u16(app) || !in.u16(con))
        return fail(SW_WRONG_LENGTH);
    uint16_t failure = 0;
    return container(app, con, false, &failure) ? ok() : fail(failure);
}

// Unlike the application and file lists, this list always ends with a zero, so an application
// without containers answers a single zero byte.
Answer SkfKeyModel::enumContainer(const Apdu &a)
{
    In in(a.data);
    uint16_t failure = 0;
    App *app = leadingApp(in, &failure);
    if (app == nullptr)
        return fail(failure);
    Bytes r;
    for (const auto &c : app->containers) {
        r.insert(r.end(), c->name.begin(), c->name.end());
        r.push_back(0);
    }
    r.push_back(0);  // a list always ends with an empty name
    return ok(r);
}

// Needs PIN 1's login before the name is even looked up. The container is found by name, not by
// handle, and its keys and certificates go with it.
Answer SkfKeyModel::deleteContainer(const Apdu &a)
{
    In in(a.data);
    uint16_t failure = 0;
    App *app = leadingApp(in, &failure);
    if (app == nullptr)
        return fail(failure);
    if (!app->user())
        return fail(SW_SECURITY);
    const std::string name = textOf(in.rest());
    auto it =
        std::find_if(app->containers.begin(), app->containers.end(), [&](const auto &c) { return c->name == name; });
    if (it == app->containers.end())
        return fail(SW_NOT_FOUND);
    app->containers.erase(it);
    return ok();
}

Answer SkfKeyModel::getContainerInfo(const Apdu &a)
{
    In in(a.data);
    uint16_t failure = 0;
    App *app = leadingApp(in, &failure);
    if (app == nullptr)
        return fail(failure);
    const std::string name = textOf(in.rest());
    for (const auto &c : app->containers) {
        if (c->name != name)
            continue;
        const bool ecc = c->signEcc || c->encEcc;
        const bool rsa = c->signRsa || c->encRsa;
        // The type byte is 2 when any SM2 pair is present, 1 for RSA keys only, and 0 for none.
        // Then come the sign and encryption key sizes in bits (256 for SM2), then one flag each
        // for certificates of type 1 and type 0.
        Bytes r{static_cast<uint8_t>(ecc ? 2 : rsa ? 1 : 0)};
        put32(r, c->signEcc ? 256 : c->signRsa ? c->signRsa->bits() : 0);
        put32(r, c->encEcc ? 256 : c->encRsa ? c->encRsa->bits() : 0);
        r.push_back(c->certs.count(1) ? 1 : 0);
        r.push_back(c->certs.count(0) ? 1 : 0);
        return ok(r);
    }
    return fail(SW_NOT_FOUND);
}

Answer SkfKeyModel::importCertificate(const Apdu &a)
{
    In in(a.data);
    uint32_t app = 0, con = 0, type = 0, len = 0;
    Bytes cert;
    // The certificate type is a single byte and its length is 4 bytes, and nothing may follow the
    // certificate.
    if (!in.u16(app) || !in.u16(con) || !in.u8(type) || !in.u32(len) || !in.take(len, cert) || in.left() != 0)
        return fail(SW_WRONG_LENGTH);
    uint16_t failure = 0;
    Container *c = container(app, con, true, &failure);
    if (c == nullptr)
        return fail(failure);
    c->certs[static_cast<uint8_t>(type)] = cert;
    return ok();
}

Answer SkfKeyModel::exportCertificate(const Apdu &a)
{
    In in(a.data);
    uint32_t app = 0, con = 0;
    if (!in.u16(app) || !in.u16(con))
        return fail(SW_WRONG_LENGTH);
    uint16_t failure = 0;
    Container *c = container(app, con, false, &failure);
    if (c == nullptr)
        return fail(failure);
    // P1 picks the certificate type; the answer is a 4-byte length and then the certificate.
    auto cert = c->certs.find(a.p1);
    if (cert == c->certs.end())
        return fail(SW_KEY_NOT_FOUND);
    Bytes r;
    put32(r, static_cast<uint32_t>(cert->second.size()));
    append(r, cert->second);
    return ok(r);
}

// ---- ECC ----------------------------------------------------------------------------

Answer SkfKeyModel::genEccKeyPair(const Apdu &a)
{
    In in(a.data);
    uint32_t app = 0, con = 0, bits = 0;
    if (!in.u16(app) || !in.u16(con) || !in.u32(bits))
        return fail(SW_WRONG_LENGTH);
    uint16_t failure = 0;
    Container *c = container(app, con, true, &failure);
    if (c == nullptr)
        return fail(failure);
    // Only 256 bits are accepted, and the login and container checks come first.
    if (bits != 256)
        return fail(SW_WRONG_DATA);
    // Replaces any SM2 sign pair and drops both RSA keys, but keeps an SM2 encryption pair.
    c->signEcc = std::make_unique<modsim::Sm2KeyPair>();
    c->signRsa.reset();
    c->encRsa.reset();
    return ok(c->signEcc->publicKey());
}

Answer SkfKeyModel::importEccKeyPair(const Apdu &a)
{
    In in(a.data);
    uint32_t app = 0, con = 0, version = 0, symmAlg = 0, bits = 0, pubBits = 0, encLen = 0;
    Bytes wrapped, pub, enc;
    // After the handles come the version, the symmetric algorithm and the key size. Then the
    // session key as an SM2 cipher block to the sign pair, the public key as bits/4 bytes, and the
    // SM4 ciphertext of the private key with its length.
    if (!in.u16(app) || !in.u16(con) || !in.u32(version) || !in.u32(symmAlg) || !in.u32(bits) ||
        !readCipherBlock(in, bits, wrapped) || !in.u32(pubBits) || !in.take(pubBits / 4, pub) || !in.u32(encLen) ||
        !in.take(encLen, enc) || in.left() != 0)
        return fail(SW_WRONG_LENGTH);
    uint16_t failure = 0;
    Container *c = container(app, con, true, &failure);
    if (c == nullptr)
        return fail(failure);
    if (!c->signEcc)
        return fail(SW_KEY_NOT_FOUND);
    Bytes sessionKey, priv;
    Sm4Mode mode;
    // The session key must be 16 bytes and the wrapping ECB. The version is read but not checked.
    if (!c->signEcc->decrypt(wrapped.data(), wrapped.size(), sessionKey) || sessionKey.size() != 16 ||
        !sm4ModeOf(symmAlg, mode) || mode != Sm4Mode::Ecb)
        return fail(SW_WRONG_DATA);
    bool decrypted = false;
    // Decryption runs without padding, so the ciphertext must be whole blocks.
    priv = sm4(Sm4Mode::Ecb, sessionKey, {}, enc, false, false, &decrypted);
    if (!decrypted || priv.size() < 32)
        return fail(SW_WRONG_DATA);
    // Keeping the last 32 bytes means a 64-byte field holding the key after 32 zero bytes yields
    // the same key.
    priv = Bytes(priv.end() - 32, priv.end());  // 32 bytes, or 64 with leading zeros
    // The private key must produce exactly the stated public key, which catches a wrong session
    // key or a wrong layout.
    if (sm2PublicOf(priv) != pub)
        return fail(SW_WRONG_DATA);
    // The imported key becomes the encryption pair, which exchangeEcc then prefers for unwrapping
    // and key agreement.
    c->encEcc = std::make_unique<modsim::Sm2KeyPair>(priv);
    return ok();
}

Answer SkfKeyModel::eccSign(const Apdu &a)
{
    In in(a.data);
    uint32_t app = 0, con = 0, idLen = 0;
    Bytes id;
    if (!in.u16(app) || !in.u16(con))
        return fail(SW_WRONG_LENGTH);
    // P1 1 carries a 4-byte ID length and the ID before the message. The message is then hashed
    // with the Z of that ID and the sign public key. P1 2 carries a ready 32-byte e.
    if (a.p1 == 1 && (!in.u32(idLen) || !in.take(idLen, id)))
        return fail(SW_WRONG_LENGTH);
    const Bytes data = in.rest();
    uint16_t failure = 0;
    Container *c = container(app, con, true, &failure);
    if (c == nullptr)
        return fail(failure);
    if (!c->signEcc)
        return fail(SW_KEY_NOT_FOUND);
    Bytes e;
    // Any other P1, or a P1 2 value that is not 32 bytes, fails with SW_WRONG_DATA after the
    // container and key checks.
    if (a.p1 == 1)
        e = sm2E(c->signEcc->publicKey(), id, data);
    else if (a.p1 == 2 && data.size() == 32)
        e = data;
    else
        return fail(SW_WRONG_DATA);
    // The answer is the bit length 256 followed by the signature from the sign pair.
    Bytes r;
    put32(r, 256);
    append(r, c->signEcc->signDigest(e.data()));
    return ok(r);
}

// Checks against a public key taken from the command, so no container or login is needed. The data
// must already be the 32-byte e, and the signature is bits/4 bytes.
Answer SkfKeyModel::eccVerify(const Apdu &a)
{
    In in(a.data);
    uint32_t bits = 0, len = 0;
    Bytes pub, data, sig;
    if (!in.u32(bits) || !in.take(bits / 4, pub) || !in.u32(len) || !in.take(len, data) || !in.take(bits / 4, sig) ||
        in.left() != 0)
        return fail(SW_WRONG_LENGTH);
    if (data.size() != 32)
        return fail(SW_WRONG_DATA);
    return sm2VerifyDigest(pub, data, sig) ? ok() : fail(SW_VERIFY_FAILED);
}

Answer SkfKeyModel::eccExportSessionKey(const Apdu &a, bool existing)
{
    In in(a.data);
    uint32_t app = 0, con = 0, kh = 0, algId = 0, bits = 0;
    Bytes pub;
    // The two forms differ in layout. An existing key gives its handle, the key size and a public
    // key of bits/4 bytes. A new key gives the algorithm, a fixed 64-byte public key, then the key
    // size.
    if (existing) {
        if (!in.u16(app) || !in.u16(con) || !in.u16(kh) || !in.u32(bits) || !in.take(bits / 4, pub))
            return fail(SW_WRONG_LENGTH);
    } else if (!in.u16(app) || !in.u16(con) || !in.u32(algId) || !in.take(64, pub) || !in.u32(bits)) {
        return fail(SW_WRONG_LENGTH);
    }
    uint16_t failure = 0;
    // Only the container's existence is checked, with no login, because the key is wrapped to the
    // public key in the command.
    if (container(app, con, false, &failure) == nullptr)
        return fail(failure);
    Bytes key;
    uint16_t handle = static_cast<uint16_t>(kh);
    const uint16_t sw = exportedKey(existing, algId, key, &handle);
    if (sw != SW_OK)
        return fail(sw);
    const Bytes raw = sm2EncryptTo(pub, key);
    if (raw.empty())
        return fail(SW_WRONG_DATA);
    // For an existing key the answer is only the cipher block; its session stays untouched.
    Bytes r = cipherAnswerOf(raw);
    // A newly made session's handle follows the cipher block; only this form tells it to the host.
    if (!existing)
        put16(r, handle);
    return ok(r);
}

// Encrypts any plaintext to a public key given in the command. A key that sm2EncryptTo cannot use
// gives SW_WRONG_DATA.
Answer SkfKeyModel::extEccEncrypt(const Apdu &a)
{
    In in(a.data);
    uint32_t bits = 0, len = 0;
    Bytes pub, plain;
    if (!in.u32(bits) || !in.take(bits / 4, pub) || !in.u32(len) || !in.take(len, plain) || in.left() != 0)
        return fail(SW_WRONG_LENGTH);
    const Bytes raw = sm2EncryptTo(pub, plain);
    return raw.empty() ? fail(SW_WRONG_DATA) : ok(cipherAnswerOf(raw));
}

Answer SkfKeyModel::extEccDecrypt(const Apdu &a)
{
    In in(a.data);
    uint32_t bits = 0;
    Bytes priv, raw, plain;
    if (!in.u32(bits) || !in.take(bits / 8, priv) || !readCipherBlock(in, bits, raw) || in.left() != 0)
        return fail(SW_WRONG_LENGTH);
    // Any std::exception raised while building the pair from the given private key, or while
    // decrypting, becomes SW_WRONG_DATA rather than escaping the handler.
    try {
        modsim::Sm2KeyPair pair(priv);
        if (!pair.decrypt(raw.data(), raw.size(), plain))
            return fail(SW_WRONG_DATA);
    } catch (const std::exception &) {
        return fail(SW_WRONG_DATA);
    }
    Bytes r;
    put32(r, static_cast<uint32_t>(plain.size()));
    append(r, plain);
    return ok(r);
}

// Signs the data as e with a private key from the command, without any container or login. An
// empty signature is reported as SW_WRONG_DATA.
Answer SkfKeyModel::extEccSign(const Apdu &a)
{
    In in(a.data);
    uint32_t bits = 0, len = 0;
    Bytes priv, data;
    if (!in.u32(bits) || !in.take(bits / 8, priv) || !in.u32(len) || !in.take(len, data) || in.left() != 0)
        return fail(SW_WRONG_LENGTH);
    const Bytes sig = sm2SignDigest(priv, data);
    return sig.empty() ? fail(SW_WRONG_DATA) : ok(sig);
}

// ---- Key agreement ----------------------------------------------------------

namespace {

// The answer of both agreement-data commands: 256, the temporary public key, then a 4-byte word.
// agreementData puts its agreement handle there, agreementDataAndKey its session key handle.
Bytes tempKeyAnswer(const Bytes &tempPublic, uint32_t word)
{
    Bytes r;
    put32(r, 256);
    append(r, tempPublic);
    put32(r, word);
    return r;
}

}  // namespace

// The sponsor's first step. It checks the container has an exchange pair, stores the temporary
// pair and the ID under a new agreement handle, and returns the temporary public key; agreementKey
// derives the key later.
Answer SkfKeyModel::agreementData(const Apdu &a)
{
    In in(a.data);
    uint32_t app = 0, con = 0, algId = 0, idLen = 0;
    Bytes id;
    if (!in.u16(app) || !in.u16(con) || !in.u32(algId) || !in.u32(idLen) || !in.take(idLen, id) || in.left() != 0)
        return fail(SW_WRONG_LENGTH);
    uint16_t failure = 0;
    Container *c = container(app, con, true, &failure);
    if (c == nullptr)
        return fail(failure);
    if (c->exchangeEcc() == nullptr)
        return fail(SW_KEY_NOT_FOUND);
    auto ag = std::make_unique<Agreement>();
    ag->app = static_cast<uint16_t>(app);
    ag->con = static_cast<uint16_t>(con);
    ag->id = id;
    // Agreement handles count up from nextAgreement_, independent of the session key handles.
    const uint32_t handle = nextAgreement_++;
    const Bytes temp = ag->temp.publicKey();
    agreements_[handle] = std::move(ag);
    return ok(tempKeyAnswer(temp, handle));
}

// The responder's single step. It reads the sponsor's public key, temporary key and ID after its
// own ID, derives the 16-byte key, and stores it as a session under the requested algId.
Answer SkfKeyModel::agreementDataAndKey(const Apdu &a)
{
    In in(a.data);
    uint32_t app = 0, con = 0, algId = 0, spBits = 0, spTempBits = 0, idLen = 0, spIdLen = 0;
    Bytes spPub, spTemp, id, spId;
    if (!in.u16(app) || !in.u16(con) || !in.u32(algId) || !in.u32(spBits) || !in.take(spBits / 4, spPub) ||
        !in.u32(spTempBits) || !in.take(spTempBits / 4, spTemp) || !in.u32(idLen) || !in.take(idLen, id) ||
        !in.u32(spIdLen) || !in.take(spIdLen, spId) || in.left() != 0)
        return fail(SW_WRONG_LENGTH);
    uint16_t failure = 0;
    Container *c = container(app, con, true, &failure);
    if (c == nullptr)
        return fail(failure);
    modsim::Sm2KeyPair *own = c->exchangeEcc();
    if (own == nullptr)
        return fail(SW_KEY_NOT_FOUND);
    // The temporary pair lives only in this call; just its public key reaches the host, which the
    // sponsor needs to derive the same key.
    modsim::Sm2KeyPair temp;
    // The sponsor's Z uses the sponsor's public key and ID; the responder's Z uses its own public
    // key and ID. Both sides pass the Z values in the same order.
    const Bytes key = sm2AgreeKey(false, own->privateKey(), own->publicKey(), temp.privateKey(), temp.publicKey(),
                                  spPub, spTemp, sm2Z(spPub, spId), sm2Z(own->publicKey(), id), 16);
    if (key.empty())
        return fail(SW_WRONG_DATA);
    uint16_t kh = 0;
    const uint16_t sw = newSession(algId, key, &kh);
    if (sw != SW_OK)
        return fail(sw);
    return ok(tempKeyAnswer(temp.publicKey(), kh));
}

Answer SkfKeyModel::agreementKey(const Apdu &a)
{
    In in(a.data);
    uint32_t app = 0, con = 0, handle = 0, pubBits = 0, tempBits = 0, idLen = 0;
    Bytes pub, temp, id;
    if (!in.u16(app) || !in.u16(con) || !in.u32(handle) || !in.u32(pubBits) || !in.take(pubBits / 4, pub) ||
        !in.u32(tempBits) || !in.take(tempBits / 4, temp) || !in.u32(idLen) || !in.take(idLen, id) || in.left() != 0)
        return fail(SW_WRONG_LENGTH);
    auto ag = agreements_.find(handle);
    // The handle must come from agreementData for the same application and container handles;
    // otherwise SW_KEY_NOT_FOUND.
    if (ag == agreements_.end() || ag->second->app != app || ag->second->con != con)
        return fail(SW_KEY_NOT_FOUND);
    uint16_t failure = 0;
    // No login is checked here, unlike agreementData.
    Container *c = container(app, con, false, &failure);
    if (c == nullptr)
        return fail(failure);
    modsim::Sm2KeyPair *own = c->exchangeEcc();
    if (own == nullptr)
        return fail(SW_KEY_NOT_FOUND);
    Agreement &g = *ag->second;
    const Bytes key = sm2AgreeKey(true, own->privateKey(), own->publicKey(), g.temp.privateKey(), g.temp.publicKey(),
                                  pub, temp, sm2Z(own->publicKey(), g.id), sm2Z(pub, id), 16);
    // The agreement is erased even when derivation fails, so each handle serves one attempt.
    agreements_.erase(ag);
    if (key.empty())
        return fail(SW_WRONG_DATA);
    uint16_t kh = 0;
    // The derived key always becomes a session under 0x401, and its handle is answered in 4 bytes.
    const uint16_t sw = newSession(0x401, key, &kh);
    if (sw != SW_OK)
        return fail(sw);
    Bytes r;
    put32(r, kh);
    return ok(r);
}

// The answer is the key size in bits followed by the key: for SM2 256 and the pair's public key,
// for RSA the modulus and 4-byte exponent.
Answer SkfKeyModel::exportPublicKey(const Apdu &a)
{
    In in(a.data);
    uint32_t app = 0, con = 0;
    if (!in.u16(app) || !in.u16(con))
        return fail(SW_WRONG_LENGTH);
    uint16_t failure = 0;
    Container *c = container(app, con, false, &failure);
    if (c == nullptr)
        return fail(failure);
    // A nonzero P1 asks for the sign key and zero for the encryption key. For each role SM2 is
    // looked up first, then RSA.
    const bool sign = a.p1 != 0;
    Bytes r;
    if (modsim::Sm2KeyPair *k = sign ? c->signEcc.get() : c->encEcc.get()) {
        put32(r, 256);
        append(r, k->publicKey());
    } else if (RsaKey *k = sign ? c->signRsa.get() : c->encRsa.get()) {
        put32(r, k->bits());
        append(r, k->publicKey());
    } else {
        return fail(SW_KEY_NOT_FOUND);
    }
    return ok(r);
}

// ---- Session keys -----------------------------------------------------------------

Answer SkfKeyModel::importSessionKey(const Apdu &a)
{
    In in(a.data);
    uint32_t app = 0, con = 0, algId = 0, len = 0;
    if (!in.u16(app) || !in.u16(con) || !in.u32(algId) || !in.u32(len))
        return fail(SW_WRONG_LENGTH);
    uint16_t failure = 0;
    Container *c = container(app, con, true, &failure);
    if (c == nullptr)
        return fail(failure);
    Bytes key;
    // With an SM2 exchange pair the rest is the key size and a cipher block, and len must be the
    // raw size plus the two 4-byte fields. A 16-byte key gives a raw size of 112 and a len of 120.
    // With RSA, len bytes of PKCS#1 ciphertext follow.
    if (modsim::Sm2KeyPair *k = c->exchangeEcc()) {
        uint32_t bits = 0;
        Bytes raw;
        if (!in.u32(bits) || !readCipherBlock(in, bits, raw) || in.left() != 0 || len != raw.size() + 8)
            return fail(SW_WRONG_LENGTH);
        if (!k->decrypt(raw.data(), raw.size(), key))
            return fail(SW_WRONG_DATA);
    } else if (RsaKey *k = c->exchangeRsa()) {
        Bytes wrapped;
        if (!in.take(len, wrapped) || in.left() != 0)
            return fail(SW_WRONG_LENGTH);
        if (!k->decryptPkcs1(wrapped, key))
            return fail(SW_WRONG_DATA);
    } else {
        return fail(SW_KEY_NOT_FOUND);
    }
    uint16_t kh = 0;
    // newSession refuses an unwrapped key that is not 16 bytes.
    const uint16_t sw = newSession(algId, key, &kh);
    if (sw != SW_OK)
        return fail(sw);
    Bytes r;
    put16(r, kh);
    return ok(r);
}

Answer SkfKeyModel::importSymmKey(const Apdu &a, bool withLength)
{
    In in(a.data);
    // The plain form takes exactly 16 key bytes. The form with length reads a 4-byte length first,
    // but newSession still demands 16. The container must exist; no login is needed.
    uint32_t app = 0, con = 0, algId = 0, len = 16;
    Bytes key;
    if (!in.u16(app) || !in.u16(con) || !in.u32(algId) || (withLength && !in.u32(len)) || !in.take(len, key) ||
        in.left() != 0)
        return fail(SW_WRONG_LENGTH);
    uint16_t failure = 0;
    if (container(app, con, false, &failure) == nullptr)
        return fail(failure);
    uint16_t kh = 0;
    const uint16_t sw = newSession(algId, key, &kh);
    if (sw != SW_OK)
        return fail(sw);
    Bytes r;
    put16(r, kh);
    return ok(r);
}

namespace {

// hdr: app, con, kh.
bool readHeader(In &in, uint32_t &app, uint32_t &con, uint32_t &kh)
{
    // All three handles are 2 bytes. The session commands below find the session by kh alone.
    return in.u16(app) && in.u16(con) && in.u16(kh);
}

// The parameter block of the init commands.
bool readParams(In &in, uint32_t &algId, Bytes &iv, uint32_t &padding, uint32_t &feedBits)
{
    // The parameters are the algorithm (4 bytes), the IV length (2), the IV, padding (4) and
    // feedback bits (4), and nothing may follow.
    uint32_t ivLen = 0;
    return in.u32(algId) && in.u16(ivLen) && in.take(ivLen, iv) && in.u32(padding) && in.u32(feedBits) &&
           in.left() == 0;
}

}  // namespace

Answer SkfKeyModel::cipherInit(const Apdu &a, bool encrypt)
{
    In in(a.data);
    uint32_t app = 0, con = 0, kh = 0, algId = 0, padding = 0, feedBits = 0;
    Bytes iv;
    if (!readHeader(in, app, con, kh) || !readParams(in, algId, iv, padding, feedBits))
        return fail(SW_WRONG_LENGTH);
    // The session is found by its key handle; the application and container handles are read but
    // not looked up.
    auto s = sessions_.find(static_cast<uint16_t>(kh));
    if (s == sessions_.end())
        return fail(SW_KEY_NOT_FOUND);
    Sm4Mode mode;
    // The mode comes from this command, not from the algorithm the session was created with.
    if (!sm4ModeOf(algId, mode))
        return fail(SW_NOT_SUPPORTED);
    // ECB takes no IV; every other mode needs exactly 16 bytes.
    if (mode != Sm4Mode::Ecb && iv.size() != 16)
        return fail(SW_WRONG_DATA);
    // Padding is applied only in ECB and CBC, and the flag is ignored in the stream modes. A new
    // init replaces any running stream on this key.
    s->second->stream =
        std::make_unique<Sm4Stream>(mode, s->second->key, mode == Sm4Mode::Ecb ? Bytes() : iv,
                                    padding != 0 && (mode == Sm4Mode::Ecb || mode == Sm4Mode::Cbc), encrypt);
    if (!s->second->stream->ok()) {
        s->second->stream.reset();
        return fail(SW_WRONG_DATA);
    }
    return ok();
}

// step 0: the whole data at once; 1: a part; 2: the end.
Answer SkfKeyModel::cipherStep(const Apdu &a, bool, int step)
{
    // The direction flag is not read here; the stream built by cipherInit already fixes it.
    In in(a.data);
    uint32_t app = 0, con = 0, kh = 0;
    if (!readHeader(in, app, con, kh))
        return fail(SW_WRONG_LENGTH);
    const Bytes data = in.rest();
    auto s = sessions_.find(static_cast<uint16_t>(kh));
    if (s == sessions_.end())
        return fail(SW_KEY_NOT_FOUND);
    std::unique_ptr<Sm4Stream> &stream = s->second->stream;
    if (!stream)
        return fail(SW_CONDITIONS);
    Bytes out, tail;
    // A failed update or final drops the stream, so the host must call init again before
    // continuing.
    if (!stream->update(data, out)) {
        stream.reset();
        return fail(SW_WRONG_DATA);
    }
    // Steps 0 and 2 finish and drop the stream. Step 1 keeps it and returns what the cipher has
    // produced so far, which may lag the input: 20 bytes into padded CBC give 16 now and keep 4.
    if (step != 1) {
        const bool done = stream->final(tail);
        stream.reset();
        if (!done)
            return fail(SW_WRONG_DATA);
        append(out, tail);
    }
    return ok(out);
}

Answer SkfKeyModel::macInit(const Apdu &a)
{
    In in(a.data);
    uint32_t app = 0, con = 0, kh = 0, algId = 0, padding = 0, feedBits = 0;
    Bytes iv;
    if (!readHeader(in, app, con, kh) || !readParams(in, algId, iv, padding, feedBits))
        return fail(SW_WRONG_LENGTH);
    auto s = sessions_.find(static_cast<uint16_t>(kh));
    if (s == sessions_.end())
        return fail(SW_KEY_NOT_FOUND);
    // Only the MAC identifier is accepted here. The session may have been created with another SM4
    // identifier.
    if (algId != 0x410)
        return fail(SW_NOT_SUPPORTED);
    // An empty IV means 16 zero bytes; any other length except 16 is refused.
    if (iv.empty())
        iv.assign(16, 0);
    if (iv.size() != 16)
        return fail(SW_WRONG_DATA);
    // A new init restarts the MAC: earlier buffered data are dropped and the new IV and padding
    // flag apply.
    Session &ses = *s->second;
    ses.macRunning = true;
    ses.macIv = iv;
    ses.macPadding = padding != 0;
    ses.macData.clear();
    return ok();
}

Answer SkfKeyModel::macStep(const Apdu &a, int step)
{
    In in(a.data);
    uint32_t app = 0, con = 0, kh = 0;
    if (!readHeader(in, app, con, kh))
        return fail(SW_WRONG_LENGTH);
    auto s = sessions_.find(static_cast<uint16_t>(kh));
    if (s == sessions_.end())
        return fail(SW_KEY_NOT_FOUND);
    Session &ses = *s->second;
    if (!ses.macRunning)
        return fail(SW_CONDITIONS);
    // Data from every step, including step 0 and the last one, add to the buffer before anything
    // is computed.
    append(ses.macData, in.rest());
    if (step == 1)
        return ok();
    // The MAC is ended before computing, so even a failed computation needs a new init.
    ses.macRunning = false;
    bool done = false;
    // Without padding the buffered data must be whole blocks, or the MAC fails with SW_WRONG_DATA.
    const Bytes mac = sm4CbcMac(ses.key, ses.macIv, ses.macData, ses.macPadding, &done);
    ses.macData.clear();
    return done ? ok(mac) : fail(SW_WRONG_DATA);
}

// Erasing the session also drops any running cipher stream or MAC it holds. An unknown handle
// gives SW_KEY_NOT_FOUND.
Answer SkfKeyModel::destroySessionKey(const Apdu &a)
{
    In in(a.data);
    uint32_t app = 0, con = 0, kh = 0;
    if (!readHeader(in, app, con, kh))
        return fail(SW_WRONG_LENGTH);
    return sessions_.erase(static_cast<uint16_t>(kh)) ? ok() : fail(SW_KEY_NOT_FOUND);
}

// ---- Digests ----------------------------------------------------------------------

Answer SkfKeyModel::digestInit(const Apdu &a)
{
    // P2 picks the hash. There is one digest for the whole device, so a new init discards any
    // running one.
    Hash h;
    if (!hashOfCode(a.p2, h))
        return fail(SW_WRONG_DATA);
    // The buffer is cleared before the optional data are checked, so a refused init still discards
    // earlier data.
    digestData_.clear();
    // Data in the init carry a public key and an ID and are allowed only for SM3. Z goes first so
    // that the final digest is the e that SM2 signing uses.
    if (!a.data.empty()) {
        In in(a.data);
        uint32_t bits = 0, idLen = 0;
        Bytes pub, id;
        if (!in.u32(bits) || !in.take(bits / 4, pub) || !in.u32(idLen) || !in.take(idLen, id) || in.left() != 0)
            return fail(SW_WRONG_LENGTH);
        if (h != Hash::Sm3)
            return fail(SW_WRONG_DATA);
        digestData_ = sm2Z(pub, id);  // the message follows Z
    }
    // The hash is stored as an int; -1 means no digest is running, which digestStep checks.
    digestHash_ = static_cast<int>(h);
    return ok();
}

Answer SkfKeyModel::digestStep(const Apdu &a, int step)
{
    if (digestHash_ < 0)
        return fail(SW_CONDITIONS);
    // Data of every step join the buffer. Step 1 only collects, while steps 0 and 2 hash
    // everything and end the digest.
    append(digestData_, a.data);
    if (step == 1)
        return ok();
    // After the hash, the state is reset, so the next step without a new init gets SW_CONDITIONS.
    const Bytes d = digest(static_cast<Hash>(digestHash_), digestData_);
    digestHash_ = -1;
    digestData_.clear();
    return ok(d);
}

// ---- RSA --------------------------------------------------------------------------

namespace {

// Concatenates the parts in parts() order. For 1024 bits that is 128 + 4 + 128 + 5 × 64 = 580
// bytes.
Bytes rsaPartsAnswer(const RsaKey &k)
{
    Bytes r;
    for (const Bytes &p : k.parts())
        append(r, p);
    return r;
}

std::shared_ptr<RsaKey> rsaFromPartsBytes(In &in, unsigned bits)
{
    // Reads the layout that parts() writes: n and d as bits/8 bytes, e as 4 bytes, the other five
    // as bits/16 bytes. Short input gives null, and bytes after the parts stay unread for the
    // caller.
    const size_t n8 = bits / 8, n16 = bits / 16;
    Bytes n, e, d, p, q, dp, dq, qinv;
    if (!in.take(n8, n) || !in.take(4, e) || !in.take(n8, d) || !in.take(n16, p) || !in.take(n16, q) ||
        !in.take(n16, dp) || !in.take(n16, dq) || !in.take(n16, qinv))
        return nullptr;
    return RsaKey::fromParts(n, e, d, p, q, dp, dq, qinv);
}

}  // namespace

Answer SkfKeyModel::genExtRsaKey(const Apdu &a)
{
    In in(a.data);
    uint32_t bits = 0;
    if (!in.u16(bits) || in.left() != 0)
        return fail(SW_WRONG_LENGTH);
    if (bits != 1024 && bits != 2048)
        return fail(SW_WRONG_DATA);
    // The key comes from the pool rather than being generated here, with index 1 where
    // genRsaKeyPair uses index 0.
    return ok(rsaPartsAnswer(*RsaKey::pooled(bits, 1)));
}

Answer SkfKeyModel::genRsaKeyPair(const Apdu &a)
{
    In in(a.data);
    uint32_t app = 0, con = 0, bits = 0;
    // Here the key size is a 2-byte field, while the SM2 commands use 4 bytes.
    if (!in.u16(app) || !in.u16(con) || !in.u16(bits) || in.left() != 0)
        return fail(SW_WRONG_LENGTH);
    uint16_t failure = 0;
    Container *c = container(app, con, true, &failure);
    if (c == nullptr)
        return fail(failure);
    if (bits != 1024 && bits != 2048)
        return fail(SW_WRONG_DATA);
    // Replaces the RSA sign key and drops both SM2 pairs, but keeps an RSA encryption key. The
    // answer is the modulus and the 4-byte exponent.
    c->signRsa = RsaKey::pooled(bits, 0);
    c->signEcc.reset();
    c->encEcc.reset();
    return ok(c->signRsa->publicKey());
}

Answer SkfKeyModel::importRsaKeyPair(const Apdu &a)
{
    In in(a.data);
    uint32_t app = 0, con = 0, symmAlg = 0, wrappedLen = 0, bits = 0, encLen = 0;
    Bytes wrapped, enc;
    // After the handles come the symmetric algorithm, the PKCS#1-wrapped session key with its
    // 4-byte length, the key size, and the SM4 ciphertext of the parts with its length.
    if (!in.u16(app) || !in.u16(con) || !in.u32(symmAlg) || !in.u32(wrappedLen) || !in.take(wrappedLen, wrapped) ||
        !in.u32(bits) || !in.u32(encLen) || !in.take(encLen, enc) || in.left() != 0)
        return fail(SW_WRONG_LENGTH);
    uint16_t failure = 0;
    Container *c = container(app, con, true, &failure);
    if (c == nullptr)
        return fail(failure);
    if (!c->signRsa)
        return fail(SW_KEY_NOT_FOUND);
    Bytes sessionKey;
    Sm4Mode mode;
    // The session key is unwrapped with the sign key, must be 16 bytes, and must be for ECB.
    if (!c->signRsa->decryptPkcs1(wrapped, sessionKey) || sessionKey.size() != 16 || !sm4ModeOf(symmAlg, mode) ||
        mode != Sm4Mode::Ecb)
        return fail(SW_WRONG_DATA);
    bool decrypted = false;
    // Unlike the SM2 import, PKCS#7 padding is removed here. The parts must then follow parts()
    // for the given key size, or no key is built.
    const Bytes parts = sm4(Sm4Mode::Ecb, sessionKey, {}, enc, true, false, &decrypted);
    In keyIn(parts);
    std::shared_ptr<RsaKey> key = decrypted ? rsaFromPartsBytes(keyIn, bits) : nullptr;
    if (!key)
        return fail(SW_WRONG_DATA);
    c->encRsa = key;
    return ok();
}

Answer SkfKeyModel::rsaSign(const Apdu &a)
{
    In in(a.data);
    uint32_t app = 0, con = 0;
    if (!in.u16(app) || !in.u16(con))
        return fail(SW_WRONG_LENGTH);
    const Bytes data = in.rest();
    uint16_t failure = 0;
    Container *c = container(app, con, true, &failure);
    if (c == nullptr)
        return fail(failure);
    Hash h;
    // A P1 of 2 signs with the sign key and any other value with the encryption key. P2 is the
    // hash code, checked before the key's presence.
    RsaKey *k = a.p1 == 2 ? c->signRsa.get() : c->encRsa.get();
    if (!hashOfCode(a.p2, h))
        return fail(SW_WRONG_DATA);
    if (k == nullptr)
        return fail(SW_KEY_NOT_FOUND);
    const Bytes sig = k->signPkcs1(h, data);
    return sig.empty() ? fail(SW_WRONG_DATA) : ok(sig);
}

Answer SkfKeyModel::rsaVerify(const Apdu &a)
{
    In in(a.data);
    uint32_t bits = 0, len = 0, sigLen = 0;
    Bytes pub, data, sig;
    // The command holds the modulus (bits/8) and the 4-byte exponent, the data with a 4-byte
    // length, and the signature with a 2-byte length. The key comes from the command, so no
    // container is needed.
    if (!in.u32(bits) || !in.take(bits / 8 + 4, pub) || !in.u32(len) || !in.take(len, data) || !in.u16(sigLen) ||
        !in.take(sigLen, sig) || in.left() != 0)
        return fail(SW_WRONG_LENGTH);
    Hash h;
    std::shared_ptr<RsaKey> k = RsaKey::fromPublic(pub);
    if (!hashOfCode(a.p2, h) || !k)
        return fail(SW_WRONG_DATA);
    return k->verifyPkcs1(h, data, sig) ? ok() : fail(SW_VERIFY_FAILED);
}

Answer SkfKeyModel::rsaExportSessionKey(const Apdu &a, bool existing)
{
    In in(a.data);
    uint32_t app = 0, con = 0, kh = 0, algId = 0, bits = 0;
    // The existing form carries a 2-byte key handle and the new form a 4-byte algorithm. Then come
    // the key size and the public key, which runs to the end of the data.
    if (!in.u16(app) || !in.u16(con) || (existing ? !in.u16(kh) : !in.u32(algId)) || !in.u32(bits))
        return fail(SW_WRONG_LENGTH);
    const Bytes pub = in.rest();
    uint16_t failure = 0;
    if (container(app, con, false, &failure) == nullptr)
        return fail(failure);
    std::shared_ptr<RsaKey> k = RsaKey::fromPublic(pub);
    // The stated size must match the public key, so a 2048-bit key sent as 1024 is refused before
    // any session is made.
    if (!k || k->bits() != bits)
        return fail(SW_WRONG_DATA);
    Bytes key;
    uint16_t handle = static_cast<uint16_t>(kh);
    const uint16_t sw = exportedKey(existing, algId, key, &handle);
    if (sw != SW_OK)
        return fail(sw);
    Bytes r;
    // In this answer the new handle comes before the cipher, while the SM2 export puts it after.
    if (!existing)
        put16(r, handle);
    append(r, k->encryptPkcs1(key));
    return ok(r);
}

Answer SkfKeyModel::extRsaPublic(const Apdu &a)
{
    In in(a.data);
    uint32_t bits = 0, len = 0;
    Bytes pub, input, out;
    if (!in.u32(bits) || !in.take(bits / 8 + 4, pub) || !in.u32(len) || !in.take(len, input) || in.left() != 0)
        return fail(SW_WRONG_LENGTH);
    // A raw operation with the public exponent of the key in the command. The input must be
    // exactly bits/8 bytes, or rawPublic fails and SW_WRONG_DATA follows.
    std::shared_ptr<RsaKey> k = RsaKey::fromPublic(pub);
    return k && k->rawPublic(input, out) ? ok(out) : fail(SW_WRONG_DATA);
}

Answer SkfKeyModel::extRsaPrivate(const Apdu &a)
{
    In in(a.data);
    uint32_t bits = 0, len = 0;
    Bytes input, out;
    if (!in.u32(bits))
        return fail(SW_WRONG_LENGTH);
    // The key parts come before the input length, so they are read first. A short command fails on
    // the length fields, while a key that cannot be built fails at the end with SW_WRONG_DATA.
    std::shared_ptr<RsaKey> k = rsaFromPartsBytes(in, bits);
    if (!in.u32(len) || !in.take(len, input) || in.left() != 0)
        return fail(SW_WRONG_LENGTH);
    return k && k->rawPrivate(input, out) ? ok(out) : fail(SW_WRONG_DATA);
}

// ---- Fingerprints ------------------------------------------------------------------

Answer SkfKeyModel::fingerprint(const Apdu &a)
{
    // 0xF1 starts enrollment (mode 1), 0xF2 starts verification (mode 2) and keeps the data as the
    // last verify slot, 0xF4 returns to mode 0, and 0xF6 lists the enrolled slots. 0xF3 and 0xF5
    // follow their own paths.
    SkfFingerprints &f = fp_;
    switch (a.ins) {
    case 0xF1:
        f.mode = 1;
        return ok();
    case 0xF2:
        f.mode = 2;
        f.lastVerifySlot = a.data;
        return ok();
    case 0xF3:
        // P1 0 removes every enrolled slot; any other P1 removes each slot byte listed in the
        // data.
        if (a.p1 == 0)
            f.enrolled.clear();
        else
            for (uint8_t slot : a.data)
                f.enrolled.erase(slot);
        return ok();
    case 0xF4:
        f.mode = 0;
        return ok();
    case 0xF6:
        return ok(Bytes(f.enrolled.begin(), f.enrolled.end()));
    default:
        break;
    }
    // A poll with P1 1 answers the matched slots whatever the mode.
    if (a.p1 == 0x01)
        return ok(Bytes(f.matched.begin(), f.matched.end()));
    // Each poll takes the next queued state of the running operation, enrollment or verification;
    // in mode 0 it answers 0x03 without touching any queue.
    std::deque<uint8_t> &states = f.mode == 1 ? f.enrollStates : f.verifyStates;
    if (f.mode == 0)
        return ok({0x03});
    // Each state is answered once, in queue order.
    if (!states.empty()) {
        const uint8_t s = states.front();
        states.pop_front();
        return ok({s});
    }
    // When the queue is empty the operation ends: an enrollment adds nextSlot to the enrolled set,
    // the mode returns to 0, and the answer is 0xE1.
    if (f.mode == 1)
        f.enrolled.insert(f.nextSlot);
    f.mode = 0;
    return ok({0xE1});
}

}  // namespace skfsim
