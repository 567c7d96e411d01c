// Device-side cryptography of the simulated smart key and TF-card key,
// straight on OpenSSL 3: SM4 in its modes, the SM4 CBC-MAC, SM3 and the SM2
// user value Z, SM2 signatures, encryption to a raw public key and the SM2
// key agreement (on EC_POINT arithmetic), and RSA keys from a pool with
// PKCS#1 v1.5 and raw operations.
//
// Raw forms: SM2 public key X | Y (64 bytes), private key 32 bytes,
// signature r | s, ciphertext C1 | C3 | C2; RSA public key modulus | 4-byte
// exponent. Test helpers use these too, for the host's side of a
// cross-check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "module/ModuleSm2.h"

typedef struct evp_pkey_st EVP_PKEY;
typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace skfsim {

using Bytes = std::vector<uint8_t>;

// ---- SM4 -------------------------------------------------------------------
enum class Sm4Mode { Ecb, Cbc, Cfb, Ofb, Ctr };
// Mode of a block-cipher identifier of the SM4 family (0x401 ECB, 0x402
// CBC, 0x404 CFB, 0x408 OFB); false for any other.
bool sm4ModeOf(uint32_t algId, Sm4Mode &mode);
// One-shot SM4; padding: PKCS#7 (block modes only). Empty and ok false on
// failure (e.g. a length that is no whole number of blocks without padding).
Bytes sm4(Sm4Mode mode, const Bytes &key, const Bytes &iv, const Bytes &data, bool padding, bool encrypt,
          bool *ok = nullptr);
// SM4-CBC MAC: the last cipher block of data (PKCS#7 padded when padding).
Bytes sm4CbcMac(const Bytes &key, const Bytes &iv, const Bytes &data, bool padding, bool *ok = nullptr);

// Streaming SM4 (encrypt or decrypt) for the key's init/update/final.
class Sm4Stream {
public:
    Sm4Stream(Sm4Mode mode, const Bytes &key, const Bytes &iv, bool padding, bool encrypt);
    ~Sm4Stream();
    Sm4Stream(const Sm4Stream &) = delete;
    Sm4Stream &operator=(const Sm4Stream &) = delete;
    bool ok() const { return ctx_ != nullptr; }
    bool update(const Bytes &in, Bytes &out);
    bool final(Bytes &out);

private:
    EVP_CIPHER_CTX *ctx_ = nullptr;
};

// ---- Digests ----------------------------------------------------------------
enum class Hash { Sm3, Sha1, Sha256 };
Bytes digest(Hash hash, const uint8_t *data, size_t len);
inline Bytes digest(Hash hash, const Bytes &data)
{
    return digest(hash, data.data(), data.size());
}
Bytes sha1(const Bytes &data);

// ---- SM2 ---------------------------------------------------------------------
extern const char kDefaultSm2Id[];  // "1234567812345678"
// Z = SM3(ENTL | ID | a | b | xG | yG | xA | yA) of a raw public key.
Bytes sm2Z(const Bytes &publicKey64, const Bytes &id);
// e = SM3(Z | message).
Bytes sm2E(const Bytes &publicKey64, const Bytes &id, const Bytes &message);
// Encrypts to a raw public key: raw C1 | C3 | C2; empty on failure.
Bytes sm2EncryptTo(const Bytes &publicKey64, const Bytes &plain);
// Signs / verifies a 32-byte value e under raw keys (r | s).
Bytes sm2SignDigest(const Bytes &privateKey32, const Bytes &e32);
bool sm2VerifyDigest(const Bytes &publicKey64, const Bytes &e32, const Bytes &signature64);
// The public key X | Y of a private key; empty for an invalid key.
Bytes sm2PublicOf(const Bytes &privateKey32);

// The SM2 key agreement: the key of klen bytes both sides derive from
// x | y of the shared point, Z of the sponsor and Z of the responder.
// Own key pair (d, P), own temporary pair (r, R), the peer's P and R; the
// sponsor passes sponsor = true. Empty on failure.
Bytes sm2AgreeKey(bool sponsor, const Bytes &ownPrivate, const Bytes &ownPublic, const Bytes &ownTempPrivate,
                  const Bytes &ownTempPublic, const Bytes &peerPublic, const Bytes &peerTempPublic,
                  const Bytes &sponsorZ, const Bytes &responderZ, size_t klen);

// ---- RSA ---------------------------------------------------------------------
// An RSA key pair; keys come from a per-process pool so that a test run
// generates each size only a few times.
class RsaKey {
public:
    // A key of `bits` bits from the pool (index picks one of a few per size).
    static std::shared_ptr<RsaKey> pooled(unsigned bits, unsigned index = 0);
    // A key from its parts (big-endian numbers); null when they do not fit.
    static std::shared_ptr<RsaKey> fromParts(const Bytes &n, const Bytes &e, const Bytes &d, const Bytes &p,
                                             const Bytes &q, const Bytes &dp, const Bytes &dq, const Bytes &qinv);
    // A public key from modulus | 4-byte exponent.
    static std::shared_ptr<RsaKey> fromPublic(const Bytes &modulusAndExponent);
    explicit RsaKey(EVP_PKEY *pkey) : pkey_(pkey) {}
    ~RsaKey();
    RsaKey(const RsaKey &) = delete;
    RsaKey &operator=(const RsaKey &) = delete;

    unsigned bits() const;
    // modulus | 4-byte exponent
    Bytes publicKey() const;
    // n, e (4 bytes), d, p, q, dp, dq, qinv; each left-padded to bits/8
    // (n, d) or bits/16 (the rest).
    std::vector<Bytes> parts() const;
    Bytes signPkcs1(Hash hash, const Bytes &message) const;
    bool verifyPkcs1(Hash hash, const Bytes &message, const Bytes &signature) const;
    Bytes encryptPkcs1(const Bytes &plain) const;
    bool decryptPkcs1(const Bytes &cipher, Bytes &plain) const;
    // Raw modular exponentiation with the public or private exponent; the
    // input must be exactly bits/8 bytes.
    bool rawPublic(const Bytes &in, Bytes &out) const;
    bool rawPrivate(const Bytes &in, Bytes &out) const;
    EVP_PKEY *pkey() const { return pkey_; }

private:
    EVP_PKEY *pkey_;
};

// Random bytes from OpenSSL.
Bytes randomBytes(size_t n);

}  // namespace skfsim
