// The production-control key: counters, 3DES, AES-256, RSA-2048 and the
// secure-data operations on OpenSSL, answered as short APDUs.
#include "prodctrl/ProdCtrlKey.h"

#include <openssl/core_names.h>
#include <openssl/rsa.h>

#include <stdexcept>

#include "proto/ProtoCodecs.h"

namespace prodctrlsim {

namespace {

using keysim::Answer;

// Copies exactly n bytes, so no terminating zero enters the key material.
Bytes bytesOf(const char *s, size_t n)
{
    return Bytes(s, s + n);
}

// Two RSA-2048 key pairs made once for every key model (key generation is
// the slow part of a test).
const EVP_PKEY *sharedKey(int which)
{
    // The static array is built once, on the first call, and both keys are generated then; which
    // must be 0 or 1.
    static osslptr::PkeyPtr keys[2] = {osslptr::PkeyPtr(EVP_RSA_gen(2048)), osslptr::PkeyPtr(EVP_RSA_gen(2048))};
    if (!keys[which])
        throw std::runtime_error("RSA key generation failed");
    return keys[which].get();
}

osslptr::PkeyPtr copyOf(const EVP_PKEY *key)
{
    EVP_PKEY *k = const_cast<EVP_PKEY *>(key);
    // Takes an extra reference so the returned owner holds its own reference to the key, apart
    // from the static one.
    EVP_PKEY_up_ref(k);
    return osslptr::PkeyPtr(k);
}

Bytes ecb(const EVP_CIPHER *cipher, const Bytes &key, const Bytes &in)
{
    std::unique_ptr<EVP_CIPHER_CTX, osslptr::Deleter<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>> ctx(EVP_CIPHER_CTX_new());
    // Leaves 32 bytes of slack over the input; with padding off the output equals the input
    // length, which must be a whole number of blocks.
    Bytes out(in.size() + 32);
    int n = 0, m = 0;
    if (!EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, key.data(), nullptr) ||
        !EVP_CIPHER_CTX_set_padding(ctx.get(), 0) ||
        !EVP_EncryptUpdate(ctx.get(), out.data(), &n, in.data(), int(in.size())) ||
        !EVP_EncryptFinal_ex(ctx.get(), out.data() + n, &m))
        return {};
    out.resize(size_t(n + m));
    return out;
}

Bytes modulus(const EVP_PKEY *key)
{
    BIGNUM *n = nullptr;
    if (!EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n))
        return {};
    osslptr::BnPtr holder(n);
    // A 2048-bit modulus is 256 bytes, left-padded big-endian, so halves() always gets the size it
    // needs from a valid key.
    Bytes out(256);
    BN_bn2binpad(n, out.data(), int(out.size()));
    return out;
}

Bytes sign(const EVP_PKEY *key, const Bytes &in)
{
    osslptr::PkeyCtxPtr ctx(EVP_PKEY_CTX_new(const_cast<EVP_PKEY *>(key), nullptr));
    // len enters as the buffer's capacity and comes back as the signature's real length. No digest
    // is set, so the input is padded as it stands.
    size_t len = 256;
    Bytes sig(len);
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0 ||
        EVP_PKEY_sign(ctx.get(), sig.data(), &len, in.data(), in.size()) <= 0)
        return {};
    sig.resize(len);
    return sig;
}

bool verify(const EVP_PKEY *key, const Bytes &data, const Bytes &sig)
{
    osslptr::PkeyCtxPtr ctx(EVP_PKEY_CTX_new(const_cast<EVP_PKEY *>(key), nullptr));
    // Only a result of exactly 1 counts as valid; errors (negative) and mismatches (0) both give
    // false.
    return ctx && EVP_PKEY_verify_init(ctx.get()) > 0 &&
           EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) > 0 &&
           EVP_PKEY_verify(ctx.get(), sig.data(), sig.size(), data.data(), data.size()) == 1;
}

}  // namespace

ProdCtrlKey::ProdCtrlKey(Model model)
    : model_(model), des3Key_(bytesOf("3DES-KEY-OF-THE-PRODKEY!", 24)),
      aesKey_(bytesOf("AES256-KEY-OF-THE-PRODUCTION-KEY", 32)),
      secureKey_(bytesOf("SECURE-DATA-KEY-OF-THE-PROD-KEY!", 32)),
      secret_(bytesOf("THE-PRIVATE-SECRET-OF-THE-PRODUCTION-CONTROL-KEY-EXPORTED-WRAPPED", 64)), keys_(4)
{
    // Indexes 1 and 2 get the shared RSA pairs; 0 and 3 stay null and answer 6A 88 until
    // installKeyPair fills them.
    keys_[1] = copyOf(sharedKey(0));
    keys_[2] = copyOf(sharedKey(1));
}

void ProdCtrlKey::installKeyPair(uint8_t index, const EVP_PKEY *key)
{
    std::lock_guard<std::mutex> lock(mu_);
    // The table grows to take any index up to 255; new slots in between stay null.
    if (index >= keys_.size())
        keys_.resize(index + 1u);
    keys_[index] = copyOf(key);
}

void ProdCtrlKey::setCounter(size_t c, uint32_t value)
{
    std::lock_guard<std::mutex> lock(mu_);
    // at() throws for a counter index other than 0 or 1.
    counters_.at(c) = value;
}

uint32_t ProdCtrlKey::counter(size_t c) const
{
    std::lock_guard<std::mutex> lock(mu_);
    return counters_.at(c);
}

void ProdCtrlKey::answerNext(Bytes raw)
{
    std::lock_guard<std::mutex> lock(mu_);
    raw_.push_back(std::move(raw));
}

void ProdCtrlKey::answerNextOf(uint8_t ins, Bytes raw)
{
    std::lock_guard<std::mutex> lock(mu_);
    rawByIns_[ins].push_back(std::move(raw));
}

std::vector<Bytes> ProdCtrlKey::apdus() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return apdus_;
}

std::vector<uint8_t> ProdCtrlKey::Transmit(const std::vector<uint8_t> &apdu)
{
    return keysim::answerBytes(handle(apdu.data(), apdu.size()));
}

Answer ProdCtrlKey::handle(const uint8_t *msg, size_t len)
{
    std::lock_guard<std::mutex> lock(mu_);
    // Every APDU is logged, the scripted ones too, before any answer is chosen.
    apdus_.emplace_back(msg, msg + len);
    // A queued generic answer goes first and outranks one scripted for the INS.
    if (!raw_.empty()) {
        Bytes raw = std::move(raw_.front());
        raw_.pop_front();
        return keysim::rawAnswer(std::move(raw));
    }
    // The INS is the second byte, so an APDU shorter than two bytes can never match a per-INS
    // script.
    auto scripted = len > 1 ? rawByIns_.find(msg[1]) : rawByIns_.end();
    if (scripted != rawByIns_.end() && !scripted->second.empty()) {
        Bytes raw = std::move(scripted->second.front());
        scripted->second.pop_front();
        return keysim::rawAnswer(std::move(raw));
    }
    protosim::Apdu a;
    if (!protosim::parseApdu(msg, len, false, a))
        return keysim::status(0x6700);
    return respondLocked(a);
}

Answer ProdCtrlKey::halves(const Bytes &whole, const Bytes &prefix)
{
    if (whole.size() != 256)
        return keysim::status(0x6F00);
    Bytes first = prefix;
    first.insert(first.end(), whole.begin(), whole.begin() + 128);
    // Overwrites any earlier pending half. A public key answers 4 + 128 = 132 bytes, a signature
    // 128.
    pending_.assign(whole.begin() + 128, whole.end());
    return keysim::answer(first);
}

Answer ProdCtrlKey::respondLocked(const protosim::Apdu &a)
{
    const bool full = model_ == Model::Common;
    const EVP_PKEY *key = a.p1 < keys_.size() ? keys_[a.p1].get() : nullptr;
    // CLA and INS combine so that 00 B3 (public key) and 80 B3 (AES-256) land in different cases.
    const uint16_t ins = uint16_t(a.cla << 8 | a.ins);
    if (a.cla != 0x00 && a.cla != 0x80)
        return keysim::status(0x6E00);
    switch (ins) {
    case 0x00B1: {  // usage counter
        const size_t n = full ? 2 : 1;
        // The V380 exposes counter 0 only, so p1 = 1 is refused there.
        if (a.p1 >= n || a.p2 != 0)
            return keysim::status(0x6A86);
        const uint32_t v = counters_[a.p1];
        return keysim::answer({uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
    }
    case 0x80B2:    // 3DES
    case 0x80B3:    // AES-256
    case 0x00A8: {  // secure data
        // AES-256 (80 B3) is the one cipher the V380 keeps; 3DES and secure data answer 6D 00 on
        // it.
        if (ins != 0x80B3 && !full)
            return keysim::status(0x6D00);
        const bool des = ins == 0x80B2;
        const size_t block = des ? 8 : 16;
        if (a.data.empty() || a.data.size() % block != 0)
            return keysim::status(0x6700);
        // The use is counted once the lengths check out, before the cipher runs.
        ++counters_[0];
        if (des)
            return keysim::answer(ecb(EVP_des_ede3_ecb(), des3Key_, a.data));
        return keysim::answer(ecb(EVP_aes_256_ecb(), ins == 0x80B3 ? aesKey_ : secureKey_, a.data));
    }
    case 0x00AA:  // wrapped private secret
        if (!full)
            return keysim::status(0x6D00);
        // The 64-byte secret is four AES blocks, so it passes the unpadded ECB as it stands.
        return keysim::answer(ecb(EVP_aes_256_ecb(), secureKey_, secret_));
    case 0x00B3:  // public key
        if (!full)
            return keysim::status(0x6D00);
        if (!key)
            return keysim::status(0x6A88);
        return halves(modulus(key), {0x00, 0x01, 0x00, 0x01});
    case 0x00A2: {  // signature
        if (!full)
            return keysim::status(0x6D00);
        if (!key)
            return keysim::status(0x6A88);
        const Bytes sig = sign(key, a.data);
        if (sig.empty())
            return keysim::status(0x6700);
        // Counted only after a signature is made; a failed sign leaves both counters unchanged.
        ++counters_[0];
        ++counters_[1];
        return halves(sig, {});
    }
    case 0x80C2:  // second half
        if (!full)
            return keysim::status(0x6D00);
        // Answers 69 85 when no RSA result has left a second half behind.
        if (pending_.empty())
            return keysim::status(0x6985);
        return keysim::answer(std::move(pending_));
    case 0x00A6: {  // verification in three steps
        if (!full)
            return keysim::status(0x6D00);
        if (!key)
            return keysim::status(0x6A88);
        // Step 0 starts over at any time: it stores the data, clears the collected signature and
        // sets the step to 0.
        if (a.p2 == 0) {
            verifyData_ = a.data;
            verifySig_.clear();
            verifyStep_ = 0;
            return keysim::status(0x9000);
        }
        // Steps must come in order: step 1 needs step 0 just before it, step 2 needs step 1; step
        // 1 before any step 0 finds -1 and fails.
        if (a.p2 > 2 || verifyStep_ != int(a.p2) - 1)
            return keysim::status(0x6985);
        verifySig_.insert(verifySig_.end(), a.data.begin(), a.data.end());
        verifyStep_ = a.p2;
        if (a.p2 == 1)
            return keysim::status(0x9000);
        // Resetting to -1 means a repeated step 2 needs a fresh step 0. The key is taken from this
        // last APDU's p1.
        verifyStep_ = -1;
        return keysim::status(verify(key, verifyData_, verifySig_) ? 0x9000 : 0x6988);
    }
    default:
        return keysim::status(0x6D00);
    }
}

}  // namespace prodctrlsim
