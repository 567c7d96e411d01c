// The simulated module's SM2 key pair, straight on OpenSSL 3.
//
// Raw forms, as the module and the host exchange them: private key 32 bytes,
// public key 64 bytes x|y, signature 64 bytes r|s, ciphertext
// C1x|C1y|C3|C2 (96 + plaintext bytes). All big-endian, left-padded.
//
// The keys here are test keys, generated per object unless a test supplies a
// private key of its own; they are never the library's built-in keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "module/ModuleFrameCodec.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace modsim {

class Sm2KeyPair {
public:
    // A freshly generated key pair.
    Sm2KeyPair();
    // The key pair of a given 32-byte private key (invalid key: throws
    // std::runtime_error).
    explicit Sm2KeyPair(const Bytes &privateKey32);
    ~Sm2KeyPair();
    Sm2KeyPair(Sm2KeyPair &&) noexcept;
    Sm2KeyPair &operator=(Sm2KeyPair &&) noexcept;
    Sm2KeyPair(const Sm2KeyPair &) = delete;
    Sm2KeyPair &operator=(const Sm2KeyPair &) = delete;

    Bytes privateKey() const;  // 32 bytes
    Bytes publicKey() const;   // 64 bytes x|y

    // Decrypts a raw C1|C3|C2 ciphertext. False for a malformed ciphertext or
    // a failed check value.
    bool decrypt(const uint8_t *cipher, size_t len, Bytes &plain) const;
    // Encrypts into raw C1|C3|C2 (what the host sends); empty on failure.
    Bytes encrypt(const uint8_t *plain, size_t len) const;

    // Signs a 32-byte value as the SM2 value e (no ID, no hashing); 64 bytes
    // r|s, empty on failure.
    Bytes signDigest(const uint8_t *e32) const;
    // Checks an r|s signature of a 32-byte value e under a raw public key.
    static bool verifyDigest(const Bytes &publicKey64, const uint8_t *e32, const Bytes &signature64);

private:
    EVP_PKEY *pkey_ = nullptr;
};

// An SM2 key of OpenSSL from raw parts: a 32-byte private key (may be empty
// for a public key alone) and the 64-byte public key x|y. Null when they do
// not form a key; the caller frees it with EVP_PKEY_free.
EVP_PKEY *sm2PkeyFromRaw(const Bytes &privateKey32, const Bytes &publicKey64);

// Raw C1|C3|C2 <-> the DER form that OpenSSL's SM2 cipher reads and writes.
Bytes sm2RawToDer(const uint8_t *raw, size_t len);
Bytes sm2DerToRaw(const uint8_t *der, size_t len);

// SM3 digest (32 bytes).
Bytes sm3(const uint8_t *data, size_t len);

}  // namespace modsim
