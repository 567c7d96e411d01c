/*
 * Seed corpus of the fuzz targets: valid answers made by the device simulators, put in the input
 * form of each target (its selector bytes first), and a check that every target has committed seeds.
 *
 * Each test builds the seeds of one target and checks that the library takes them as valid answers,
 * so that a fuzz run starts deep in the parser. With COSAPI_FUZZ_SEEDS_DIR set to the corpus
 * directory (fuzz/corpus of the source tree) the seeds are written there, one file per seed in
 * <dir>/<target>/, to be committed:
 *   COSAPI_FUZZ_SEEDS_DIR=$PWD/fuzz/corpus build/tests/fuzz_seeds/fuzz_seeds
 * Seeds with SM2 and ECDSA signatures or ciphertexts differ from run to run (the algorithms draw a
 * random number); every other seed is the same each time.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "senders/BaseAPIEx_SerialFPModule.h"
#include "senders/BaseAPIEx_USBKey.h"
#include "senders/BaseAPIEx_WBFKey.h"
#include "Bluetooth.h"
#include "CCID.h"
#include "COSAPI_Ops.h"
#include "protocol/CmdProtocal_BHolmModule.h"
#include "protocol/CmdProtocal_Bluetooth.h"
#include "protocol/CmdProtocal_CCIDKey.h"
#include "protocol/CmdProtocal_CCore.h"
#include "protocol/CmdProtocal_SafeDisk.h"
#include "protocol/CmdProtocal_Sage.h"
#include "protocol/CmdProtocal_SerialFPModule.h"
#include "protocol/CmdProtocal_SerialQWD.h"
#include "protocol/CmdProtocal_SimpleDisk.h"
#include "protocol/CmdProtocal_USBKey.h"
#include "protocol/CmdProtocal_WBFKey.h"
#include "CommUtil.h"
#include "api/device/DevAPI_ModuleKey.h"
#include "api/device/DevAPI_WBFKey.h"
#include "DeviceIo.h"
#include "DeviceIoTransports.h"
#include "api/fingerprint/FPAPI_ModuleKey.h"
#include "api/fingerprint/FPAPI_WBFKey.h"
#include "MassStorage.h"
#include "disk/DiskSim.h"
#include "funclist/FuncListDevice.h"
#include "keys/KeySim.h"
#include "module/ModuleModel.h"
#include "module/ModulePipes.h"
#include "proto/ProtoCodecs.h"
#include "SeedKit.h"
#include "usb/BulkOnly.h"
#include "usb/Ccid.h"

namespace {

using namespace seedkit;

/* ---- Device-side cryptography, straight on OpenSSL ---------------------------------------------- */

Bytes EvpCrypt(const EVP_CIPHER *cipher, const uint8_t *key, const uint8_t *iv, const Bytes &in, bool padding)
{
    // Encrypts the way a device would before answering; the 32 spare bytes leave room for a
    // padding block. When any step fails, the test fails and an empty result comes back; with
    // padding off, the input must already be a whole number of blocks.
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    Bytes out(in.size() + 32);
    int n = 0, tail = 0;
    bool ok = EVP_EncryptInit_ex(ctx, cipher, nullptr, key, iv) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx, padding ? 1 : 0) == 1 &&
              EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())) == 1 &&
              EVP_EncryptFinal_ex(ctx, out.data() + n, &tail) == 1;
    EVP_CIPHER_CTX_free(ctx);
    EXPECT_TRUE(ok);
    out.resize(ok ? static_cast<size_t>(n + tail) : 0);
    return out;
}

/* r|s of a DER signature, 32 bytes each. */
Bytes RawSignature(const unsigned char *der, size_t len)
{
    // d2i advances der past what it parsed; r and s are left-padded with zeros to 32 bytes each,
    // and DER that does not parse gives an empty result.
    ECDSA_SIG *sig = d2i_ECDSA_SIG(nullptr, &der, static_cast<long>(len));
    Bytes raw(64, 0);
    if (sig == nullptr)
        return {};
    BN_bn2binpad(ECDSA_SIG_get0_r(sig), raw.data(), 32);
    BN_bn2binpad(ECDSA_SIG_get0_s(sig), raw.data() + 32, 32);
    ECDSA_SIG_free(sig);
    return raw;
}

/* An EC key of the named group from a 32-byte private key. */
EVP_PKEY *EcKey(const char *type, const char *group, const uint8_t *priv32)
{
    // The public point is the generator times d in uncompressed form (65 bytes), handed to OpenSSL
    // with the private key so the key is a full pair; null comes back on failure, and the caller
    // frees the key.
    BIGNUM *d = BN_bin2bn(priv32, 32, nullptr);
    EC_GROUP *g = EC_GROUP_new_by_curve_name(OBJ_sn2nid(group));
    EC_POINT *q = EC_POINT_new(g);
    EC_POINT_mul(g, q, d, nullptr, nullptr, nullptr);
    unsigned char pub[65];
    size_t pubLen = EC_POINT_point2oct(g, q, POINT_CONVERSION_UNCOMPRESSED, pub, sizeof pub, nullptr);
    OSSL_PARAM_BLD *bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, group, 0);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PRIV_KEY, d);
    OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, pub, pubLen);
    OSSL_PARAM *params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr);
    EVP_PKEY *key = nullptr;
    if (EVP_PKEY_fromdata_init(ctx) != 1 || EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_KEYPAIR, params) != 1)
        key = nullptr;
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    EC_POINT_free(q);
    EC_GROUP_free(g);
    BN_free(d);
    return key;
}

/* The public point x|y of an EC key. */
Bytes PublicXY(EVP_PKEY *key)
{
    unsigned char pub[65];
    size_t len = 0;
    // An uncompressed point is 65 bytes, a format byte then x and y; dropping the first leaves 64
    // bytes, and any other length gives an empty result.
    EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, pub, sizeof pub, &len);
    return len == 65 ? Bytes(pub + 1, pub + 65) : Bytes();
}

Bytes SignDigest(EVP_PKEY *key, const uint8_t *digest32)
{
    // Signs the 32 bytes as a ready digest, without hashing them again, and turns the DER result
    // into 64 bytes r|s.
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key, nullptr);
    unsigned char der[128];
    size_t len = sizeof der;
    bool ok = EVP_PKEY_sign_init(ctx) == 1 && EVP_PKEY_sign(ctx, der, &len, digest32, 32) == 1;
    EVP_PKEY_CTX_free(ctx);
    return ok ? RawSignature(der, len) : Bytes();
}

/* An SM2 signature over a message with SM3 and the default identifier. */
Bytes Sm2SignMessage(EVP_PKEY *key, const Bytes &msg)
{
    static const char kDefaultId[] = "1234567812345678";
    EVP_MD_CTX *mctx = EVP_MD_CTX_new();
    EVP_PKEY_CTX *pctx = EVP_PKEY_CTX_new(key, nullptr);
    // The identifier has to be on the key context before DigestSignInit so that SM3 hashes it,
    // through the SM2 Z value, ahead of the message.
    EVP_PKEY_CTX_set1_id(pctx, kDefaultId, 16);
    // mctx uses pctx but does not own it, which is why pctx is freed separately after mctx.
    EVP_MD_CTX_set_pkey_ctx(mctx, pctx);
    unsigned char der[128];
    size_t len = sizeof der;
    bool ok = EVP_DigestSignInit(mctx, nullptr, EVP_sm3(), nullptr, key) == 1 &&
              EVP_DigestSign(mctx, der, &len, msg.data(), msg.size()) == 1;
    EVP_MD_CTX_free(mctx);
    EVP_PKEY_CTX_free(pctx);
    return ok ? RawSignature(der, len) : Bytes();
}

/* ---- Transports ---------------------------------------------------------------------------------- */

TEST(FuzzSeeds, BluetoothFrames)
{
    // Only the first bytes of key and IV are set; the rest are zero.
    const uint8_t key[32] = {1, 2, 3};
    const uint8_t iv[16] = {4, 5, 6};
    std::vector<Seed> seeds;
    for (size_t n : {3u, 14u, 100u}) {
        Bytes data = Pattern(n, 0x30);
        // Pads the 2-byte length and data to a multiple of 16 with bytes equal to the pad count: n
        // = 3 needs 11, n = 14 needs none, n = 100 needs 10.
        size_t padding = (16 - (n + 2) % 16) % 16;
        // Length big-endian in front, then data and padding, encrypted below with OpenSSL padding
        // off since the block length is already whole.
        Bytes plain = Cat({{static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)}, data, Bytes(padding, padding)});
        Bytes frame = EvpCrypt(EVP_aes_256_cbc(), key, iv, plain, false);
        // back holds exactly n bytes, so the decryption must deliver the data without its length
        // and padding.
        Bytes back(n);
        uint64_t length = back.size();
        ASSERT_EQ(
            BtEWallet_Inner_ReceiveData_Decrypt(key, 32, iv, 16, frame.data(), frame.size(), back.data(), &length),
            DEVIO_RET_OK);
        EXPECT_EQ(back, data);
        seeds.push_back({"sim-frame-" + std::to_string(n), frame});
    }
    Emit("fuzz_bluetooth_frame", seeds);
}

/* PC-to-reader message: type, data length, slot 0, sequence, three zero bytes, data. */
Bytes CcidMessage(uint8_t type, uint8_t sequence, const Bytes &data = {})
{
    // The length goes little-endian into bytes 1 to 4; the sequence at byte 6 is what exchange
    // reads back as message[6].
    uint32_t n = static_cast<uint32_t>(data.size());
    Bytes m = {type, uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24), 0, sequence, 0, 0, 0};
    return Cat({m, data});
}

TEST(FuzzSeeds, CcidReplies)
{
    auto card = std::make_shared<usbsim::ScriptedCard>();
    // The card answers the two APDUs in order: data and a status word, then a status word alone.
    card->QueueAnswer({0x01, 0x02, 0x03, 0x04, 0x90, 0x00});
    card->QueueAnswer({0x6A, 0x82});
    usbsim::CcidAdapter reader(card);
    std::vector<Seed> seeds;
    // Sends a message on OUT endpoint 0x01 and takes one reply from IN endpoint 0x82; the seed is
    // the sequence number followed by the reply, and valid says whether CCID_Inner_CheckReply must
    // accept it for that sequence.
    auto exchange = [&](const Bytes &message, const char *name, bool valid) {
        ASSERT_EQ(reader.OnOut(0x01, message), usbsim::Outcome::Done);
        Bytes reply;
        ASSERT_EQ(reader.OnIn(0x82, 65536, reply), usbsim::Outcome::Done);
        uint32_t length = 0;
        EXPECT_EQ(CCID_Inner_CheckReply(reply.data(), reply.size(), message[6], &length) == DEVIO_RET_OK, valid)
            << name;
        seeds.push_back({name, Cat({{message[6]}, reply})});
    };
    exchange(CcidMessage(0x63, 0), "sim-power-off", true);
    exchange(CcidMessage(0x62, 1), "sim-power-on-atr", true);
    exchange(CcidMessage(0x6F, 2, {0x00, 0xB0, 0x00, 0x00, 0x04}), "sim-apdu-answer", true);
    exchange(CcidMessage(0x6F, 3, {0x00, 0xA4, 0x04, 0x00}), "sim-apdu-status-only", true);
    // The next reply is a time-extension request, which is not the final answer and so is not
    // accepted as a reply.
    reader.TimeExtensionsBeforeNextReply(1);
    exchange(CcidMessage(0x6F, 4, {0x00, 0x84, 0x00, 0x00, 0x08}), "sim-time-extension", false);
    reader.ErrorOnNextReply(0xFE);
    // The real answer to sequence 4 still waits after the extension; reading it off here keeps it
    // from being taken as the reply to sequence 5.
    Bytes rest;
    ASSERT_EQ(reader.OnIn(0x82, 65536, rest), usbsim::Outcome::Done); /* the answer after the extension */
    exchange(CcidMessage(0x6F, 5, {0x00, 0x84, 0x00, 0x00, 0x08}), "sim-reader-error", false);
    Emit("fuzz_ccid_reply", seeds);
}

/* The CSW that the bulk-only device sends after a command without data phase. */
Bytes CswAfter(uint32_t tag, int status)
{
    // The function target returns the given status for every command, and the bulk-only adapter
    // turns it into the CSW.
    auto target = std::make_shared<usbsim::FunctionTarget>(
        [status](uint8_t, const Bytes &, const Bytes &, uint32_t, Bytes &) { return status; });
    usbsim::BulkOnlyAdapter device(target);
    Bytes cbw(31, 0);
    // A 31-byte CBW with the USBC signature and the tag little-endian in bytes 4 to 7; its data
    // length stays 0, so no data phase follows.
    memcpy(cbw.data(), "USBC", 4);
    for (int i = 0; i < 4; ++i)
        cbw[4 + i] = static_cast<uint8_t>(tag >> (8 * i));
    // Byte 14 is the command block length; the block itself stays all zero.
    cbw[14] = 6; /* TEST UNIT READY */
    EXPECT_EQ(device.OnOut(0x02, cbw), usbsim::Outcome::Done);
    Bytes csw;
    // A CSW is 13 bytes.
    EXPECT_EQ(device.OnIn(0x81, 13, csw), usbsim::Outcome::Done);
    return csw;
}

TEST(FuzzSeeds, MassStorageStatusWrappers)
{
    std::vector<Seed> seeds;
    const struct {
        const char *name;
        uint32_t tag;
        int status;
        int32_t verdict;
    } cases[] = {
        {"sim-csw-passed", 1, 0, DEVIO_RET_OK},
        {"sim-csw-failed", 0x01020304, 1, DEVIO_RET_COMMAND_INVALID},
        {"sim-csw-phase-error", 0xFFFFFFF0, 2, DEVIO_RET_COMMUNICATE_FAIL},
    };
    for (const auto &c : cases) {
        Bytes csw = CswAfter(c.tag, c.status);
        // The tag must match the CBW's; status 0, 1 and 2 give OK, command invalid and communicate
        // fail.
        EXPECT_EQ(MassStorage_Inner_CheckCsw(csw.data(), csw.size(), c.tag), c.verdict) << c.name;
        // The seed starts with the expected tag, little-endian, followed by the CSW.
        Bytes tag = {uint8_t(c.tag), uint8_t(c.tag >> 8), uint8_t(c.tag >> 16), uint8_t(c.tag >> 24)};
        seeds.push_back({c.name, Cat({tag, csw})});
    }
    Emit("fuzz_mass_csw", seeds);
}

TEST(FuzzSeeds, EnumerationPathLists)
{
    std::vector<Seed> seeds;
    const struct {
        const char *name;
        std::vector<std::string> paths;
        uint8_t capacity;
        uint8_t withArray;
    } cases[] = {
        {"sim-usb-paths", {"0001:000a:00", "0003:0007:01"}, 4, 1},
        {"sim-scsi-paths-short-array", {"/dev/sg0", "/dev/sr0", "/dev/sdb"}, 2, 1},
        {"sim-serial-path-count-only", {"/dev/ttyUSB0"}, 0, 0},
    };
    for (const auto &c : cases) {
        // Each case registers a device with its paths, so enumDevice returns them as one list with
        // their count.
        sim::FuncListDevice device(c.paths);
        sim::FuncListRegistration registration(device);
        ASSERT_TRUE(registration.ok());
        char list[512];
        uint64_t length = sizeof list, count = 0;
        ASSERT_EQ(registration.funcList().enumDevice(nullptr, list, &length, &count), DEVIO_RET_OK);
        ASSERT_EQ(count, c.paths.size());
        // The array holds one more element than the capacity the call is told.
        std::vector<_DEV_ENUM_ELEMENT> elements(c.capacity + 1);
        uint64_t found = 0;
        bool full = false;
        // found must equal the whole count even where the capacity is smaller, as with three paths
        // and capacity 2, and where no array is passed at all.
        EXPECT_EQ(DeviceIo_Inner_TakePaths(0x3001, list, length, count, c.withArray ? elements.data() : nullptr,
                                           c.capacity, &found, &full),
                  DEVIO_RET_OK);
        EXPECT_EQ(found, count);
        // Seed header: capacity, path count, a zero byte and the array flag, then the raw list.
        Bytes header = {c.capacity, static_cast<uint8_t>(count), 0, c.withArray};
        seeds.push_back({c.name, Cat({header, Bytes(list, list + length)})});
    }
    Emit("fuzz_deviceio_pathlist", seeds);
}

/* ---- Host-side algorithms on device answers ------------------------------------------------------ */

TEST(FuzzSeeds, SymmetricDecryption)
{
    const uint8_t key[32] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0xfe, 0xdc, 0xba,
                             0x98, 0x76, 0x54, 0x32, 0x10, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66,
                             0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x00};
    const uint8_t iv[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                            0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};
    // An 8-byte IV, the block size of triple DES.
    const uint8_t zeroIv[8] = {0};
    /* A module answer payload (confirmation code and an occupancy bitmap) and a disk answer frame. */
    modsim::ModuleModel module;
    module.setEnrolled(3);
    // The module's answer payload to command 1F 00, with slot 3 enrolled.
    const Bytes payload = modsim::parseFrame(module.handleFrame(modsim::buildFrame({0x1F, 0x00}))[0]).payload;
    const uint8_t head[3] = {0x00, 0xD0, 0x00};
    Bytes diskFrame = disksim::DiskModel::answerFrame(head, 0x01, disksim::DiskAnswer{0x00, Pattern(20, 0x40)});
    // Rounds the frame up to a multiple of 16 with zeros, e.g. 37 bytes to 48, since AES-256 ECB
    // below runs without padding.
    diskFrame.resize((diskFrame.size() + 15) / 16 * 16, 0);

    struct Case {
        const char *name;
        uint8_t target;
        Bytes input;
    };
    // Each case is the target's selector byte and an input made with OpenSSL; the cases built with
    // padding are the ones decrypted below with the flag after outLen set to 1.
    std::vector<Case> cases = {
        {"sim-sm4-cbc-padded-module-answer", 0x10, EvpCrypt(EVP_sm4_cbc(), key, iv, payload, true)},
        {"sim-sm4-cbc-blocks", 0x00, EvpCrypt(EVP_sm4_cbc(), key, iv, Pattern(32, 1), false)},
        {"sim-sm4-ecb-padded", 0x11, EvpCrypt(EVP_sm4_ecb(), key, nullptr, payload, true)},
        {"sim-aes256-ecb-disk-answer", 0x02, EvpCrypt(EVP_aes_256_ecb(), key, nullptr, diskFrame, false)},
        {"sim-aes128-cbc-padded", 0x13, EvpCrypt(EVP_aes_128_cbc(), key, iv, Pattern(21, 9), true)},
        {"sim-3des-cbc-padded", 0x14, EvpCrypt(EVP_des_ede3_cbc(), key, zeroIv, Pattern(13, 5), true)},
        {"sim-sm4-ofb", 0x05, EvpCrypt(EVP_sm4_ofb(), key, iv, Pattern(19, 3), false)},
        {"sim-retail-mac-input", 0x06, Pattern(16, 0x11)},
    };
    /* Base64 text of an answer, as a device hands it over. */
    Bytes text(4 * ((payload.size() + 2) / 3) + 1);
    // EVP_EncodeBlock writes 4 characters per 3 input bytes, rounded up, plus a NUL; the resize
    // keeps the count it returns, which leaves the NUL out. A 7-byte payload needs 12 characters
    // and a 13-byte buffer.
    text.resize(static_cast<size_t>(EVP_EncodeBlock(text.data(), payload.data(), static_cast<int>(payload.size()))));
    cases.push_back({"sim-base64-answer", 0x07, text});

    std::vector<Seed> seeds;
    for (const Case &c : cases) {
        // An encryption that failed returns an empty input, so the test stops here instead of
        // writing an empty seed.
        ASSERT_FALSE(c.input.empty()) << c.name;
        // 16 spare bytes over the input size, more than a decryption can produce.
        Bytes out(c.input.size() + 16);
        uint64_t outLen = out.size();
        uint32_t rc = COMMUTIL_RET_OK;
        switch (c.target) {
        case 0x10:
            rc = CommUtil_sm4_cbc(key, iv, c.input.data(), c.input.size(), out.data(), &outLen, 1, 0);
            break;
        case 0x00:
            rc = CommUtil_sm4_cbc(key, iv, c.input.data(), c.input.size(), out.data(), &outLen, 0, 0);
            break;
        case 0x11:
            rc = CommUtil_sm4_ecb(key, c.input.data(), c.input.size(), out.data(), &outLen, 1, 0);
            break;
        case 0x02:
            rc = CommUtil_aes256_ecb(key, c.input.data(), c.input.size(), out.data(), &outLen, 0, 0);
            break;
        case 0x13:
            rc = CommUtil_aes128_cbc(key, iv, c.input.data(), c.input.size(), out.data(), &outLen, 1, 0);
            break;
        case 0x14:
            rc = CommUtil_3des_ede3_cbc(key, nullptr, c.input.data(), c.input.size(), out.data(), &outLen, 1, 0);
            break;
        // The OFB, MAC input and base64 cases have no check here; rc stays OK and only their
        // non-empty input is asserted.
        default:
            break;
        }
        EXPECT_EQ(rc, COMMUTIL_RET_OK) << c.name;
        // The seed is the selector byte followed by the input.
        seeds.push_back({c.name, Cat({{c.target}, c.input})});
    }
    Emit("fuzz_crypto_decrypt", seeds);
}

TEST(FuzzSeeds, EllipticCurveAnswers)
{
    const uint8_t sm2Private[32] = {0xf3, 0x5d, 0xc8, 0x5f, 0x5a, 0xfb, 0x86, 0x4d, 0xc8, 0x27, 0xfb,
                                    0x63, 0xb1, 0xa7, 0xc9, 0xa4, 0xb7, 0x62, 0xcf, 0x2a, 0xa0, 0xa5,
                                    0xc5, 0xe1, 0x0d, 0x6c, 0x69, 0x94, 0x9b, 0x36, 0x69, 0x86};
    // Only the first byte of the digest is set; the other 31 are zero.
    uint8_t digest[32] = {0x5a};
    modsim::Sm2KeyPair sm2(Bytes(sm2Private, sm2Private + 32));
    const Bytes sm2Public = sm2.publicKey();

    const Bytes sessionKey = Pattern(16, 0xA0);
    // An SM2 ciphertext of a 16-byte session key, checked to decrypt with the host code; plain has
    // as many bytes as the ciphertext, more than the key needs.
    const Bytes cipher = sm2.encrypt(sessionKey.data(), sessionKey.size());
    Bytes plain(cipher.size());
    uint64_t plainLen = plain.size();
    ASSERT_EQ(CommUtil_sm2_decrypt(sm2Private, 32, cipher.data(), cipher.size(), plain.data(), &plainLen),
              COMMUTIL_RET_OK);

    // coreSig signs the digest directly, while fullSig below is signed by OpenSSL over the digest
    // as a message with the identifier hashed in; each verifier checks its own form.
    const Bytes coreSig = sm2.signDigest(digest);
    ASSERT_EQ(CommUtil_sm2_verify_signature_core(sm2Public.data(), 64, digest, 32, coreSig.data(), 64),
              COMMUTIL_RET_OK);
    EVP_PKEY *sm2Key = EcKey("SM2", "SM2", sm2Private);
    ASSERT_NE(sm2Key, nullptr);
    const Bytes fullSig = Sm2SignMessage(sm2Key, Bytes(digest, digest + 32));
    EVP_PKEY_free(sm2Key);
    // With no identifier passed, verification must accept the signature made with the default
    // identifier.
    ASSERT_EQ(CommUtil_sm2_verify_signature(sm2Public.data(), 64, nullptr, 0, digest, 32, fullSig.data(), 64),
              COMMUTIL_RET_OK);

    const uint8_t ecPrivate[32] = {0x1d, 0x42, 0x77, 0x03, 0x9a, 0x5e, 0x11, 0xc8, 0x64, 0x2f, 0xe0,
                                   0x33, 0x81, 0x7b, 0x29, 0x90, 0x45, 0x0c, 0xd6, 0x6a, 0x18, 0xf3,
                                   0x5b, 0x27, 0x9c, 0x04, 0xbe, 0x71, 0x3a, 0x8d, 0x56, 0x02};
    EVP_PKEY *k1 = EcKey("EC", "secp256k1", ecPrivate);
    ASSERT_NE(k1, nullptr);
    const Bytes k1Public = PublicXY(k1);
    // A secp256k1 signature on the same digest, checked with the host's verifier before it becomes
    // a seed.
    const Bytes k1Sig = SignDigest(k1, digest);
    EVP_PKEY_free(k1);
    ASSERT_EQ(CommUtil_ec_verify_signature_ex(COMMUTIL_EC_SECP256K1, k1Public.data(), 64, digest, 32, k1Sig.data(), 64),
              COMMUTIL_RET_OK);
    // SEC1 compressed form: 02 for even y and 03 for odd, from the last byte of y, then x.
    const Bytes compressed =
        Cat({{static_cast<uint8_t>(0x02 | (k1Public[63] & 1))}, Bytes(k1Public.begin(), k1Public.begin() + 32)});

    // The first byte selects the operation of the target; the recover seeds differ only in the
    // recovery id byte, 0 or 1, after it.
    std::vector<Seed> seeds = {
        {"sim-sm2-ciphertext", Cat({{0x00}, cipher})},
        {"sim-sm2-signature-with-id", Cat({{0x01}, fullSig})},
        {"sim-sm2-signature-core", Cat({{0x02}, coreSig})},
        {"sim-sm2-public-and-signature", Cat({{0x03}, sm2Public, coreSig})},
        {"sim-secp256k1-compressed-point", Cat({{0x04}, compressed})},
        {"sim-secp256k1-point", Cat({{0x05}, k1Public})},
        {"sim-secp256k1-two-points", Cat({{0x06}, k1Public, k1Public})},
        {"sim-secp256k1-recover-0", Cat({{0x07}, {0x00}, k1Sig})},
        {"sim-secp256k1-recover-1", Cat({{0x07}, {0x01}, k1Sig})},
        {"sim-secp256k1-public-and-signature", Cat({{0x08}, k1Public, k1Sig})},
        {"sim-secp256k1-point-to-compress", Cat({{0x09}, k1Public})},
    };
    // All these seeds go to the one target named after SM2 decryption.
    Emit("fuzz_sm2_decrypt", seeds);
}

/* ---- Module frames and the framers of every family ---------------------------------------------------- */

const uint8_t kFuzzKey16[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

modsim::ChannelKey Channel(const uint8_t *key)
{
    modsim::ChannelKey channel;
    memcpy(channel.key.data(), key, 16);
    // The same 16 bytes fill the IV.
    memcpy(channel.iv.data(), key, 16); /* the fuzz targets take the key as the IV */
    return channel;
}

/* A simulated module with two enrolled slots, a verification that matches, an image and a press. */
struct ModuleAnswers {
    modsim::ModuleModel model;
    // Enrolls slots 3 and 9 and sets an image of 300 bytes.
    ModuleAnswers()
    {
        model.setEnrolled(3);
        model.setEnrolled(9);
        model.setImage(0, Pattern(300, 0x10));
    }
    /* The answer frame to one command payload. */
    Bytes Frame(const Bytes &command)
    {
        // A command must draw exactly one answer frame; otherwise an empty frame comes back.
        std::vector<Bytes> answers = model.handleFrame(modsim::buildFrame(command));
        EXPECT_EQ(answers.size(), 1u);
        return answers.empty() ? Bytes() : answers[0];
    }
    // The payload of that answer, parsed without a channel key.
    Bytes Payload(const Bytes &command) { return modsim::parseFrame(Frame(command)).payload; }
};

/* A plain answer frame (the occupancy bitmap) and an encrypted one (the system parameters) under a
   channel key that is also the IV, with the host's cipher record of that key. */
struct ChannelAnswers {
    Bytes plain;
    Bytes encrypted;
    CmdCryptParam crypt;
    explicit ChannelAnswers(const uint8_t *key)
    {
        ModuleAnswers m;
        const modsim::ChannelKey channel = Channel(key);
        plain = m.Frame({0x1F, 0x00});
        // encrypted is the system-parameter payload framed again under the channel key.
        encrypted = modsim::buildFrame(m.Payload({0xA1}), &channel);
        // The key is given as both key and IV, matching Channel, so the host record decodes what
        // the channel encrypted.
        crypt.setSymmKey(CMD_CRYPT_ALG_SM4, CMD_CRYPT_MODE_DEFAULT, key, 16, key, 16);
    }
};

template <class Framer, class Set>
uint32_t Unwrap(CmdCryptParam *crypt, ProtocalParam *param, const Bytes &answer)
{
    // A new framer and response per call, so no state carries between answers; only the return
    // code comes back.
    Framer framer;
    Set response;
    response.resetInData();
    return framer.unwrapCmd(crypt, param, answer.data(), answer.size(), &response);
}

TEST(FuzzSeeds, ModuleAnswerPayloads)
{
    ModuleAnswers m;
    std::vector<Seed> seeds;
    // Each seed is a selector byte and a second byte, then an answer payload.
    seeds.push_back({"sim-index-table", Cat({{0x00, 8}, m.Payload({0x1F, 0x00})})});
    // The answer to command 32 must start with 00 before later answers are recorded.
    ASSERT_EQ(m.Payload({0x32, 0x00, 0x00, 0x00, 0x64})[0], 0x00);
    // The next F1 answer reports a finished verification with the values 9 and 87.
    m.model.queueVerifySteps({modsim::VerifyStep{modsim::code::VerifyDone, 9, 87}});
    seeds.push_back({"sim-verify-match", Cat({{0x01, 2}, m.Payload({0xF1})})});
    seeds.push_back({"sim-sensor-image", Cat({{0x02, 255}, m.Payload({0x43})})});
    seeds.push_back({"sim-sm2-self-test", Cat({{0x03, 64}, m.Payload({0xFE, 0x00})})});
    seeds.push_back({"sim-system-parameters", Cat({{0x04, 0}, m.Payload({0xA1})})});
    ASSERT_EQ(m.Payload({0x31, 0x00, 0x05, 0x02, 0x00, 0x00})[0], 0x00);
    // The next F1 answer after command 31 is one good press.
    m.model.queueGoodPresses(1);
    seeds.push_back({"sim-enroll-press", Cat({{0x05, 0}, m.Payload({0xF1})})});
    // Two selector bytes come first, so more than two bytes means a non-empty payload.
    for (const Seed &seed : seeds)
        EXPECT_GT(seed.bytes.size(), 2u) << seed.name;
    Emit("fuzz_module_answers", seeds);
}

TEST(FuzzSeeds, UsbKeyAndSerialFramerAnswers)
{
    ChannelAnswers c(kFuzzKey16);
    const Bytes &plain = c.plain, &encrypted = c.encrypted;
    const Bytes apdu = protosim::apduAnswer(Pattern(24, 0x61), 0x9000);
    // The plain frame must unwrap through both the USB key and serial framers, the encrypted one
    // only with the channel's cipher record, and the APDU answer into an extended APDU set.
    EXPECT_EQ((Unwrap<CmdProtocal_USBKey, CmdSet_SModule>(nullptr, nullptr, plain)), COSAPI_RET_OK);
    EXPECT_EQ((Unwrap<CmdProtocal_SerialFPModule, CmdSet_SModule>(nullptr, nullptr, plain)), COSAPI_RET_OK);
    EXPECT_EQ((Unwrap<CmdProtocal_USBKey, CmdSet_SModule>(&c.crypt, nullptr, encrypted)), COSAPI_RET_OK);
    EXPECT_EQ((Unwrap<CmdProtocal_USBKey, CmdSet_UKeyEx>(nullptr, nullptr, apdu)), COSAPI_RET_OK);
    // The selector bytes pick the framer and set kind of the target; encrypted frames rely on the
    // record made from kFuzzKey16.
    std::vector<Seed> seeds = {
        {"sim-module-frame-usb", Cat({{0x10}, plain})},           {"sim-module-frame-serial", Cat({{0x50}, plain})},
        {"sim-module-frame-encrypted", Cat({{0x90}, encrypted})}, {"sim-module-frame-bin", Cat({{0x11}, plain})},
        {"sim-byte-stream", Cat({{0x12}, Pattern(40, 0x21)})},    {"sim-apdu-answer-short", Cat({{0x13}, apdu})},
        {"sim-apdu-answer-extended", Cat({{0x14}, apdu})},
    };
    Emit("fuzz_protocol_unwrap", seeds);
}

/* The device output of the USB key sender's reads: each report with its length byte in front. */
Bytes ReportReads(const Bytes &message, bool trailing)
{
    Bytes out;
    // The message is cut into reports; each goes out behind a byte holding its size, the form
    // SenderSeedDevice reads back.
    std::vector<modsim::Report> reports = modsim::splitIntoReports(message, 0x80);
    if (trailing) {
        // A trailing report of zeros with the tag in front, for the senders run with a trailing
        // read.
        modsim::Report last{};
        memcpy(last.data(), "TQRN", 4);
        reports.push_back(last);
    }
    for (const modsim::Report &r : reports) {
        out.push_back(static_cast<uint8_t>(r.size()));
        out.insert(out.end(), r.begin(), r.end());
    }
    return out;
}

/* The device of the senders' target: it hands out the device output of a seed the way the target's
   transport does, and takes every write without looking at it. Reports: each read takes a length byte
   (modulo 65) and that many bytes, tagged "TQRN" when four or more; serial line: each read takes exactly
   the bytes it asks for, or times out. */
class SenderSeedDevice : public sim::FuncListDevice {
public:
    SenderSeedDevice(Bytes output, bool reports, bool tagged)
        : sim::FuncListDevice({"simseed-sender0"}), out_(std::move(output)), reports_(reports), tagged_(tagged)
    {}
    // Writes are accepted and dropped; only receive-only reads take bytes from the seed's output.
    int32_t transfer(const _deviceContext *ctx, const uint8_t *, uint64_t, uint64_t capacity, Bytes &answer) override
    {
        if (ctx == nullptr || ctx->direction != DEVCTX_RECEIVE_ONLY)
            return DEVIO_RET_OK;
        // Once the output is used up, every read times out.
        if (pos_ == out_.size())
            return DEVIO_RET_DEV_TIMEOUT;
        size_t n;
        if (reports_) {
            // The length byte is taken modulo 65, so 200 gives 5 and 65 gives 0, and it is cut to
            // the bytes left.
            n = out_[pos_++] % 65;
            n = std::min(n, out_.size() - pos_);
        } else {
            // On the serial line the read must be served in full; a shortfall is a time-out, not a
            // short read.
            n = capacity;
            if (n > out_.size() - pos_)
                return DEVIO_RET_DEV_TIMEOUT;
        }
        // A report larger than the capacity is refused after its length byte has already been
        // consumed.
        if (n > capacity)
            return DEVIO_RET_BUFFER_TOO_SMALL;
        answer.assign(out_.begin() + pos_, out_.begin() + pos_ + n);
        // With tagging on, the first four bytes of any report of four or more bytes are
        // overwritten with the tag.
        if (reports_ && tagged_ && n >= 4)
            memcpy(answer.data(), "TQRN", 4);
        pos_ += n;
        return DEVIO_RET_OK;
    }
    bool allRead() const { return pos_ == out_.size(); }

private:
    Bytes out_;
    size_t pos_ = 0;
    bool reports_, tagged_;
};

/* One command of the USB key sender answered by the seed's reports, as the target sends it. */
template <class Set>
uint32_t UsbKeyExchange(void *handle, bool trailingRead, Set &response)
{
    BaseAPIEx_USBKey usb;
    ProtocalParam_USBKey param;
    // Set from bit 5 of the seed's mode.
    param.trailingRead = trailingRead ? 1 : 0;
    CmdSet_BinStream request;
    const uint8_t byte = 0xA1;
    // A one-byte stream A1; the kind of the response set decides how the answer is read.
    request.compose(&byte, 1);
    response.resetInData();
    return usb.sendCommand(handle, nullptr, nullptr, nullptr, &param, &request, &response);
}

/* A module answer as a module response set holds it: the confirmation code, then the rest of the payload. */
void ExpectModuleAnswer(const CmdSet_SModule &response, const Bytes &frame)
{
    // The confirmation code is the first payload byte; the response data holds the rest.
    const Bytes payload = modsim::parseFrame(frame).payload;
    ASSERT_FALSE(payload.empty());
    EXPECT_EQ(response.status, payload[0]);
    EXPECT_EQ(Bytes(response.inData, response.inData + response.inLen), Bytes(payload.begin() + 1, payload.end()));
}

TEST(FuzzSeeds, SenderReceivingSides)
{
    ModuleAnswers m;
    const Bytes bitmap = m.Frame({0x1F, 0x00});
    const Bytes image = m.Frame({0x43});
    const Bytes apdu = protosim::apduAnswer(Pattern(70, 3), 0x9000);
    std::vector<Seed> seeds = {
        {"sim-usb-reports-module-answer", Cat({{0x00}, ReportReads(bitmap, false)})},
        {"sim-usb-reports-with-trailing-report", Cat({{0x20}, ReportReads(bitmap, true)})},
        {"sim-usb-reports-long-answer", Cat({{0x02}, ReportReads(image, false)})},
        {"sim-usb-reports-apdu-answer", Cat({{0x01}, ReportReads(apdu, false)})},
        {"sim-serial-module-answer", Cat({{0x81}, bitmap})},
    };
    /* Each seed read by the sender the target picks with its first byte: the whole answer is taken, and
       it is the message the simulated device sent. */
    for (const Seed &seed : seeds) {
        SCOPED_TRACE(seed.name);
        // Bit 7 selects the serial sender and plain reads, bit 4 clear tags reports, bit 5 asks
        // for the trailing read and bits 0 to 1 pick the response kind; 0x20 is tagged reports, a
        // trailing read and a module answer, 0x81 the serial line.
        const uint8_t mode = seed.bytes[0];
        SenderSeedDevice device(Bytes(seed.bytes.begin() + 1, seed.bytes.end()), !(mode & 0x80), !(mode & 0x10));
        sim::FuncListRegistration registration(device);
        ASSERT_TRUE(registration.ok());
        const _DEV_ENUM_ELEMENT element = registration.element();
        void *handle = nullptr;
        ASSERT_EQ(DeviceIo_Connect_Ex(&element, nullptr, &handle), DEVIO_RET_OK);
        const bool trailing = (mode & 0x20) != 0;
        if (mode & 0x80) {
            BaseAPIEx_SerialFPModule serial;
            CmdSet_SModule response;
            response.resetInData();
            EXPECT_EQ(serial.sendInput(handle, nullptr, nullptr, nullptr, nullptr, &response), COSAPI_RET_OK);
            // The serial sender's read half alone must take the whole frame.
            ExpectModuleAnswer(response, bitmap);
        } else if ((mode & 0x03) == 1) {
            CmdSet_UKeyEx response;
            EXPECT_EQ(UsbKeyExchange(handle, trailing, response), COSAPI_RET_OK);
            EXPECT_EQ(response.sw, 0x9000);
            EXPECT_EQ(Bytes(response.inData, response.inData + response.inLen), Pattern(70, 3));
        } else if ((mode & 0x03) == 2) {
            CmdSet_SModuleBin response;
            EXPECT_EQ(UsbKeyExchange(handle, trailing, response), COSAPI_RET_OK);
            // A binary module set gets the whole frame without its last two bytes.
            EXPECT_EQ(Bytes(response.inData, response.inData + response.inLen), Bytes(image.begin(), image.end() - 2));
        } else {
            ASSERT_EQ(mode & 0x03, 0);
            CmdSet_SModule response;
            EXPECT_EQ(UsbKeyExchange(handle, trailing, response), COSAPI_RET_OK);
            ExpectModuleAnswer(response, bitmap);
        }
        // Every byte of the seed must be read, the trailing report included.
        EXPECT_TRUE(device.allRead());
        DeviceIo_DisConnect_Ex(handle, nullptr);
    }
    Emit("fuzz_protocol_senders", seeds);
}

TEST(FuzzSeeds, WbfEnvelopeAnswers)
{
    ChannelAnswers c(kFuzzKey16);
    const Bytes &frame = c.plain, &encrypted = c.encrypted;
    const Bytes apdu = protosim::apduAnswer(Pattern(12, 0x70), 0x9000);
    ProtocalParam_WBFKey param;
    // Each enveloped kind must unwrap: the APDU, the module frame, and the encrypted frame with
    // the channel record.
    EXPECT_EQ((Unwrap<CmdProtocal_WBFKey, CmdSet_UKeyEx>(nullptr, &param, protosim::wbfWrap(apdu))), COSAPI_RET_OK);
    EXPECT_EQ((Unwrap<CmdProtocal_WBFKey, CmdSet_SModule>(nullptr, &param, protosim::wbfWrap(frame))), COSAPI_RET_OK);
    EXPECT_EQ((Unwrap<CmdProtocal_WBFKey, CmdSet_SModule>(&c.crypt, &param, protosim::wbfWrap(encrypted))),
              COSAPI_RET_OK);
    // Selector 0x02 carries a bare frame with no envelope.
    std::vector<Seed> seeds = {
        {"sim-envelope-apdu-answer", Cat({{0x00}, protosim::wbfWrap(apdu)})},
        {"sim-envelope-stream", Cat({{0x01}, protosim::wbfWrap(Pattern(33, 0x05))})},
        {"sim-bare-module-frame", Cat({{0x02}, frame})},
        {"sim-envelope-module-frame", Cat({{0x03}, protosim::wbfWrap(frame)})},
        {"sim-envelope-encrypted-module-frame", Cat({{0x13}, protosim::wbfWrap(encrypted)})},
    };
    Emit("fuzz_framers_wbf", seeds);
}

TEST(FuzzSeeds, MassStorageModuleAnswers)
{
    /* The read block of the mass-storage module delivers the answer frame padded to the read's length. */
    const uint8_t key[16] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE,
                             0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    modsim::ModuleConfig config;
    config.link = modsim::ModuleLink::MassStorage;
    modsim::ModuleModel model(config);
    model.setEnrolled(5);
    modsim::BHolmBlockPipe pipe(model);
    // Each command is written through the write block, then its answer is read back through a
    // 128-byte read block.
    auto answerTo = [&](const Bytes &command) {
        Bytes none, answer;
        const Bytes write =
            protosim::buildScsiEnvelope(protosim::bholmBlock(protosim::BHolmBlock::Write), modsim::buildFrame(command));
        // The write's result and output are not used.
        pipe.exchange(write.data(), write.size(), 0, none);
        const Bytes read = protosim::buildScsiEnvelope(protosim::bholmBlock(protosim::BHolmBlock::Read));
        EXPECT_TRUE(pipe.exchange(read.data(), read.size(), 128, answer));
        return answer;
    };
    const Bytes bitmap = answerTo({0x1F, 0x00});
    const Bytes sysParam = answerTo({0xA1});
    ChannelAnswers c(key);
    Bytes encrypted = c.encrypted;
    // Padded with zeros to the 128 bytes a read delivers.
    encrypted.resize(128, 0);
    ProtocalParam_BHolmModule param;
    // The read block of the bitmap answer unwraps in plain, the padded encrypted frame with the
    // channel record.
    EXPECT_EQ((Unwrap<CmdProtocal_BHolmModule, CmdSet_SModule>(nullptr, &param, bitmap)), COSAPI_RET_OK);
    EXPECT_EQ((Unwrap<CmdProtocal_BHolmModule, CmdSet_SModule>(&c.crypt, &param, encrypted)), COSAPI_RET_OK);
    const Bytes &bare = c.plain;
    std::vector<Seed> seeds = {
        {"sim-read-block-index-table", Cat({{0x00}, bitmap})},
        {"sim-read-block-system-parameters", Cat({{0x00}, sysParam})},
        {"sim-read-block-encrypted", Cat({{0x10}, encrypted})},
        {"sim-caller-built-frame", Cat({{0x01}, bare})},
    };
    Emit("fuzz_framers_bholm", seeds);
}

/* One framer of the disks on an answer, with the read buffer command block in the given mode. */
template <class Framer, class Param>
uint32_t UnwrapDiskWith(bool raw, CmdCryptParam *crypt, const Bytes &answer, CmdSet_Meriva &response)
{
    // A 16-byte read buffer block whose first bytes are 3C 01 05 and the rest zero.
    static const uint8_t cdb[16] = {0x3C, 0x01, 0x05};
    Framer framer;
    Param param;
    param.cdb = cdb;
    param.cdbLen = 16;
    param.rawMode = raw ? 1 : 0;
    return framer.unwrapCmd(crypt, &param, answer.data(), answer.size(), &response);
}

/* A disk answer read the way the disk framers' target reads it: bit 0 of the mode picks the Sage framer
   (else the secure disk's), bit 1 raw mode, bit 4 the target's AES-256 key; unless bit 7 is set, a plain
   framed answer gets the CRC its own length field asks for. */
uint32_t UnwrapDiskSeed(uint8_t mode, const Bytes &input, const uint8_t key[32], CmdSet_Meriva &response)
{
    CmdCryptParam crypt;
    // The cipher record is built each time but passed only when bit 4 is set.
    crypt.setSymmKey(CMD_CRYPT_ALG_AES256, CMD_CRYPT_MODE_DEFAULT, key, 32, nullptr, 0);
    Bytes answer = input;
    // With answer[6..7] = 00 18, m is 24, the CRC covers the first 32 bytes and goes big-endian
    // into bytes 32 and 33; answers too short for that are left as they are.
    if (!(mode & 0x80) && answer.size() >= 10) {
        const size_t m = (size_t(answer[6]) << 8) | answer[7];
        if (m + 10 <= answer.size()) {
            const uint16_t crc = crc16_calc(answer.data(), 8 + m);
            answer[8 + m] = uint8_t(crc >> 8);
            answer[9 + m] = uint8_t(crc);
        }
    }
    // Bit 5 keeps the response as the caller passed it instead of resetting it; bit 6 sets inLen
    // to the mode's low nibble.
    if (!(mode & 0x20))
        response.resetInData();
    if (mode & 0x40)
        response.inLen = mode & 0x0F;
    CmdCryptParam *c = (mode & 0x10) ? &crypt : nullptr;
    const bool raw = (mode & 0x02) != 0;
    return (mode & 0x01) ? UnwrapDiskWith<CmdProtocal_Sage, ProtocalParam_Sage>(raw, c, answer, response)
                         : UnwrapDiskWith<CmdProtocal_SafeDisk, ProtocalParam_SafeDisk>(raw, c, answer, response);
}

TEST(FuzzSeeds, DiskAnswers)
{
    // The target's AES-256 key: four letters and 28 zero bytes.
    const uint8_t key[32] = {'f', 'u', 'z', 'z'};
    const uint8_t sageHead[3] = {0x00, 0x00, 0x00};
    const uint8_t safeHead[3] = {0x00, 0xD0, 0x00};
    const disksim::DiskAnswer answer{0x00, Pattern(24, 0x31)};
    Bytes sage = disksim::DiskModel::answerFrame(sageHead, 0x05, answer);
    // A Sage answer fills one 512-byte block; the secure disk frame is rounded up to a multiple of
    // 16.
    sage.resize(512, 0);
    Bytes safe = disksim::DiskModel::answerFrame(safeHead, 0x01, answer);
    safe.resize((safe.size() + 15) / 16 * 16, 0);
    // The model encrypts under the same key the seeds are read with.
    disksim::DiskModel keyed(disksim::Flavour::Sage, key);
    const Bytes raw = Pattern(64, 0x44);
    std::vector<Seed> seeds = {
        {"sim-sage-block", Cat({{0x01}, sage})},
        {"sim-sage-block-encrypted", Cat({{0x11}, keyed.encrypt(sage)})},
        {"sim-safe-disk-frame", Cat({{0x00}, safe})},
        {"sim-safe-disk-frame-encrypted", Cat({{0x10}, keyed.encrypt(safe)})},
        {"sim-sage-raw-answer", Cat({{0x03}, raw})},
    };
    /* Each is the answer the disk gave: the frames' status and data, the raw block whole. */
    for (const Seed &seed : seeds) {
        SCOPED_TRACE(seed.name);
        const uint8_t mode = seed.bytes[0];
        CmdSet_Meriva response;
        ASSERT_EQ(UnwrapDiskSeed(mode, Bytes(seed.bytes.begin() + 1, seed.bytes.end()), key, response), COSAPI_RET_OK);
        const Bytes got(response.inData, response.inData + response.inLen);
        // In raw mode the response holds the whole block; otherwise the frame's status and data.
        if (mode & 0x02) {
            EXPECT_EQ(got, raw);
        } else {
            EXPECT_EQ(response.status, answer.status);
            EXPECT_EQ(got, answer.data);
        }
    }
    Emit("fuzz_framers_disk", seeds);
}

TEST(FuzzSeeds, PassThroughAnswers)
{
    ModuleAnswers m;
    const Bytes apdu = protosim::apduAnswer(Pattern(10, 0x50), 0x9000);
    ProtocalParam_CCIDKey param;
    // The same APDU answer must unwrap both as a CCID key answer and as a CCore extended answer.
    EXPECT_EQ((Unwrap<CmdProtocal_CCIDKey, CmdSet_UKey>(nullptr, &param, apdu)), COSAPI_RET_OK);
    EXPECT_EQ((Unwrap<CmdProtocal_CCore, CmdSet_UKeyEx>(nullptr, nullptr, apdu)), COSAPI_RET_OK);
    // The stream, bluetooth and RUV seeds are checked by no framer here.
    std::vector<Seed> seeds = {
        {"sim-ccid-key-apdu-answer", Cat({{0x00}, apdu})},
        {"sim-ccid-key-extended-answer", Cat({{0x01}, apdu})},
        {"sim-ccore-extended-answer", Cat({{0x09}, apdu})},
        {"sim-ccore-stream", Cat({{0x0A}, Pattern(48, 0x12)})},
        {"sim-bluetooth-stream", Cat({{0x12}, Pattern(20, 0x77)})},
        {"sim-bluetooth-module-frame", Cat({{0x13}, m.Frame({0x1F, 0x00})})},
        {"sim-ruv-answer", Cat({{0x1C}, Pattern(36, 0x08)})},
    };
    Emit("fuzz_framers_passthrough", seeds);
}

TEST(FuzzSeeds, SerialLoaderLines)
{
    const Bytes text = protosim::textAnswer(Pattern(8, 0x3C), 0x9000);
    const Bytes lower = protosim::textAnswer(Pattern(5, 0xA0), 0x6A82, false);
    // The same text line must unwrap for both set kinds.
    EXPECT_EQ((Unwrap<CmdProtocal_SerialQWD, CmdSet_QWDTextCmd>(nullptr, nullptr, text)), COSAPI_RET_OK);
    EXPECT_EQ((Unwrap<CmdProtocal_SerialQWD, CmdSet_QWDBinCmd>(nullptr, nullptr, text)), COSAPI_RET_OK);
    std::vector<Seed> seeds = {
        {"sim-text-answer", Cat({{0x00}, text})},
        {"sim-binary-answer", Cat({{0x01}, text})},
        {"sim-lower-case-status", Cat({{0x01}, lower})},
    };
    Emit("fuzz_framers_qwd", seeds);
}

/* ---- Fingerprint keys: the answers a simulated key gives to each operation ------------------------ */

/*
 * Runs one key operation against the simulated key and returns the answer messages in the order the
 * key sent them, in the input form of the keys' target (a 2-byte length and the message each). The
 * key answers by INS from the queues given; the answers are found again from the commands it saw.
 */
class KeyRecorder {
public:
    using Queues = std::map<uint8_t, std::deque<keysim::Answer>>;

    template <class Run>
    Bytes Record(bool wbf, const Queues &queues, Run run)
    {
        // Every queued answer is put on the script under its INS.
        keysim::KeyScript script;
        for (const auto &q : queues)
            for (const keysim::Answer &a : q.second)
                script.on(q.first, a);
        // The device outlives registration, which is declared after it and so destroyed first.
        std::unique_ptr<sim::FuncListDevice> device;
        if (wbf)
            device.reset(new keysim::WbfKeyDevice(script));
        else
            device.reset(new keysim::HidKeyDevice(script));
        sim::FuncListRegistration registration(*device);
        EXPECT_TRUE(registration.ok());
        _DEV_ENUM_ELEMENT element = registration.element();
        void *handle = nullptr;
        EXPECT_EQ(DeviceIo_Connect_Ex(&element, nullptr, &handle), DEVIO_RET_OK);
        // run performs the key operation; its own results are not checked.
        run(handle);
        DeviceIo_DisConnect_Ex(handle, nullptr);

        // The answers are found again by replaying a copy of the queues against the commands the
        // key saw: a valid command takes the next answer for its INS, an invalid one the next
        // under 0xFF, and an empty queue gives a status 9000 answer.
        Queues left = queues;
        Bytes messages;
        for (const keysim::Command &c : script.commands()) {
            keysim::Answer a = keysim::status(0x9000);
            auto q = left.find(c.valid ? c.apdu.ins : 0xFF);
            if (q != left.end() && !q->second.empty()) {
                a = q->second.front();
                q->second.pop_front();
            }
            const Bytes m = keysim::answerBytes(a);
            // Length big-endian in two bytes, then the message.
            messages.push_back(static_cast<uint8_t>(m.size() >> 8));
            messages.push_back(static_cast<uint8_t>(m.size()));
            messages.insert(messages.end(), m.begin(), m.end());
        }
        return messages;
    }
};

Bytes Ids(int n, uint8_t first)
{
    // n identifiers of 32 bytes each, every byte of one equal to first + i; Ids(2, 0x07) gives 32
    // bytes of 07 then 32 of 08.
    Bytes out;
    for (int i = 0; i < n; ++i) {
        Bytes id(32, static_cast<uint8_t>(first + i));
        out.insert(out.end(), id.begin(), id.end());
    }
    return out;
}

TEST(FuzzSeeds, FingerprintKeyAnswers)
{
    const uint8_t STATE = 0x75, LIST = 0x76, IMAGE = 0x79, EXPORT = 0x7F, SERIAL = 0x39, VERSION = 0x3A;
    const uint8_t USER_ID = 0x7B, MATCHES = 0x81, INFO = 0x51;
    using keysim::answer;
    KeyRecorder recorder;
    std::vector<Seed> seeds;
    /* Selector: bit 7 the WBF key, bits 3-6 the array capacity, bits 0-2 the operation. */
    auto add = [&](const char *name, bool wbf, uint8_t op, uint8_t cap, const KeyRecorder::Queues &queues, auto run) {
        // The image case, op 3 with capacity 15 on the module key, gives 15 << 3 | 3 = 0x7B; the
        // WBF list case gives 0x80 | 4 << 3 = 0xA0.
        Bytes messages = recorder.Record(wbf, queues, run);
        EXPECT_FALSE(messages.empty()) << name;
        seeds.push_back({name, Cat({{static_cast<uint8_t>((wbf ? 0x80 : 0) | cap << 3 | op)}, messages})});
    };

    add("sim-module-key-list", false, 0, 4, {{LIST, {answer(Ids(3, 0xA1))}}}, [](void *h) {
        BaseAPIEx_USBKey sender;
        FPAPI_ModuleKey fp(&sender);
        _COSAPI_FPRecord *list = nullptr;
        COSAPI_NewFPRecord(4, &list);
        uint64_t n = 4;
        // n goes in as the number of records.
        fp.getFPList(h, nullptr, list, &n);
        COSAPI_DeleteFPRecord(list, 4);
    });
    add("sim-module-key-enroll", false, 1, 0,
        {{STATE, {answer({0xE0}), answer({0xE1})}}, {LIST, {answer(Ids(1, 0x42))}}}, [](void *h) {
            BaseAPIEx_USBKey sender;
            FPAPI_ModuleKey fp(&sender);
            _COSAPI_FPRecord newFP;
            COSAPI_InitFPRecord(&newFP);
            fp.enrollFP(h, nullptr, nullptr);
            fp.getEnrollFPState(h, nullptr, nullptr, &newFP);
            fp.getEnrollFPState(h, nullptr, nullptr, &newFP);
            COSAPI_FreeFPRecord(&newFP);
        });
    // The second state answer carries two identifiers and 31 zero bytes.
    add("sim-module-key-verify", false, 2, 2, {{STATE, {answer({0xE1}), answer(Cat({Ids(2, 0x07), Bytes(31, 0)}))}}},
        [](void *h) {
            BaseAPIEx_USBKey sender;
            FPAPI_ModuleKey fp(&sender);
            _COSAPI_VerifyFPResult *results = nullptr;
            COSAPI_NewVerifyFPResult(2, &results);
            uint64_t n = 2;
            fp.getVerifyFPState(h, nullptr, nullptr, results, &n);
            COSAPI_DeleteVerifyFPResult(results, 2);
        });
    add("sim-module-key-image", false, 3, 15,
        {{IMAGE, {answer({3, 0xFF}), answer(Pattern(40, 1)), answer(Pattern(40, 2)), answer(Pattern(40, 3))}}},
        [](void *h) {
            BaseAPIEx_USBKey sender;
            FPAPI_ModuleKey fp(&sender);
            std::vector<uint8_t> out(15 * 8 + 1);
            uint64_t len = out.size();
            fp.getSensorImage(h, nullptr, 1, out.data(), &len);
        });
    add("sim-module-key-template", false, 4, 15, {{EXPORT, {answer(Pattern(12, 0x66))}}}, [](void *h) {
        BaseAPIEx_USBKey sender;
        FPAPI_ModuleKey fp(&sender);
        std::vector<uint8_t> out(16);
        uint64_t len = out.size();
        fp.getEnrollFPData(h, nullptr, out.data(), &len);
    });
    add("sim-module-key-device-info", false, 5, 0,
        {{VERSION, {answer({1, 2, 3, 4, 5})}}, {SERIAL, {answer(Pattern(16, 0x30))}}}, [](void *h) {
            BaseAPIEx_USBKey sender;
            DevAPI_ModuleKey dev(&sender);
            _COSAPI_DevInfo info{};
            dev.getDeviceInfo(h, nullptr, DEVINFO_SERIAL_NUMBER | DEVINFO_COS_VERSION, nullptr, &info);
        });

    add("sim-wbf-key-list", true, 0, 4, {{LIST, {answer({2, 3, 7})}}, {USER_ID, {answer(Ids(1, 0x44))}}}, [](void *h) {
        BaseAPIEx_WBFKey sender;
        FPAPI_WBFKey fp(&sender);
        _COSAPI_FPRecord *list = nullptr;
        COSAPI_NewFPRecord(4, &list);
        // Records 0 and 2 get buffers of 32 and 5 bytes; records 1 and 3 are left without one.
        for (uint64_t i = 0; i < 4; i += 2)
            COSAPI_InitFPRecord_Buffer(&list[i], i % 4 == 0 ? 32 : 5);
        uint64_t n = 4;
        fp.getFPList(h, nullptr, list, &n);
        COSAPI_DeleteFPRecord(list, 4);
    });
    add("sim-wbf-key-verify", true, 2, 2,
        {{STATE, {answer({0xE1})}}, {MATCHES, {answer({5, 6})}}, {USER_ID, {answer(Ids(1, 0x66))}}}, [](void *h) {
            BaseAPIEx_WBFKey sender;
            FPAPI_WBFKey fp(&sender);
            _COSAPI_VerifyFPResult *results = nullptr;
            COSAPI_NewVerifyFPResult(2, &results);
            // Only the first result gets a record buffer, of 2 bytes.
            COSAPI_InitFPRecord_Buffer(&results[0].record, 2);
            uint64_t n = 2;
            fp.getVerifyFPState(h, nullptr, nullptr, results, &n);
            COSAPI_DeleteVerifyFPResult(results, 2);
        });
    add("sim-wbf-key-info", true, 5, 4, {{INFO, {answer(Pattern(20, 0x20))}}}, [](void *h) {
        BaseAPIEx_WBFKey sender;
        DevAPI_WBFKey dev(&sender);
        _COSAPI_DevInfo info{};
        dev.getDeviceInfo(h, nullptr, DEVINFO_SERIAL_NUMBER | DEVINFO_COS_VERSION, nullptr, &info);
    });
    Emit("fuzz_keys_answers", seeds);
}

/* ---- Every fuzz target has committed seeds -------------------------------------------------------- */

std::vector<std::string> Entries(const std::string &dir)
{
    std::vector<std::string> names;
    // Names starting with a dot, . and .. among them, are skipped; a directory that cannot be
    // opened gives no names.
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

TEST(FuzzCorpus, EveryTargetHasCommittedSeeds)
{
    const std::string fuzz = std::string(COSAPI_SOURCE_DIR) + "/fuzz";
    size_t targets = 0;
    for (const std::string &file : Entries(fuzz)) {
        // Keeps names of the form fuzz_*.cpp; 9 characters is fuzz_ plus .cpp, so
        // fuzz_scsi_sysfs.cpp names target fuzz_scsi_sysfs, whose corpus directory must hold a
        // file.
        if (file.compare(0, 5, "fuzz_") != 0 || file.size() < 9 || file.compare(file.size() - 4, 4, ".cpp") != 0)
            continue;
        ++targets;
        const std::string target = file.substr(0, file.size() - 4);
        EXPECT_FALSE(Entries(fuzz + "/corpus/" + target).empty())
            << target << " has no seeds in fuzz/corpus/" << target << "/";
    }
    // Without this, a wrong COSAPI_SOURCE_DIR would find no targets and pass.
    EXPECT_GT(targets, 0u);
}

}  // namespace
