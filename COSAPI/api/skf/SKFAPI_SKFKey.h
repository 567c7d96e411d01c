/*
 * Smart-key API of the SKF key (COS type 9): the operation set of the SKF
 * key interface as extended-length APDUs, one per operation, over the
 * connection's HID key sender with the smart keys' report record. PINs and
 * the device authentication key travel in an SM4 secure-messaging block;
 * PIN change, PIN unlock and the authentication-key change carry a 4-byte
 * command MAC. The object keeps no state: handles, sessions and PIN states
 * live in the key. The key checks a PIN block or a MAC against the challenge
 * it handed out last, so the challenge and the command keyed with it are one
 * transaction on the key (DeviceTransaction).
 */
#ifndef COSAPI_SKFAPI_SKFKEY_H
#define COSAPI_SKFAPI_SKFKEY_H

#include <stdint.h>

#include <initializer_list>

#include "api/shared/ApduData.h"
#include "senders/BaseAPIEx_USBKey.h"
#include "protocol/CmdSet_UKeyEx.h"
#include "protocol/RecvParser_SKF.h"
#include "api/skf/SKFAPI.h"

/* Adapts the SKFAPI operation set to the COS type 9 key by overriding each virtual operation, and
   every override returns a uint32_t status and writes its results through pointer parameters. The
   check and length methods take no device handle and answer locally, while the device operations
   pass the handle and context down to the private helpers. The helpers are layered: begin and
   checkObjects gate an operation, exchange sends one APDU, and command, query and listOutput wrap
   it for status-only, parsed or buffer-copied replies. Handles tie the calls together:
   openContainer or createContainer yields con, the import and export calls yield kh, and the Init,
   Update and Final calls consume them. */
class SKFAPI_SKFKey : public SKFAPI {
public:
    /* The sender carries every APDU this object sends. baseAPI only points at it without owning
       it, so the connection must outlive this object. */
    explicit SKFAPI_SKFKey(BaseAPIEx_USBKey *sender);
    /* Declared override, so deleting through an SKFAPI pointer runs this destructor. */
    ~SKFAPI_SKFKey() override;
    /* Copy construction and copy assignment are deleted, so two objects can never hold the same
       raw baseAPI and recvParser pointers. */
    SKFAPI_SKFKey(const SKFAPI_SKFKey &) = delete;
    SKFAPI_SKFKey &operator=(const SKFAPI_SKFKey &) = delete;

    /* The check methods and the two length getters take no device handle, so they answer from this
       key type's rules without sending an APDU. A status return tells the caller whether the value
       is accepted. */
    uint32_t checkSignType(uint8_t signType) override;
    uint32_t checkPinType(uint8_t pinType) override;
    uint32_t checkPaddingType(uint8_t paddingType) override;
    uint32_t checkHashAlg(uint32_t hashAlg) override;
    /* The block or key length for algId is written through the pointer. The returned status covers
       an algId the key type does not support. */
    uint32_t getAlgBlockLen(uint32_t algId, uint64_t *blockLen) override;
    uint32_t getAlgKeyLen(uint32_t algId, uint64_t *keyLen) override;
    /* Encrypts data under a caller-supplied key and IV into out. rawData is passed through
       unchanged to select how data is treated. */
    uint32_t encryptCmd(void *devHandle, _deviceContext *ctx, uint32_t algId, const uint8_t *key, uint64_t keyLen,
                        const uint8_t *iv, uint64_t ivLen, const uint8_t *data, uint64_t dataLen, uint8_t *out,
                        uint64_t *outLen, bool rawData) override;
    /* Computes a MAC over data under a caller-supplied key. The header gives the command MAC as 4
       bytes for PIN change, PIN unlock and authentication-key change. */
    uint32_t doCmdMAC(void *devHandle, _deviceContext *ctx, uint32_t algId, const uint8_t *key, uint64_t keyLen,
                      const uint8_t *data, uint64_t dataLen, uint8_t *mac, uint64_t *macLen) override;

    uint32_t setLabel(void *devHandle, _deviceContext *ctx, const uint8_t *label, uint64_t labelLen) override;
    uint32_t getDevInfo(void *devHandle, _deviceContext *ctx, _COSAPI_SKF_DevInfo *info) override;
    /* Per the header, the key checks secured data against the challenge it handed out last. The
       challenge request and this call must therefore share one DeviceTransaction, or another
       command in between changes the challenge. */
    uint32_t devAuth(void *devHandle, _deviceContext *ctx, uint32_t algId, const uint8_t *authData,
                     uint64_t authDataLen) override;
    /* authKey is the current device key, used to key the secure-messaging block and the command
       MAC around newKey. A wrong authKey makes the key's check fail. */
    uint32_t changeDevAuthKey(void *devHandle, _deviceContext *ctx, uint32_t algId, const uint8_t *authKey,
                              uint64_t authKeyLen, const uint8_t *newKey, uint64_t newKeyLen) override;
    /* Takes no current key, unlike changeDevAuthKey, so nothing is available to build a MAC or
       secure-messaging block from. */
    uint32_t changeDevAuthKey_Plain(void *devHandle, _deviceContext *ctx, const uint8_t *newKey,
                                    uint64_t newKeyLen) override;
    uint32_t genRandom(void *devHandle, _deviceContext *ctx, uint8_t *out, uint64_t len) override;
    /* The PIN goes in an SM4 block keyed with the last challenge, so the challenge and this
       command form one transaction on the key. pinType is accepted or refused by checkPinType's
       rules. */
    uint32_t verifyPin(void *devHandle, _deviceContext *ctx, uint8_t pinType, uint16_t app, const uint8_t *pin,
                       uint64_t pinLen) override;
    /* Shares changePinWith's shape: a PIN that keys the request plus a new PIN. Here the keying
       PIN is oldPin. */
    uint32_t changePin(void *devHandle, _deviceContext *ctx, uint8_t pinType, uint16_t app, const uint8_t *oldPin,
                       uint64_t oldPinLen, const uint8_t *newPin, uint64_t newPinLen) override;
    /* Takes no pinType, since the admin PIN here keys the reset of the user PIN for app. */
    uint32_t unlockPin(void *devHandle, _deviceContext *ctx, uint16_t app, const uint8_t *adminPin,
                       uint64_t adminPinLen, const uint8_t *newPin, uint64_t newPinLen) override;
    uint32_t getPinInfo(void *devHandle, _deviceContext *ctx, uint8_t pinType, uint16_t app,
                        _COSAPI_SKF_PinInfo *info) override;
    uint32_t clearSecureState(void *devHandle, _deviceContext *ctx, uint16_t app) override;
    uint32_t createApplication(void *devHandle, _deviceContext *ctx, const Struct_cosAPPLICATIONINFO *info) override;
    /* The application names go to out, with the size written through outLen. */
    uint32_t enumApplication(void *devHandle, _deviceContext *ctx, uint8_t *out, uint64_t *outLen) override;
    uint32_t deleteApplication(void *devHandle, _deviceContext *ctx, const uint8_t *name, uint64_t nameLen) override;
    /* The handle and details of the opened application are written into info. */
    uint32_t openApplication(void *devHandle, _deviceContext *ctx, const uint8_t *name, uint64_t nameLen,
                             _COSAPI_SKF_AppOpenInfo *info) override;
    uint32_t closeApplication(void *devHandle, _deviceContext *ctx, uint16_t app) override;
    uint32_t createFile(void *devHandle, _deviceContext *ctx, uint16_t app, const _COSAPI_SKF_FileAttr *attr) override;
    uint32_t deleteFile(void *devHandle, _deviceContext *ctx, uint16_t app, const uint8_t *fileName,
                        uint64_t fileNameLen) override;
    uint32_t enumFiles(void *devHandle, _deviceContext *ctx, uint16_t app, uint8_t *out, uint64_t *outLen) override;
    uint32_t getFileInfo(void *devHandle, _deviceContext *ctx, uint16_t app, const uint8_t *fileName,
                         uint64_t fileNameLen, _COSAPI_SKF_FileInfo *info) override;
    /* Reads size bytes starting at offset from the named file in app into out. */
    uint32_t readFile(void *devHandle, _deviceContext *ctx, uint16_t app, uint64_t offset, uint64_t size,
                      const uint8_t *fileName, uint64_t fileNameLen, uint8_t *out, uint64_t *outLen) override;
    uint32_t writeFile(void *devHandle, _deviceContext *ctx, uint16_t app, uint64_t offset, const uint8_t *fileName,
                       uint64_t fileNameLen, const uint8_t *data, uint64_t dataLen) override;
    /* Writes the new container's handle to con, the value later passed as con to the
       container-scoped calls. openContainer returns the same kind of handle for an existing
       container. */
    uint32_t createContainer(void *devHandle, _deviceContext *ctx, uint16_t app, const uint8_t *name, uint64_t nameLen,
                             uint16_t *con) override;
    uint32_t openContainer(void *devHandle, _deviceContext *ctx, uint16_t app, const uint8_t *name, uint64_t nameLen,
                           uint16_t *con) override;
    uint32_t closeContainer(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con) override;
    uint32_t enumContainer(void *devHandle, _deviceContext *ctx, uint16_t app, uint8_t *out, uint64_t *outLen) override;
    uint32_t deleteContainer(void *devHandle, _deviceContext *ctx, uint16_t app, const uint8_t *name,
                             uint64_t nameLen) override;
    uint32_t getContainerInfo(void *devHandle, _deviceContext *ctx, uint16_t app, const uint8_t *name, uint64_t nameLen,
                              _COSAPI_SKF_ContainerInfo *info) override;
    uint32_t importCertificate(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con, uint8_t certType,
                               const uint8_t *cert, uint64_t certLen) override;
    uint32_t exportCertificate(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con, uint8_t certType,
                               uint8_t *out, uint64_t *outLen) override;
    /* bits selects the curve size, and the generated public key is written to out. */
    uint32_t genECCKeyPair(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con, uint32_t bits,
                           uint8_t *out, uint64_t *outLen) override;
    uint32_t importECCKeyPair(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con, uint32_t blobVersion,
                              uint32_t symmAlgId, uint32_t bits, const uint8_t *cipherBlob, uint64_t cipherBlobLen,
                              uint32_t pubKeyBits, const uint8_t *pubKey, uint64_t pubKeyLen, const uint8_t *encPriKey,
                              uint64_t encPriKeyLen) override;
    uint32_t eccSignData(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con, uint8_t signType,
                         const uint8_t *userId, uint64_t userIdLen, const uint8_t *data, uint64_t dataLen,
                         uint32_t *sigBits, uint8_t *sig, uint64_t *sigLen) override;
    uint32_t eccVerify(void *devHandle, _deviceContext *ctx, uint32_t bits, const uint8_t *pubKey, uint64_t pubKeyLen,
                       const uint8_t *data, uint64_t dataLen, const uint8_t *sig, uint64_t sigLen) override;
    /* Creates a new session key, wraps it under pubKey into out, and writes its handle to kh. The
       Ex variant instead wraps an existing kh. */
    uint32_t eccExportSessionKey(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con, uint32_t algId,
                                 const uint8_t *pubKey, uint64_t pubKeyLen, uint32_t pubKeyBits, uint32_t *cipherBits,
                                 uint8_t *out, uint64_t *outLen, uint16_t *kh) override;
    uint32_t eccExportSessionKeyEx(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con, uint16_t kh,
                                   uint32_t pubKeyBits, const uint8_t *pubKey, uint64_t pubKeyLen, uint32_t *cipherBits,
                                   uint8_t *out, uint64_t *outLen) override;
    uint32_t extECCEncrypt(void *devHandle, _deviceContext *ctx, uint32_t bits, const uint8_t *pubKey,
                           uint64_t pubKeyLen, const uint8_t *plain, uint64_t plainLen, uint32_t *cipherBits,
                           uint8_t *out, uint64_t *outLen) override;
    uint32_t extECCDecrypt(void *devHandle, _deviceContext *ctx, uint32_t bits, const uint8_t *priKey,
                           uint64_t priKeyLen, const uint8_t *cipher, uint64_t cipherLen, uint8_t *out,
                           uint64_t *outLen) override;
    uint32_t extECCSign(void *devHandle, _deviceContext *ctx, uint32_t bits, const uint8_t *priKey, uint64_t priKeyLen,
                        const uint8_t *data, uint64_t dataLen, uint8_t *out, uint64_t *outLen) override;
    /* Writes agreementHandle, the value generateKeyWithECC later consumes with the responder's
       public and temporary keys to finish the agreement. */
    uint32_t generateAgreementDataWithECC(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con,
                                          uint32_t algId, const uint8_t *id, uint64_t idLen, uint32_t *tempPubKeyBits,
                                          uint8_t *tempPubKey, uint64_t *tempPubKeyLen,
                                          uint32_t *agreementHandle) override;
    /* Covers the responder side in one call: it returns its own temporary public key and the
       handle of the derived session key. */
    uint32_t generateAgreementDataAndKeyWithECC(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con,
                                                uint32_t algId, uint32_t sponsorPubKeyBits,
                                                const uint8_t *sponsorPubKey, uint64_t sponsorPubKeyLen,
                                                uint32_t sponsorTempPubKeyBits, const uint8_t *sponsorTempPubKey,
                                                uint64_t sponsorTempPubKeyLen, const uint8_t *id, uint64_t idLen,
                                                const uint8_t *sponsorId, uint64_t sponsorIdLen,
                                                uint32_t *tempPubKeyBits, uint8_t *tempPubKey, uint64_t *tempPubKeyLen,
                                                uint16_t *kh) override;
    uint32_t generateKeyWithECC(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con,
                                uint32_t agreementHandle, uint32_t pubKeyBits, const uint8_t *pubKey,
                                uint64_t pubKeyLen, uint32_t tempPubKeyBits, const uint8_t *tempPubKey,
                                uint64_t tempPubKeyLen, const uint8_t *id, uint64_t idLen, uint16_t *kh) override;
    uint32_t exportPublicKey(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con, uint8_t signFlag,
                             uint8_t *keyKind, uint32_t *keyBits, uint8_t *out, uint64_t *outLen) override;
    /* eccWrapped tells the key how wrappedKey was wrapped. The resulting session key handle goes
       to kh. */
    uint32_t importSessionKey(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con, uint32_t algId,
                              uint8_t eccWrapped, uint32_t bits, const uint8_t *wrappedKey, uint64_t wrappedKeyLen,
                              uint16_t *kh) override;
    /* importSymmKey and setSymmKey take identical parameters, and both return the key handle in
       kh. */
    uint32_t importSymmKey(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con, uint32_t algId,
                           const uint8_t *key, uint64_t keyLen, uint16_t *kh) override;
    uint32_t setSymmKey(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con, uint32_t algId,
                        const uint8_t *key, uint64_t keyLen, uint16_t *kh) override;
    /* Starts an encryption session on kh. encrypt, or a run of encryptUpdate calls ended by
       encryptFinal, must follow, and the decrypt and mac families follow the same order. */
    uint32_t encryptInit(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con, uint16_t kh, uint32_t algId,
                         const uint8_t *iv, uint64_t ivLen, uint32_t padding, uint32_t feedBitLen) override;
    uint32_t encrypt(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con, uint16_t kh, const uint8_t *data,
                     uint64_t dataLen, uint8_t *out, uint64_t *outLen) override;
    uint32_t encryptUpdate(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con, uint16_t kh,
                           const uint8_t *data, uint64_t dataLen, uint8_t *out, uint64_t *outLen) override;
    uint32_t encryptFinal(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con, uint16_t kh,
                          const uint8_t *data, uint64_t dataLen, uint8_t *out, uint64_t *outLen) override;
    uint32_t decryptInit(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con, uint16_t kh, uint32_t algId,
                         const uint8_t *iv, uint64_t ivLen, uint32_t padding, uint32_t feedBitLen) override;
    uint32_t decrypt(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con, uint16_t kh, const uint8_t *data,
                     uint64_t dataLen, uint8_t *out, uint64_t *outLen) override;
    uint32_t decryptUpdate(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con, uint16_t kh,
                           const uint8_t *data, uint64_t dataLen, uint8_t *out, uint64_t *outLen) override;
    uint32_t decryptFinal(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con, uint16_t kh,
                          const uint8_t *data, uint64_t dataLen, uint8_t *out, uint64_t *outLen) override;
    /* Following the SKF interface, pubKey and id feed the SM3 preprocessing value used for SM2
       signatures. They can be omitted for a plain hash. */
    uint32_t digestInit(void *devHandle, _deviceContext *ctx, uint32_t hashAlg, uint32_t pubKeyBits,
                        const uint8_t *pubKey, uint64_t pubKeyLen, const uint8_t *id, uint64_t idLen) override;
    uint32_t digest(void *devHandle, _deviceContext *ctx, uint32_t hashAlg, const uint8_t *data, uint64_t dataLen,
                    uint8_t *out, uint64_t *outLen) override;
    /* Takes no hashAlg and no output, since the algorithm was fixed by digestInit and the result
       comes only from digestFinal. */
    uint32_t digestUpdate(void *devHandle, _deviceContext *ctx, const uint8_t *data, uint64_t dataLen) override;
    uint32_t digestFinal(void *devHandle, _deviceContext *ctx, uint32_t hashAlg, const uint8_t *data, uint64_t dataLen,
                         uint8_t *out, uint64_t *outLen) override;
    uint32_t macInit(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con, uint16_t kh, uint32_t algId,
                     const uint8_t *iv, uint64_t ivLen, uint32_t padding, uint32_t feedBitLen) override;
    uint32_t mac(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con, uint16_t kh, const uint8_t *data,
                 uint64_t dataLen, uint8_t *out, uint64_t *outLen) override;
    /* Takes no output, because the MAC appears only after macFinal or a single mac call. */
    uint32_t macUpdate(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con, uint16_t kh,
                       const uint8_t *data, uint64_t dataLen) override;
    uint32_t macFinal(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con, uint16_t kh,
                      const uint8_t *data, uint64_t dataLen, uint8_t *out, uint64_t *outLen) override;
    /* Releases kh on the key, so a later call with that kh has no key to use. */
    uint32_t destroySessionKey(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con, uint16_t kh) override;
    /* Fills blob with an RSA private key outside any container. extRSAPriKeyOperation accepts that
       same blob type. */
    uint32_t genExtRSAKey(void *devHandle, _deviceContext *ctx, uint16_t bits,
                          _COSAPI_SKF_RSAPRIVATEKEYBLOB *blob) override;
    uint32_t genRSAKeyPair(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con, uint16_t bits,
                           uint8_t *out, uint64_t *outLen) override;
    uint32_t importRSAKeyPair(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con, uint32_t symmAlgId,
                              const uint8_t *wrappedKey, uint32_t wrappedKeyLen, uint32_t bits,
                              const uint8_t *encPriKey, uint32_t encPriKeyLen) override;
    uint32_t RSASignData(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con, uint8_t signFlag,
                         uint32_t hashAlg, const uint8_t *data, uint64_t dataLen, uint8_t *out,
                         uint64_t *outLen) override;
    uint32_t RSAVerify(void *devHandle, _deviceContext *ctx, uint8_t signFlag, uint32_t hashAlg, uint32_t bits,
                       const uint8_t *pubKey, uint64_t pubKeyLen, const uint8_t *data, uint64_t dataLen,
                       const uint8_t *sig, uint64_t sigLen) override;
    uint32_t RSAExportSessionKey(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con, uint32_t algId,
                                 uint32_t bits, const uint8_t *pubKey, uint64_t pubKeyLen, uint8_t *out,
                                 uint64_t *outLen, uint16_t *kh) override;
    uint32_t RSAExportSessionKeyEx(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con, uint16_t kh,
                                   uint32_t bits, const uint8_t *pubKey, uint64_t pubKeyLen, uint8_t *out,
                                   uint64_t *outLen) override;
    uint32_t extRSAPubKeyOperation(void *devHandle, _deviceContext *ctx, uint32_t bits, const uint8_t *pubKey,
                                   uint64_t pubKeyLen, const uint8_t *input, uint64_t inputLen, uint8_t *out,
                                   uint64_t *outLen) override;
    uint32_t extRSAPriKeyOperation(void *devHandle, _deviceContext *ctx, _COSAPI_SKF_RSAPRIVATEKEYBLOB *blob,
                                   const uint8_t *input, uint64_t inputLen, uint8_t *out, uint64_t *outLen) override;
    /* Sends a caller-built APDU unchanged and returns the reply bytes in out. */
    uint32_t sendCommand(void *devHandle, _deviceContext *ctx, const uint8_t *cmd, uint64_t cmdLen, uint8_t *out,
                         uint64_t *outLen) override;

    /* Public, so owners can reach the sender through this object. The object never frees it. */
    BaseAPIEx_USBKey *baseAPI; /* the connection's sender, not owned */
    RecvParser_SKF *recvParser;

private:
    /* Forward-declared only, so a Step exists only inside the implementation. sessionStep receives
       it by reference. */
    struct Step;
    /* Takes no arguments and is const, so its status can depend only on the object's own fields,
       baseAPI and recvParser. */
    uint32_t checkObjects() const;
    /* An initializer list lets each operation name any number of argument pointers it cannot run
       without, for example {pin} or {out, outLen}. */
    uint32_t begin(std::initializer_list<const void *> required) const;
    /* One APDU: the header given, the data with its Le (ApduData::compose);
       reply null keeps only the status word. */
    uint32_t exchange(void *devHandle, _deviceContext *ctx, uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2,
                      const ApduData &data, CmdSet_UKeyEx *reply);
    /* Has neither a class byte nor a reply parameter, so it fixes the class and keeps only the
       status word, as exchange does with a null reply. */
    uint32_t command(void *devHandle, _deviceContext *ctx, uint8_t ins, uint8_t p1, uint8_t p2, const ApduData &data);
    /* Like command, but the reply body is parsed into reply for the caller to read. */
    uint32_t query(void *devHandle, _deviceContext *ctx, uint8_t ins, uint8_t p1, uint8_t p2, const ApduData &data,
                   CmdSet_UKeyEx *reply);
    /* Copies the reply body into the caller's out buffer and reports its size through outLen. The
       enumeration calls use this shape. */
    uint32_t listOutput(void *devHandle, _deviceContext *ctx, uint8_t ins, uint8_t p1, uint8_t p2, const ApduData &data,
                        uint8_t *out, uint64_t *outLen);
    /* The only helper that takes data by non-const reference, so it can extend the command with
       the MAC computed under key and algId before sending. */
    uint32_t sendWithMac(void *devHandle, _deviceContext *ctx, uint8_t ins, uint8_t p2, ApduData &data, uint32_t algId,
                         const uint8_t *key);
    /* ins and p2 pick the operation. changePin and unlockPin both reduce to a keying PIN plus a
       new PIN for app. */
    uint32_t changePinWith(void *devHandle, _deviceContext *ctx, uint8_t ins, uint8_t p2, uint16_t app,
                           const uint8_t *keyPin, uint64_t keyPinLen, const uint8_t *newPin, uint64_t newPinLen);
    /* encryptInit, decryptInit and macInit have exactly these parameters apart from ins, so ins
       alone selects which session is started. */
    uint32_t cipherInit(void *devHandle, _deviceContext *ctx, uint8_t ins, uint16_t app, uint16_t con, uint16_t kh,
                        uint32_t algId, const uint8_t *iv, uint64_t ivLen, uint32_t padding, uint32_t feedBitLen);
    /* Step describes one stage of a session, so the single, update and final calls of the encrypt,
       decrypt and mac families can share one request path. */
    uint32_t sessionStep(void *devHandle, _deviceContext *ctx, const Step &step, uint16_t app, uint16_t con,
                         uint16_t kh, const uint8_t *data, uint64_t dataLen, uint8_t *out, uint64_t *outLen);
    /* dataRequired lets the single-call and final digest paths, which take data, differ in whether
       an empty input is allowed. */
    uint32_t hashStep(void *devHandle, _deviceContext *ctx, uint8_t ins, uint32_t hashAlg, const uint8_t *data,
                      uint64_t dataLen, bool dataRequired, uint8_t *out, uint64_t *outLen);
    /* Serves replies that carry ciphertext. keyBits and plainLen size the expected answer,
       cipherBits and out receive it, and kh receives a handle when the operation creates one. */
    uint32_t cipherAnswer(void *devHandle, _deviceContext *ctx, uint8_t ins, const ApduData &data, uint64_t keyBits,
                          uint64_t plainLen, uint32_t *cipherBits, uint8_t *out, uint64_t *outLen, uint16_t *kh);
    /* word is uint32_t like agreementHandle, so the agreement call can receive its handle here
       alongside the temporary public key. */
    uint32_t tempKeyAnswer(void *devHandle, _deviceContext *ctx, uint8_t ins, const ApduData &data, uint64_t keyBits,
                           uint32_t *tempPubKeyBits, uint8_t *tempPubKey, uint64_t *tempPubKeyLen, uint32_t *word);
    /* Static, so it reads only the given reply: handleLen bytes decoded into the 16-bit kh. */
    static uint32_t readHandle(const CmdSet_UKeyEx &reply, uint64_t handleLen, uint16_t *kh);
    /* Sends the request and passes the reply to readHandle, for the import and set calls that
       return only a key handle. */
    uint32_t handleAnswer(void *devHandle, _deviceContext *ctx, uint8_t ins, const ApduData &data, uint64_t handleLen,
                          uint16_t *kh);
    /* create, open, delete and getContainerInfo all address a container by app and name. le is the
       reply length expected, and reply receives the body when one is needed. */
    uint32_t containerCommand(void *devHandle, _deviceContext *ctx, uint8_t ins, uint16_t app, const uint8_t *name,
                              uint64_t nameLen, uint64_t le, CmdSet_UKeyEx *reply);
};

#endif
