/*
 * The fingerprint modules' channel public key and the encryption of a
 * session key under it.
 *
 * The session key of a module connection travels to the module SM2-encrypted
 * under the module's 64-byte public key (x|y). The library carries a built-in
 * default key; the environment variable COSAPI_FPMODULE_SM2_PUBKEY, when set,
 * replaces it: exactly 128 hexadecimal digits (x, then y). The variable is read
 * every time a key is sent, so it applies to every later channel set-up. A set
 * but malformed value is refused with COSAPI_RET_ARGUMENTBAD; it never falls
 * back to the default.
 */
#ifndef COSAPI_FPMODULECHANNELKEY_H
#define COSAPI_FPMODULECHANNELKEY_H

#include <stdint.h>

#define FPMODULE_PUBKEY_ENV "COSAPI_FPMODULE_SM2_PUBKEY"
#define FPMODULE_PUBKEY_LEN 64u
/* Bytes an SM2 ciphertext adds to the plaintext: C1 (64) and C3 (32). */
#define FPMODULE_SM2_OVERHEAD 96u

#ifdef __cplusplus
extern "C" {
#endif

/* The key in force: the environment's value when set, else the built-in
 * default. 0, or COSAPI_RET_ARGUMENTBAD for a null output or a malformed
 * environment value (out untouched). */
uint32_t FPModule_GetChannelPublicKey(uint8_t out[FPMODULE_PUBKEY_LEN]);

/* Raw C1|C3|C2 ciphertext of key under the channel public key. A null out
 * stores the needed length; a smaller *outLen gives BUFFER_TOO_SMALL.
 * Failures of the cipher come back as library codes. */
uint32_t FPModule_EncryptSessionKey(const uint8_t *key, uint64_t keyLen, uint8_t *out, uint64_t *outLen);

#ifdef __cplusplus
}
#endif

#endif
