// Seeds of the smart-key and TF-card answer fuzz targets, made by the key
// models: each seed is an operation run against a model that is set up so
// that the operation succeeds, with every answer the model gave recorded in
// the fuzz target's input form (operation, capacity, length-prefixed
// answers). With COSAPI_FUZZ_SEEDS_DIR set the seeds are written under
// <dir>/fuzz_skf_answers/ and <dir>/fuzz_bankkey_answers/, to be committed:
//   COSAPI_FUZZ_SEEDS_DIR=$PWD/fuzz/corpus build/tests/skf/skf_key --gtest_filter='*FuzzSeeds*'
// Without it the test only checks that every seed's operation succeeds.
#include <gtest/gtest.h>

#include "../fuzz_seeds/SeedKit.h"
#include "api/pin/AuthAPI_CCoreTF.h"
#include "api/fingerprint/FPAPI_SKFKey.h"
#include "api/bankkey/RTVBAPI_CCoreTF.h"
#include "SkfRig.h"
#include "tfcard/TfCardModel.h"

namespace skftest {
namespace {

// Records the answer messages a responder gives.
class Recorder : public keysim::ApduResponder {
public:
    // Stands in front of another responder and is handed to the device in its place.
    explicit Recorder(keysim::ApduResponder &inner) : inner_(inner) {}
    // Each answer is returned unchanged after its bytes are appended. The answers vector therefore
    // lists them in the order the operation received them.
    keysim::Answer handle(const uint8_t *msg, size_t len) override
    {
        keysim::Answer a = inner_.handle(msg, len);
        answers.push_back(keysim::answerBytes(a));
        return a;
    }
    std::vector<Bytes> answers;

private:
    keysim::ApduResponder &inner_;
};

// Lays out a fuzz input as the op byte, the cap byte, then each answer as a two-byte big-endian
// length followed by its bytes. Example: op 1, cap 32 and one 34-byte answer give 01 20 00 22,
// then the 34 bytes.
Bytes seedOf(uint8_t op, uint8_t cap, const std::vector<Bytes> &answers)
{
    Bytes seed{op, cap};
    for (const Bytes &a : answers) {
        seed.push_back(static_cast<uint8_t>(a.size() >> 8));
        seed.push_back(static_cast<uint8_t>(a.size()));
        seed.insert(seed.end(), a.begin(), a.end());
    }
    return seed;
}

// The fuzz target's fixed arguments: application 1, container 2, names of
// four 'Z' (0x5A) bytes.
struct SeedKey {
    // Declaration order matters. Model, recorder, device and registration are built in this order,
    // each wrapping the one before, so every answer the device gets passes through the recorder.
    skfsim::SkfKeyModel model;
    Recorder recorder{model};
    keysim::HidKeyDevice dev{recorder};
    sim::FuncListRegistration reg{dev};
    void *handle = nullptr;
    SeedKey() { EXPECT_EQ(sim::connectLikeCOSAPI(reg, COSTYPE_HID_SKF_KEY, &handle), COSAPI_RET_OK); }
    ~SeedKey() { COSAPI_DisConnect(handle, nullptr); }
    // These accessors reach through the connection's inner context to the device handle and the
    // implementation objects. The seeds then call the methods directly with those handles.
    void *h() const { return COSAPI_Inner_Context(handle)->devHandle; }
    SKFAPI_SKFKey &skf() const
    {
        return dynamic_cast<SKFAPI_SKFKey &>(*COSAPI_Inner_Context(handle)->instance->skfAPI);
    }
    FPAPI_SKFKey &fp() const { return dynamic_cast<FPAPI_SKFKey &>(*COSAPI_Inner_Context(handle)->instance->fpAPI); }

    // Application 1 with the user logged in, containers 1 and 2 (2 named
    // ZZZZ, with an SM2 pair), file ZZZZ.
    void prepare()
    {
        // Device authentication needs a fresh challenge from the key, and the cryptogram over it
        // under the model's device key is sent back. The application must be created before it is
        // opened. Opening it must yield open word 1, the application id that the seeds pass. The
        // user PIN is then verified so later container and key calls run logged in.
        Bytes challenge(8);
        ASSERT_EQ(COSAPI_SKF_GenRandom(handle, nullptr, challenge.data(), 8), COSAPI_RET_OK);
        const Bytes auth = authCryptogram(model.devAuthKey(), challenge);
        ASSERT_EQ(COSAPI_SKF_DevAuth(handle, nullptr, SGD_SM4_ECB, auth.data(), 16), COSAPI_RET_OK);
        const Struct_cosAPPLICATIONINFO info = appInfo("ZZZZ", "admin-8642", "user-1357");
        ASSERT_EQ(COSAPI_SKF_CreateApplication(handle, nullptr, &info), COSAPI_RET_OK);
        _COSAPI_SKF_AppOpenInfo open;
        ASSERT_EQ(COSAPI_SKF_OpenApplication(handle, nullptr, reinterpret_cast<const uint8_t *>("ZZZZ"), 4, &open),
                  COSAPI_RET_OK);
        ASSERT_EQ(open.openWord, 1u);
        ASSERT_EQ(
            COSAPI_SKF_VerifyPin(handle, nullptr, PIN_TYPE_USER, 1, reinterpret_cast<const uint8_t *>("user-1357"), 9),
            COSAPI_RET_OK);
    }
    // Returns the recorded answers and clears them, so each seed holds only the answers of its own
    // operation. Calls made between seeds are followed by take() to drop theirs.
    std::vector<Bytes> take()
    {
        std::vector<Bytes> a = recorder.answers;
        recorder.answers.clear();
        return a;
    }
};

TEST(FuzzSeeds, SmartKeyAnswers)
{
    std::vector<seedkit::Seed> seeds;
    // The 64 'Z' bytes serve as every name, data and plaintext argument. Names use 4 of them and
    // data longer runs.
    const Bytes z(64, 0x5A);
    const uint8_t *p = z.data();
    auto add = [&](const char *name, uint8_t op, uint8_t cap, uint32_t rc, const std::vector<Bytes> &answers) {
        EXPECT_EQ(rc, COSAPI_RET_OK) << name;
        seeds.push_back({name, seedOf(op, cap, answers)});
    };
    {
        SeedKey k;
        _COSAPI_SKF_DevInfo info;
        add("devinfo", 0, 0, k.skf().getDevInfo(k.h(), nullptr, &info), k.take());
        Bytes out(32);
        add("random", 1, 32, k.skf().genRandom(k.h(), nullptr, out.data(), 32), k.take());
        // Three enrolled slots fit within the capacity of 8.
        k.model.fingerprints().enrolled = {1, 4, 9};
        std::vector<_COSAPI_FPRecord> list(8);
        uint64_t count = 8;
        add("fp_list", 27, 8, k.fp().getFPList(k.h(), nullptr, list.data(), &count), k.take());
        k.model.fingerprints().enrollStates = {0xE0};
        _COSAPI_FPRecord newFP;
        COSAPI_InitFPRecord(&newFP);
        // The first poll's result is not checked, since it is expected to report a pending state.
        // Only enrollFP and the second poll feed rc. fp_enroll records the list, enroll and both
        // poll answers.
        uint32_t rc = k.fp().enrollFP(k.h(), nullptr, nullptr);
        k.fp().getEnrollFPState(k.h(), nullptr, nullptr, &newFP);
        rc |= k.fp().getEnrollFPState(k.h(), nullptr, nullptr, &newFP);
        add("fp_enroll", 28, 0, rc, k.take());
        k.model.fingerprints().matched = {4};
        // The verify command's answers are dropped, so fp_verify holds only the poll's.
        k.fp().verifyFP(k.h(), nullptr, static_cast<uint16_t>(4));
        k.take();
        std::vector<_COSAPI_VerifyFPResult> results(4);
        count = 4;
        add("fp_verify", 29, 4, k.fp().getVerifyFPState(k.h(), nullptr, nullptr, results.data(), &count), k.take());
    }
    {
        SeedKey k;
        k.prepare();
        // Drops the answers of prepare, so no seed starts with login traffic.
        k.take();
        _COSAPI_SKF_PinInfo pin;
        add("pininfo", 2, 0, k.skf().getPinInfo(k.h(), nullptr, PIN_TYPE_USER, 1, &pin), k.take());
        _COSAPI_SKF_AppOpenInfo open;
        add("open", 3, 0, k.skf().openApplication(k.h(), nullptr, p, 4, &open), k.take());
        uint16_t con = 0;
        // "c1" becomes container 1, so ZZZZ created next becomes container 2, the id used by the
        // key operations below.
        add("container", 6, 0,
            k.skf().createContainer(k.h(), nullptr, 1, reinterpret_cast<const uint8_t *>("c1"), 2, &con), k.take());
        k.skf().createContainer(k.h(), nullptr, 1, p, 4, &con);
        k.take();
        Bytes out(200);
        uint64_t len = out.size();
        // The seed's cap is 64 although the call here had 200 bytes of room.
        add("containers", 7, 64, k.skf().enumContainer(k.h(), nullptr, 1, out.data(), &len), k.take());
        _COSAPI_SKF_ContainerInfo cinfo;
        add("container_info", 8, 0, k.skf().getContainerInfo(k.h(), nullptr, 1, p, 4, &cinfo), k.take());
        _COSAPI_SKF_FileAttr attr{};
        std::memcpy(attr.fileName, "ZZZZ", 4);
        attr.fileSize = 64;
        attr.readRights = attr.writeRights = 0xFF;
        // The file is created and 40 bytes written so file_info and file_read find contents. The
        // answers to these two calls are dropped.
        k.skf().createFile(k.h(), nullptr, 1, &attr);
        k.skf().writeFile(k.h(), nullptr, 1, 0, p, 4, p, 40);
        k.take();
        _COSAPI_SKF_FileInfo finfo;
        add("file_info", 4, 0, k.skf().getFileInfo(k.h(), nullptr, 1, p, 4, &finfo), k.take());
        len = 40;
        add("file_read", 5, 40, k.skf().readFile(k.h(), nullptr, 1, 0, 40, p, 4, out.data(), &len), k.take());
        len = 64;
        // The SM2 pair generated in container 2 is what the sign, export-session and agreement
        // calls use.
        add("ecc_pair", 10, 64, k.skf().genECCKeyPair(k.h(), nullptr, 1, 2, 256, out.data(), &len), k.take());
        // A certificate is imported first so exportCertificate has one to return.
        k.skf().importCertificate(k.h(), nullptr, 1, 2, 1, p, 48);
        k.take();
        len = 64;
        add("certificate", 9, 64, k.skf().exportCertificate(k.h(), nullptr, 1, 2, 1, out.data(), &len), k.take());
        uint32_t bits = 0;
        len = 64;
        add("ecc_sign", 11, 64, k.skf().eccSignData(k.h(), nullptr, 1, 2, 1, p, 16, p, 32, &bits, out.data(), &len),
            k.take());
        // A local SM2 pair stands for the host. Its public key is the target of the session-key
        // export and external encryption. The 16 'Z' bytes encrypted under it are what
        // extECCDecrypt opens with its private key.
        modsim::Sm2KeyPair host;
        const Bytes hostPub = host.publicKey(), hostPriv = host.privateKey();
        uint16_t kh = 0;
        len = 200;
        add("ecc_export_session", 12, 200,
            k.skf().eccExportSessionKey(k.h(), nullptr, 1, 2, 0x401, hostPub.data(), 64, 256, &bits, out.data(), &len,
                                        &kh),
            k.take());
        len = 200;
        add("ext_ecc_encrypt", 13, 200,
            k.skf().extECCEncrypt(k.h(), nullptr, 256, hostPub.data(), 64, p, 16, &bits, out.data(), &len), k.take());
        const Bytes cipher = host.encrypt(p, 16);
        len = 64;
        add("ext_ecc_decrypt", 14, 64,
            k.skf().extECCDecrypt(k.h(), nullptr, 256, hostPriv.data(), 32, cipher.data(), cipher.size(), out.data(),
                                  &len),
            k.take());
        len = 64;
        add("ext_ecc_sign", 15, 64,
            k.skf().extECCSign(k.h(), nullptr, 256, hostPriv.data(), 32, p, 32, out.data(), &len), k.take());
        uint32_t handle = 0;
        len = 64;
        add("agreement", 16, 64,
            k.skf().generateAgreementDataWithECC(k.h(), nullptr, 1, 2, 0x401, p, 16, &bits, out.data(), &len, &handle),
            k.take());
        uint8_t kind = 0;
        len = 64;
        add("public_key", 19, 64, k.skf().exportPublicKey(k.h(), nullptr, 1, 2, 1, &kind, &bits, out.data(), &len),
            k.take());
        // The imported key's handle kh is reused by encryptInit and encrypt. encryptInit's answers
        // are dropped.
        add("symm_key", 21, 0, k.skf().importSymmKey(k.h(), nullptr, 1, 2, 0x401, p, 16, &kh), k.take());
        k.skf().encryptInit(k.h(), nullptr, 1, 2, kh, 0x401, nullptr, 0, 0, 0);
        k.take();
        len = 64;
        add("encrypt", 24, 64, k.skf().encrypt(k.h(), nullptr, 1, 2, kh, p, 32, out.data(), &len), k.take());
        _COSAPI_SKF_RSAPRIVATEKEYBLOB blob;
        add("rsa_blob", 22, 0, k.skf().genExtRSAKey(k.h(), nullptr, 1024, &blob), k.take());
        // The public half of a pooled 1024-bit RSA key is the export target for the session key.
        const Bytes rsaPub = skfsim::RsaKey::pooled(1024, 1)->publicKey();
        len = 200;
        add("rsa_export_session", 23, 200,
            k.skf().RSAExportSessionKey(k.h(), nullptr, 1, 2, 0x401, 1024, rsaPub.data(), rsaPub.size(), out.data(),
                                        &len, &kh),
            k.take());
        add("verify_pin", 25, 0,
            k.skf().verifyPin(k.h(), nullptr, PIN_TYPE_USER, 1, reinterpret_cast<const uint8_t *>("user-1357"), 9),
            k.take());
        // Changes the PIN just verified, so the old PIN given matches.
        add("change_pin", 26, 0,
            k.skf().changePin(k.h(), nullptr, PIN_TYPE_USER, 1, reinterpret_cast<const uint8_t *>("user-1357"), 9,
                              reinterpret_cast<const uint8_t *>("user-2468"), 9),
            k.take());
    }
    seedkit::Emit("fuzz_skf_answers", seeds);
}

TEST(FuzzSeeds, BankKeyAnswers)
{
    // The TF-card model sits behind a plain APDU device with the same recorder in between. Unlike
    // the smart-key seeds, add here calls take() after rc is known.
    tfsim::TfCardModel card;
    Recorder recorder(card);
    keysim::ApduDevice dev(recorder);
    sim::FuncListRegistration reg(dev);
    void *handle = nullptr;
    ASSERT_EQ(sim::connectLikeCOSAPI(reg, COSTYPE_MASS_TFCARD, &handle), COSAPI_RET_OK);
    COSInstance *inst = COSAPI_Inner_Context(handle)->instance;
    void *h = COSAPI_Inner_Context(handle)->devHandle;
    RTVBAPI_CCoreTF &bank = dynamic_cast<RTVBAPI_CCoreTF &>(*inst->rtvbAPI);
    AuthAPI_CCoreTF &auth = dynamic_cast<AuthAPI_CCoreTF &>(*inst->authAPI);
    auto take = [&] {
        std::vector<Bytes> a = recorder.answers;
        recorder.answers.clear();
        return a;
    };
    std::vector<seedkit::Seed> seeds;
    auto add = [&](const char *name, uint8_t op, uint8_t cap, uint32_t rc) {
        EXPECT_EQ(rc, COSAPI_RET_OK) << name;
        seeds.push_back({name, seedOf(op, cap, take())});
    };
    uint64_t retries = 0;
    uint8_t state[2];
    // Retry count and PIN state are seeded before initPIN, from the card's initial state.
    add("retries", 0, 0, auth.getRetryCount(h, nullptr, PIN_TYPE_USER, &retries));
    add("pin_state", 1, 0, auth.getPINInitState(h, nullptr, PIN_TYPE_USER, state));
    // These setup answers are dropped by take() below. The PIN is set and verified, then pairs 1
    // and 3 are generated for the key operations.
    ASSERT_EQ(auth.initPIN(h, nullptr, 0, reinterpret_cast<const uint8_t *>("1234"), 4), COSAPI_RET_OK);
    ASSERT_EQ(auth.verifyPIN(h, nullptr, 0, reinterpret_cast<const uint8_t *>("1234"), 4), COSAPI_RET_OK);
    ASSERT_EQ(bank.genKeyPair(h, nullptr, 1, 0, 1024), COSAPI_RET_OK);
    ASSERT_EQ(bank.genKeyPair(h, nullptr, 3, 1, 256), COSAPI_RET_OK);
    take();
    std::vector<uint8_t> out(12000);
    uint32_t len = 200;
    add("key_id", 3, 0, bank.getKeyID(h, nullptr, 1, out.data(), &len));
    add("key_loaded", 4, 0, bank.keyLoaded(h, nullptr, 2, state));
    len = 200;
    // exportPubKey writes pair 3's key into out. Its first 64 bytes become the SM2 public key that
    // the main key is encrypted to.
    add("public_key", 5, 0, bank.exportPubKey(h, nullptr, 3, out.data(), &len));
    // A main key under pair 3, work key 0x5A under it: the fuzz target's
    // header starts 5A 5A.
    const Bytes mainKey(16, 0x11), workKey(16, 0x22);
    const Bytes pub(out.begin(), out.begin() + 64);
    Bytes head(13, 0x5A);
    // Byte 1 of the header names pair 3, the pair whose public key encrypted the main key.
    head[1] = 3;
    const Bytes blob = skfsim::sm2EncryptTo(pub, mainKey);
    ASSERT_EQ(bank.importMainKey(h, nullptr, head.data(), blob.data(), static_cast<uint32_t>(blob.size()), 16, 1),
              COSAPI_RET_OK);
    // The 16-byte work key is wrapped under the main key with SM4 ECB before import.
    const Bytes wrapped = skfsim::sm4(skfsim::Sm4Mode::Ecb, mainKey, {}, workKey, false, true);
    // 8000 bytes of 0x5A serve as input and as the next call's second data argument. The seed's
    // cap stays 200.
    const Bytes data(200 * 40, 0x5A);
    ASSERT_EQ(bank.importWorkKey(h, nullptr, Bytes(13, 0x5A).data(), wrapped.data(), 16, 16, 1, 0, 0), COSAPI_RET_OK);
    take();
    len = static_cast<uint32_t>(out.size());
    add("work_key_encrypt", 6, 200,
        bank.encryptWithWorkKey(h, nullptr, data.data(), 200 * 40, data.data(), out.data(), &len));
    // A 4500-byte certificate is written to slot 9. readCert then returns it into the 12000-byte
    // buffer, its answers recorded under the certificate seed.
    ASSERT_EQ(bank.writeCert(h, nullptr, 9, data.data(), 4500), COSAPI_RET_OK);
    take();
    len = static_cast<uint32_t>(out.size());
    add("certificate", 8, 200, bank.readCert(h, nullptr, 9, out.data(), &len));
    len = 200;
    add("identity", 9, 0, bank.whoAmI(h, nullptr, out.data(), &len));
    len = 200;
    add("flash_id", 10, 0, bank.getFlashID(h, nullptr, out.data(), &len));
    uint32_t space = 0;
    add("free_space", 11, 0, bank.getFreeSpaceSize(h, nullptr, &space));
    // Runs last; no further operation follows it on this card.
    add("destroy", 12, 0, bank.destroySEKey(h, nullptr));
    COSAPI_DisConnect(handle, nullptr);
    seedkit::Emit("fuzz_bankkey_answers", seeds);
}

}  // namespace
}  // namespace skftest
