/*
 * Channel cipher parameters of one connection: key and IV buffers and the
 * identifiers of the algorithm in use. The buffers are zeroed when the
 * record is made and wiped when it is destroyed, so a framer never works
 * with leftover memory and no key outlives the connection.
 */
#ifndef COSAPI_CMDCRYPTPARAM_H
#define COSAPI_CMDCRYPTPARAM_H

#include <stdint.h>

typedef enum {
    CMD_CRYPT_ALG_AES256 = 2,
    CMD_CRYPT_ALG_SM4 = 3
} _CmdCryptAlgID;

typedef enum {
    CMD_CRYPT_MODE_DEFAULT = 1
} _CmdCryptMode;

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

    uint8_t *key;
    uint64_t keyLen;
    uint8_t *iv;
    uint64_t ivLen;
    _CmdCryptAlgID algId;
    _CmdCryptMode mode;
};

#endif
