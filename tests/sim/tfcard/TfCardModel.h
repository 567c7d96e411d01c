// Simulated TF-card security key: the device side of its PIN commands and
// of the bank key-management commands, written from the protocol
// description, its cryptography straight on OpenSSL (skf/SkfCrypto.h).
//
// What it holds: one PIN (1 to 32 bytes, 5 tries, locked at 0) with its
// initialisation state; three key pairs (RSA 1024, 1152 or 2048 bits, or
// SM2); main keys and work keys by identifier; certificates by number; its
// identity block, flash identifier and free space. Data moves in pieces of
// at most 4000 bytes (P1 1 while more follow, 2 for the last).
//
// The key's own conventions where the library only moves bytes: byte 0 of
// a 13-byte key header names the key being imported or used, byte 1 the key
// that unwraps it: a main key arrives encrypted under key pair byte 1 (SM2
// C1 | C3 | C2, or RSA PKCS#1 v1.5), a work key SM4-ECB encrypted under main
// key byte 1; work-key encryption is SM4-CTR from a zero counter over the
// whole data, so a result has the length of its input and decryption is
// the same operation. Key-changing commands need the PIN verified (6982).
//
//   tfsim::TfCardModel card;
//   keysim::ApduDevice dev(card);                 // the bare APDU per exchange
//   sim::FuncListRegistration reg(dev, 0x28);     // DEVTYPE_CCORE_TFCARD
//   ... COSAPI_EnumDevice lists it as COS type 43 ...
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "keys/KeySim.h"
#include "skf/SkfCrypto.h"

namespace tfsim {

using keysim::Answer;
using skfsim::Bytes;

class TfCardModel : public keysim::ModelResponder {
public:
    TfCardModel();
    ~TfCardModel() override;

    int pinRetries() const;
    bool pinInitialised() const;
    Bytes certificate(uint32_t id) const;
    Bytes workKey(uint8_t id) const;
    bool keyPairPresent(uint8_t index) const;
    // The identity block (digit values 0-9 at offsets 9 to 12) and flash id.
    void setIdentity(Bytes identity);
    void setFreeSpace(uint32_t bytes);

    struct KeyPair;

protected:
    bool wellFormed(const keysim::Command &c) const override;
    Answer respond(const protosim::Apdu &a) override;

private:
    Answer verifyPin(const protosim::Apdu &a);
    Answer setPin(const protosim::Apdu &a);
    Answer keyId(const protosim::Apdu &a);
    Answer keyLoaded(const protosim::Apdu &a);
    Answer genKeyPair(const protosim::Apdu &a);
    Answer exportPubKey(const protosim::Apdu &a);
    Answer importMainKey(const protosim::Apdu &a);
    Answer importWorkKey(const protosim::Apdu &a);
    Answer workKeyCrypt(const protosim::Apdu &a);
    Answer destroy(const protosim::Apdu &a);
    Answer writeCert(const protosim::Apdu &a);
    Answer readCert(const protosim::Apdu &a);
    Answer deleteCert(const protosim::Apdu &a);
    KeyPair *keyPair(uint8_t index);

    std::string pin_;
    bool pinInit_ = false;
    int retries_ = 5;
    bool loggedIn_ = false;
    std::map<uint8_t, std::unique_ptr<KeyPair>> keyPairs_;
    std::map<uint8_t, Bytes> mainKeys_;
    std::map<uint8_t, Bytes> workKeys_;
    std::map<uint32_t, Bytes> certs_;
    Bytes identity_;
    Bytes flashId_;
    uint32_t freeSpace_ = 0x010000;

    // A running work-key operation.
    std::unique_ptr<skfsim::Sm4Stream> crypt_;
    uint8_t cryptIns_ = 0;
    uint32_t cryptTotal_ = 0, cryptDone_ = 0;
    // A certificate being written or read.
    uint32_t certId_ = 0, certTotal_ = 0;
    Bytes certBuffer_;
    bool certWriting_ = false, certReading_ = false;
    size_t certRead_ = 0;
};

}  // namespace tfsim
