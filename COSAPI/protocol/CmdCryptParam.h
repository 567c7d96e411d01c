/*
 * Channel cipher parameters of one connection: key and IV buffers and the
 * identifiers of the algorithm in use. The buffers are zeroed when the
 * record is made and wiped when it is destroyed, so a framer never works
 * with leftover memory and no key outlives the connection.
 *
 * The record also keeps the module channel's SM4-CBC encrypt and decrypt
 * contexts: their key schedules are made once for a key and kept, and each
 * frame only sets the IV again. A key written into the buffer (by
 * setSymmKey or directly) is noticed at the next frame, and the contexts,
 * with the schedules in them, are wiped with the record.
 */
#ifndef COSAPI_CMDCRYPTPARAM_H
#define COSAPI_CMDCRYPTPARAM_H

#include <stdint.h>

#include <memory>

typedef enum { CMD_CRYPT_ALG_AES256 = 2, CMD_CRYPT_ALG_SM4 = 3 } _CmdCryptAlgID;

typedef enum { CMD_CRYPT_MODE_DEFAULT = 1 } _CmdCryptMode;

#define CMD_CRYPT_BUFFER_SIZE 128u

class CmdCryptParam {
public:
    CmdCryptParam();
    ~CmdCryptParam();

    CmdCryptParam(const CmdCryptParam &) = delete;
    CmdCryptParam &operator=(const CmdCryptParam &) = delete;

    /* Stores algId and mode, then the key and the IV where they are given
     * (a null or empty one keeps the stored value). A key or IV longer than
     * 128 bytes gives DATA_LEN_ERROR; an earlier step stays done. */
    uint32_t setSymmKey(_CmdCryptAlgID algId, _CmdCryptMode mode, const uint8_t *key, uint64_t keyLen,
                        const uint8_t *iv, uint64_t ivLen);

    /* SM4-CBC with PKCS#7 padding under the first 16 bytes of key and iv,
     * as the module channel runs it; encrypt 1 or 0. *outLen is the output
     * capacity on entry (at least inLen + 16 to encrypt, inLen to decrypt)
     * and the output length on return. Returns COMMUTIL_RET_ codes, as
     * CommUtil_sm4_cbc does. */
    uint32_t channelSm4Cbc(int32_t encrypt, const uint8_t *in, uint64_t inLen, uint8_t *out, uint64_t *outLen);

    uint8_t *key;
    uint64_t keyLen;
    uint8_t *iv;
    uint64_t ivLen;
    _CmdCryptAlgID algId;
    _CmdCryptMode mode;

private:
    struct ChannelCipher;
    std::unique_ptr<ChannelCipher> channel_;
};

#endif
