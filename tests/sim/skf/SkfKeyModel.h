// Simulated SKF smart key: the device side of the smart key's APDU set,
// written from the protocol description (never from the library), its
// cryptography straight on OpenSSL (SkfCrypto.h).
//
// What it holds: a device authentication key and the challenge it handed
// out last (80 50), the device information record, applications with an
// administrator and a user PIN and their retry counters, files, containers
// with SM2 and RSA key pairs and certificates, session keys with their
// cipher and MAC state, the digest state, agreement handles, and the
// fingerprint slots of its sensor (scripted polls).
//
// Security: creating and deleting applications and changing the device
// authentication key need a device authentication (10); key operations of a
// container and protected files need the user PIN verified (18). PIN
// commands decrypt the secure-messaging block under the PIN key (the first
// 16 bytes of SHA-1 of the PIN in 16 zero bytes); a wrong PIN counts down
// the retry counter (63Cx) and locks the PIN at 0 (6983); a command MAC that
// does not match is refused with 6988 and changes nothing.
//
//   skfsim::SkfKeyModel key;                    // device key: key.devAuthKey()
//   keysim::HidKeyDevice dev(key);              // or skfsim::makeUsbSkfKey(key)
//   sim::FuncListRegistration reg(dev, 0x15);   // DEVTYPE_HID_SKFKEY
//   ... drive COSAPI_SKF_* ...
//   key.hexCommands();                          // every APDU as received
//   key.override(0x04, keysim::answer(Bytes(5)));   // the next 04 answers 5 bytes
//
// Wire conventions of this model (the key's own choices where the library
// only moves bytes): application names are the first 32 bytes of the
// creation block up to the first zero byte, the administrator PIN the next
// 16, the user PIN its 16 bytes likewise; the open information carries the
// application handle in openWord; lists are names each ended by a zero byte;
// certificate type 1 is the signing certificate, 0 the encryption one;
// signFlag nonzero picks the signing key pair; an SM2 signature of sign type
// 1 hashes Z and the data, of type 2 signs the 32-byte data as it is;
// session keys are SM4 (SM1 and SSF33 answer 6A81); padding is PKCS#7; the
// MAC is the last SM4-CBC block; the container's encryption key pair (or its
// signing pair where it has none) unwraps imported session keys and takes
// part in key agreement; an imported private key travels SM4-ECB encrypted
// under the wrapped session key; the RSA private-key layout is that of the
// 52 answer (n, e, d, p, q, dp, dq, qinv).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "keys/CommandReader.h"
#include "keys/KeySim.h"
#include "skf/SkfCrypto.h"

namespace skfsim {

using keysim::Answer;

// Status words of the model.
constexpr uint16_t SW_OK = 0x9000;
constexpr uint16_t SW_WRONG_LENGTH = 0x6700;
constexpr uint16_t SW_SECURITY = 0x6982;
constexpr uint16_t SW_PIN_LOCKED = 0x6983;
constexpr uint16_t SW_CONDITIONS = 0x6985;
constexpr uint16_t SW_BAD_MAC = 0x6988;
constexpr uint16_t SW_WRONG_DATA = 0x6A80;
constexpr uint16_t SW_NOT_SUPPORTED = 0x6A81;
constexpr uint16_t SW_NOT_FOUND = 0x6A82;
constexpr uint16_t SW_KEY_NOT_FOUND = 0x6A88;
constexpr uint16_t SW_EXISTS = 0x6A89;
constexpr uint16_t SW_VERIFY_FAILED = 0x6A8A;
constexpr uint16_t SW_INS = 0x6D00;

// Fingerprint sensor of the key: enrolled slots and the states the next
// polls report (an empty queue reports completion, E1).
struct SkfFingerprints {
    std::set<uint8_t> enrolled;
    std::deque<uint8_t> enrollStates;  // e.g. E0 E4 E0 E4
    uint8_t nextSlot = 1;              // the slot an enrollment fills
    std::deque<uint8_t> verifyStates;
    std::vector<uint8_t> matched;         // answer of F5 01
    int mode = 0;                         // 0 idle, 1 enrolling, 2 verifying
    std::vector<uint8_t> lastVerifySlot;  // data of the last F2
};

class SkfKeyModel : public keysim::ModelResponder {
public:
    SkfKeyModel();
    ~SkfKeyModel() override;

    Bytes devAuthKey() const;
    bool deviceAuthenticated() const;
    std::string label() const;
    // Remaining tries of a PIN (pinType 0 administrator, 1 user); -1 when
    // the application does not exist.
    int pinRetries(const std::string &app, uint8_t pinType) const;
    bool pinMatches(const std::string &app, uint8_t pinType, const std::string &pin) const;
    Bytes fileData(const std::string &app, const std::string &file) const;
    // The raw session key behind a handle (empty when there is none).
    Bytes sessionKey(uint16_t kh) const;
    // The SM2 public key (X | Y) of a container's signing or encryption pair.
    Bytes containerEccPublic(const std::string &app, const std::string &con, bool sign) const;

    SkfFingerprints &fingerprints() { return fp_; }

    struct App;
    struct Container;
    struct Session;
    struct Agreement;

protected:
    Answer respond(const protosim::Apdu &a) override;

private:
    Answer setLabel(const protosim::Apdu &a);
    Answer getDevInfo(const protosim::Apdu &a);
    Answer devAuth(const protosim::Apdu &a);
    Answer changeDevAuthKey(const protosim::Apdu &a);
    Answer getChallenge(const protosim::Apdu &a);
    Answer verifyPin(const protosim::Apdu &a);
    Answer changePin(const protosim::Apdu &a, bool unlock);
    Answer getPinInfo(const protosim::Apdu &a);
    Answer clearSecureState(const protosim::Apdu &a);
    Answer createApplication(const protosim::Apdu &a);
    Answer enumApplication(const protosim::Apdu &a);
    Answer deleteApplication(const protosim::Apdu &a);
    Answer openApplication(const protosim::Apdu &a);
    Answer closeApplication(const protosim::Apdu &a);
    Answer createFile(const protosim::Apdu &a);
    Answer deleteFile(const protosim::Apdu &a);
    Answer enumFiles(const protosim::Apdu &a);
    Answer getFileInfo(const protosim::Apdu &a);
    Answer readFile(const protosim::Apdu &a);
    Answer writeFile(const protosim::Apdu &a);
    Answer createOrOpenContainer(const protosim::Apdu &a, bool create);
    Answer closeContainer(const protosim::Apdu &a);
    Answer enumContainer(const protosim::Apdu &a);
    Answer deleteContainer(const protosim::Apdu &a);
    Answer getContainerInfo(const protosim::Apdu &a);
    Answer importCertificate(const protosim::Apdu &a);
    Answer exportCertificate(const protosim::Apdu &a);
    Answer genEccKeyPair(const protosim::Apdu &a);
    Answer importEccKeyPair(const protosim::Apdu &a);
    Answer eccSign(const protosim::Apdu &a);
    Answer eccVerify(const protosim::Apdu &a);
    Answer eccExportSessionKey(const protosim::Apdu &a, bool existing);
    Answer extEccEncrypt(const protosim::Apdu &a);
    Answer extEccDecrypt(const protosim::Apdu &a);
    Answer extEccSign(const protosim::Apdu &a);
    Answer agreementData(const protosim::Apdu &a);
    Answer agreementDataAndKey(const protosim::Apdu &a);
    Answer agreementKey(const protosim::Apdu &a);
    Answer exportPublicKey(const protosim::Apdu &a);
    Answer importSessionKey(const protosim::Apdu &a);
    Answer importSymmKey(const protosim::Apdu &a, bool withLength);
    Answer cipherInit(const protosim::Apdu &a, bool encrypt);
    Answer cipherStep(const protosim::Apdu &a, bool encrypt, int step);
    Answer digestInit(const protosim::Apdu &a);
    Answer digestStep(const protosim::Apdu &a, int step);
    Answer macInit(const protosim::Apdu &a);
    Answer macStep(const protosim::Apdu &a, int step);
    Answer destroySessionKey(const protosim::Apdu &a);
    Answer genExtRsaKey(const protosim::Apdu &a);
    Answer genRsaKeyPair(const protosim::Apdu &a);
    Answer importRsaKeyPair(const protosim::Apdu &a);
    Answer rsaSign(const protosim::Apdu &a);
    Answer rsaVerify(const protosim::Apdu &a);
    Answer rsaExportSessionKey(const protosim::Apdu &a, bool existing);
    Answer extRsaPublic(const protosim::Apdu &a);
    Answer extRsaPrivate(const protosim::Apdu &a);
    Answer fingerprint(const protosim::Apdu &a);

    App *appByHandle(uint16_t handle);
    App *appByName(const std::string &name);
    const App *appByName(const std::string &name) const;
    // The application whose handle opens the data; null with the status.
    App *leadingApp(keysim::CommandReader &in, uint16_t *failure);
    // The container of app and con; with needUser the user PIN must have
    // been verified. Null with the status.
    Container *container(uint32_t app, uint32_t con, bool needUser, uint16_t *failure);
    bool takeChallenge(Bytes &challenge);
    uint16_t newSession(uint32_t algId, const Bytes &key, uint16_t *kh);
    uint16_t exportedKey(bool existing, uint32_t algId, Bytes &key, uint16_t *kh);

    Bytes devAuthKey_;
    int devAuthRetries_ = 10;
    bool authenticated_ = false;
    Bytes challenge_;
    std::string label_;
    std::vector<std::unique_ptr<App>> apps_;
    uint16_t nextAppHandle_ = 1;
    std::map<uint16_t, std::unique_ptr<Session>> sessions_;
    uint16_t nextSession_ = 1;
    std::map<uint32_t, std::unique_ptr<Agreement>> agreements_;
    uint32_t nextAgreement_ = 0x100;
    int digestHash_ = -1;  // Hash kind of the running digest, -1 none
    Bytes digestData_;
    SkfFingerprints fp_;
};

}  // namespace skfsim
