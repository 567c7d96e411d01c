// Device side of the production-control keys (COS 49 general key, COS 28
// V380), written from their short APDUs. The key keeps two usage counters
// (the V380 one) and its keys inside: a 3DES key, an AES-256 key, a
// secure-data key, and RSA-2048 key pairs by index (device-side crypto
// straight on OpenSSL):
//
//   00 B1 c 00 04        usage counter c (4 bytes, big-endian)
//   80 B2 00 00 Lc in    3DES-ECB encryption of in (a multiple of 8 bytes)
//   80 B3 00 00 Lc in    AES-256-ECB encryption of in (a multiple of 16)
//   00 B3 k 00 00        public key k: 00 01 00 01 (its exponent) and the
//                        first 128 bytes of the modulus; 80 C2 the rest
//   00 A2 k 00 Lc in     PKCS#1 v1.5 signature of in (taken as the encoded
//                        digest) with key k: first 128 bytes; 80 C2 the rest
//   80 C2 00 00 00       the pending second half
//   00 A6 k s Lc d       verification with key k in three steps: s 0 the
//                        data, 1 and 2 the signature's halves; step 2 answers
//                        90 00 for a valid signature, 69 88 otherwise
//   00 A8 00 00 Lc in    secure-data conversion: AES-256-ECB encryption of
//                        in under the secure-data key
//   00 AA 00 00 00       the key's private secret, wrapped (AES-256-ECB)
//                        under the secure-data key
//
// Each signing and each cipher operation counts one use on counter 0; each
// signature also on counter 1. The V380 offers counter 0 and AES-256 only
// (6D 00 for the rest). Other status words: 6E 00 class, 6A 86 parameters,
// 6A 88 no such key, 67 00 lengths, 69 85 nothing pending.
//
// The key is an ApduResponder for keysim::ApduDevice (the function list,
// one APDU per exchange) and a usbsim::CcidCard for usbsim::CcidAdapter (the
// CCID transport under umockdev).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "keys/KeySim.h"
#include "proto/OpenSslPtr.h"
#include "usb/Ccid.h"

namespace prodctrlsim {

using Bytes = std::vector<uint8_t>;

// USB identity of the production-control key's CCID interface.
constexpr uint16_t kKeyVendorId = 0x2012;
constexpr uint16_t kKeyProductId = 0x2011;

class ProdCtrlKey : public keysim::ApduResponder, public usbsim::CcidCard {
public:
    enum class Model { Common, V380 };
    explicit ProdCtrlKey(Model model = Model::Common);

    keysim::Answer handle(const uint8_t *msg, size_t len) override;
    std::vector<uint8_t> Transmit(const std::vector<uint8_t> &apdu) override;

    // ---- The key's secrets, for the test's host-side checks ------------------
    Bytes des3Key() const { return des3Key_; }
    Bytes aesKey() const { return aesKey_; }
    Bytes secureKey() const { return secureKey_; }
    Bytes privateSecret() const { return secret_; }
    // Puts a key pair (the host's own, say) at an index.
    void installKeyPair(uint8_t index, const EVP_PKEY *key);

    // ---- Script and observation ---------------------------------------------
    void setCounter(size_t counter, uint32_t value);
    uint32_t counter(size_t counter) const;
    // The next APDU is answered with exactly these bytes (data and status
    // word, or fewer) instead of being carried out.
    void answerNext(Bytes raw);
    // The same for the next APDU with this INS.
    void answerNextOf(uint8_t ins, Bytes raw);
    std::vector<Bytes> apdus() const;

private:
    keysim::Answer respondLocked(const protosim::Apdu &a);
    keysim::Answer halves(const Bytes &whole, const Bytes &prefix);

    mutable std::mutex mu_;
    Model model_;
    Bytes des3Key_, aesKey_, secureKey_, secret_;
    std::array<uint32_t, 2> counters_{{0, 0}};
    std::vector<osslptr::PkeyPtr> keys_;  // by index; null where there is none
    Bytes pending_;                       // second half of the last RSA result
    Bytes verifyData_, verifySig_;
    int verifyStep_ = -1;
    std::deque<Bytes> raw_;
    std::map<uint8_t, std::deque<Bytes>> rawByIns_;
    std::vector<Bytes> apdus_;
};

}  // namespace prodctrlsim
