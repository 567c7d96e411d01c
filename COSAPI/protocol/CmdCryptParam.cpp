/*
 * Holds a connection's channel key and IV and runs the module channel's SM4-CBC with them. The
 * constructor zeroes both 128-byte buffers and setSymmKey fills them. channelSm4Cbc works under
 * the record's lock. ChannelCipher rebuilds its two contexts only when the first 16 key bytes
 * differ from those last scheduled, and each frame resets only the IV on the chosen context. The
 * destructor frees the contexts, then wipes the buffers before releasing them.
 */
#include "protocol/CmdCryptParam.h"

#include <limits.h>
#include <string.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <mutex>

#include "COSAPI.h"
#include "CommUtil.h"
#include "CommUtil_OpenSSL.h"

namespace {
// SM4 key length; only this many bytes of the key buffer are compared, scheduled and kept.
const size_t kChannelKeyLen = 16;
}

/* The two contexts of the channel and the key their schedules were made
 * from. One lock: a record is shared by the API objects of a connection. */
struct CmdCryptParam::ChannelCipher {
    std::mutex lock;
    EVP_CIPHER_CTX *encrypt = nullptr;
    EVP_CIPHER_CTX *decrypt = nullptr;
    uint8_t scheduledKey[kChannelKeyLen] = {};
    // Set only once both contexts are initialised from scheduledKey; prepare reuses them while it
    // holds.
    bool ready = false;

    ~ChannelCipher() { drop(); }

    /* Frees the contexts (which wipes their key schedules). */
    void drop()
    {
        EVP_CIPHER_CTX_free(encrypt);
        EVP_CIPHER_CTX_free(decrypt);
        encrypt = decrypt = nullptr;
        OPENSSL_cleanse(scheduledKey, sizeof scheduledKey);
        ready = false;
    }

    /* Makes both schedules for key; the IV is set per frame. */
    bool prepare(const uint8_t *key)
    {
        // A constant-time compare of the first 16 key bytes. A matching key reuses the schedules,
        // so a key changed in the buffer between frames is caught here.
        if (ready && CRYPTO_memcmp(scheduledKey, key, kChannelKeyLen) == 0)
            return true;
        // Earlier contexts are freed first, so a failure below leaves ready false and nothing half
        // built.
        drop();
        const EVP_CIPHER *sm4 = CommUtil_Inner_GetCipher(COMMUTIL_CIPHER_SM4_CBC);
        encrypt = EVP_CIPHER_CTX_new();
        decrypt = EVP_CIPHER_CTX_new();
        // Padding is switched on in both directions, so encryption always adds one to sixteen
        // bytes and decryption checks and strips them.
        if (sm4 == nullptr || encrypt == nullptr || decrypt == nullptr ||
            EVP_CipherInit_ex(encrypt, sm4, nullptr, key, nullptr, 1) <= 0 ||
            EVP_CipherInit_ex(decrypt, sm4, nullptr, key, nullptr, 0) <= 0 ||
            EVP_CIPHER_CTX_set_padding(encrypt, 1) <= 0 || EVP_CIPHER_CTX_set_padding(decrypt, 1) <= 0) {
            drop();
            return false;
        }
        // Remembered only after every step succeeded, so the next compare is made against a
        // schedule that really exists.
        memcpy(scheduledKey, key, kChannelKeyLen);
        ready = true;
        return true;
    }
};

CmdCryptParam::CmdCryptParam()
    : key(new uint8_t[CMD_CRYPT_BUFFER_SIZE]()), keyLen(0), iv(new uint8_t[CMD_CRYPT_BUFFER_SIZE]()), ivLen(0),
      algId((_CmdCryptAlgID)0), mode((_CmdCryptMode)0), channel_(new ChannelCipher())
{}

CmdCryptParam::~CmdCryptParam()
{
    // The contexts go first, while the key buffer is still valid memory.
    channel_.reset();
    OPENSSL_cleanse(key, CMD_CRYPT_BUFFER_SIZE);
    OPENSSL_cleanse(iv, CMD_CRYPT_BUFFER_SIZE);
    delete[] key;
    delete[] iv;
}

uint32_t CmdCryptParam::setSymmKey(_CmdCryptAlgID newAlgId, _CmdCryptMode newMode, const uint8_t *newKey,
                                   uint64_t newKeyLen, const uint8_t *newIv, uint64_t newIvLen)
{
    algId = newAlgId;
    mode = newMode;
    // Null or empty means keep: a call that passes only an IV leaves the stored key and keyLen as
    // they were.
    if (newKey != nullptr && newKeyLen > 0) {
        if (newKeyLen > CMD_CRYPT_BUFFER_SIZE)
            return COSAPI_RET_DATA_LEN_ERROR;
        memcpy(key, newKey, newKeyLen);
        keyLen = newKeyLen;
    }
    if (newIv != nullptr && newIvLen > 0) {
        if (newIvLen > CMD_CRYPT_BUFFER_SIZE)
            return COSAPI_RET_DATA_LEN_ERROR;
        memcpy(iv, newIv, newIvLen);
        ivLen = newIvLen;
    }
    return COSAPI_RET_OK;
}

uint32_t CmdCryptParam::channelSm4Cbc(int32_t encrypt, const uint8_t *in, uint64_t inLen, uint8_t *out,
                                      uint64_t *outLen)
{
    // The cap keeps inLen plus one padding block within int, the length type the EVP calls take.
    if (in == nullptr || inLen == 0 || inLen > INT_MAX - 16 || out == nullptr || outLen == nullptr)
        return COMMUTIL_RET_ARGUMENTBAD;
    // PKCS#7 encryption grows the data by up to a block: 17 bytes encrypt to 32, yet capacity is
    // checked against 17 + 16 = 33.
    if (*outLen < (encrypt ? inLen + 16 : inLen))
        return COMMUTIL_RET_BUFFER_TOO_SMALL;
    // Held across prepare, the IV reset and the cipher run, since the contexts and their chaining
    // state are shared by the connection's API objects.
    std::lock_guard<std::mutex> hold(channel_->lock);
    if (!channel_->prepare(key))
        return CommUtil_Inner_EndCall(COMMUTIL_RET_CRYPTO_INIT_FAIL);
    EVP_CIPHER_CTX *ctx = encrypt ? channel_->encrypt : channel_->decrypt;
    /* A new IV resets the context's chaining and padding state; the key
     * schedule stays. */
    if (EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, iv, encrypt ? 1 : 0) <= 0)
        return CommUtil_Inner_EndCall(COMMUTIL_RET_CRYPTO_INIT_FAIL);
    int produced = 0;
    if (EVP_CipherUpdate(ctx, out, &produced, in, (int)inLen) <= 0)
        return CommUtil_Inner_EndCall(COMMUTIL_RET_CRYPTO_UPDATE_FAIL);
    // The final step writes the padding block on encryption and checks and strips it on
    // decryption; its bytes follow those of the update.
    int last = 0;
    if (EVP_CipherFinal_ex(ctx, out + produced, &last) <= 0)
        return CommUtil_Inner_EndCall(COMMUTIL_RET_CRYPTO_FINAL_FAIL);
    *outLen = (uint64_t)produced + (uint64_t)last;
    return COMMUTIL_RET_OK;
}
