/*
 * Owns two zero-filled 128-byte buffers for a symmetric key and IV; setSymmKey fills them in
 * place, and the destructor wipes all 128 bytes of each before freeing them.
 */
#include "CmdCryptParam.h"

#include <string.h>
#include <openssl/crypto.h>

#include "COSAPI.h"

CmdCryptParam::CmdCryptParam()
    : key(new uint8_t[CMD_CRYPT_BUFFER_SIZE]()), keyLen(0), iv(new uint8_t[CMD_CRYPT_BUFFER_SIZE]()), ivLen(0),
      algId((_CmdCryptAlgID)0), mode((_CmdCryptMode)0)
{
}

CmdCryptParam::~CmdCryptParam()
{
    // The whole buffer is wiped, not only keyLen or ivLen bytes, so older key bytes past the
    // current length go too.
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
    if (newKey != nullptr && newKeyLen > 0) {
        if (newKeyLen > CMD_CRYPT_BUFFER_SIZE)
            return COSAPI_RET_DATA_LEN_ERROR;
        // A key shorter than the previous one overwrites only its first newKeyLen bytes; keyLen
        // says how many count.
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
