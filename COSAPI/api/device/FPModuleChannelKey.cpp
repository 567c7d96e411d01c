/* Channel public key of the fingerprint modules and session-key encryption. */
#include "api/device/FPModuleChannelKey.h"

#include <cstdlib>
#include <cstring>

#include "COSAPI.h"
#include "common/COSCommon.h"
#include "CommUtil.h"

namespace {

/* Built-in default channel public key (x|y). */
const uint8_t kDefaultChannelPublicKey[FPMODULE_PUBKEY_LEN] = {
    0x23, 0xdb, 0x9a, 0x3a, 0xa5, 0x46, 0x2b, 0xb4, 0x24, 0xf8, 0x8c, 0x1a, 0xbc, 0x07, 0x63, 0x60,
    0x57, 0x0f, 0x3f, 0xe7, 0x28, 0x0b, 0x09, 0xae, 0x01, 0x59, 0x41, 0x9e, 0xd8, 0x5c, 0x97, 0xc5,
    0xb5, 0xc7, 0x63, 0x94, 0x0e, 0x10, 0x8f, 0xe1, 0x11, 0x08, 0x0c, 0xaa, 0x5a, 0x15, 0x9f, 0x47,
    0xfb, 0x96, 0xc1, 0x40, 0x9b, 0x85, 0x76, 0xe5, 0x1e, 0xe0, 0x30, 0xa9, 0x99, 0xf9, 0x32, 0xdb,
};

}  // namespace

// Resolves the key in force: a null out is refused, an unset variable gives the built-in default,
// and a set value is parsed into a local buffer, so out is written only after the value has passed
// every check.
extern "C" uint32_t FPModule_GetChannelPublicKey(uint8_t out[FPMODULE_PUBKEY_LEN])
{
    if (out == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    const char *text = std::getenv(FPMODULE_PUBKEY_ENV);
    if (text == nullptr) {
        std::memcpy(out, kDefaultChannelPublicKey, FPMODULE_PUBKEY_LEN);
        return COSAPI_RET_OK;
    }
    // Exactly 128 characters are needed; a 127- or 130-character value is refused before any
    // parsing.
    if (std::strlen(text) != 2 * FPMODULE_PUBKEY_LEN)
        return COSAPI_RET_ARGUMENTBAD;
    uint8_t parsed[FPMODULE_PUBKEY_LEN];
    uint64_t parsedLen = sizeof(parsed);
    // The parse must succeed and yield exactly 64 bytes.
    if (CommUtil_String2Hex(text, parsed, &parsedLen) != 0 || parsedLen != FPMODULE_PUBKEY_LEN)
        return COSAPI_RET_ARGUMENTBAD;
    std::memcpy(out, parsed, FPMODULE_PUBKEY_LEN);
    return COSAPI_RET_OK;
}

extern "C" uint32_t FPModule_EncryptSessionKey(const uint8_t *key, uint64_t keyLen, uint8_t *out, uint64_t *outLen)
{
    if (key == nullptr || keyLen == 0 || outLen == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    uint8_t publicKey[FPMODULE_PUBKEY_LEN];
    // The key is resolved on every call, so a two-call length query and the encryption each read
    // the variable.
    uint32_t rc = FPModule_GetChannelPublicKey(publicKey);
    if (rc != COSAPI_RET_OK)
        return rc;
    // Cipher result codes become library codes.
    return COSCommon_CommUtilRetConvert(CommUtil_sm2_encrypt(publicKey, sizeof(publicKey), key, keyLen, out, outLen));
}
