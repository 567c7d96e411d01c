/*
 * Bank-key management interface of a connection (32-bit lengths); every
 * operation that a family does not override answers
 * COSAPI_RET_NOT_SUPPORTED.
 */
#ifndef COSAPI_RTVBAPI_H
#define COSAPI_RTVBAPI_H

#include <stdint.h>
#include "COSAPI.h"

/* Every method here has a body that answers COSAPI_RET_NOT_SUPPORTED without reading its
   arguments, so a family overrides only what its device does and the rest stays callable. */
class RTVBAPI {
public:
    /* Defined out of line in RTVBAPI.cpp as the default; being virtual, deleting a family object
       through an RTVBAPI pointer runs the family's destructor. */
    virtual ~RTVBAPI();

    /* Length pairs such as keyId and keyIdLen are 32-bit here; how a null buffer or a small
       capacity is treated is left to the family that overrides. */
    virtual uint32_t getKeyID(void *devHandle, _deviceContext *ctx, uint32_t keyIndex, uint8_t *keyId,
                              uint32_t *keyIdLen)
    {
        /* The default writes neither keyId nor keyIdLen, so a caller must check the code before
           reading them. */
        return COSAPI_RET_NOT_SUPPORTED;
    }
    virtual uint32_t keyLoaded(void *devHandle, _deviceContext *ctx, uint32_t keyIndex, uint8_t *loaded)
    {
        return COSAPI_RET_NOT_SUPPORTED;
    }
    /* keyAlg and bits are plain numbers here; which pairs are valid is decided only by an
       override. */
    virtual uint32_t genKeyPair(void *devHandle, _deviceContext *ctx, uint32_t keyIndex, uint32_t keyAlg, uint32_t bits)
    {
        return COSAPI_RET_NOT_SUPPORTED;
    }
    virtual uint32_t exportPubKey(void *devHandle, _deviceContext *ctx, uint32_t keyIndex, uint8_t *pubKey,
                                  uint32_t *pubKeyLen)
    {
        return COSAPI_RET_NOT_SUPPORTED;
    }
    /* The key's identifying bytes come as a pointer without a length, so how many bytes are read
       from it is fixed by the override. */
    virtual uint32_t importMainKey(void *devHandle, _deviceContext *ctx, const uint8_t *keyId, const uint8_t *keyData,
                                   uint32_t keyDataLen, uint32_t keyLen, uint32_t keyIndex)
    {
        return COSAPI_RET_NOT_SUPPORTED;
    }
    /* option1 and option2 are single bytes that the default ignores; their meaning belongs to the
       override. */
    virtual uint32_t importWorkKey(void *devHandle, _deviceContext *ctx, const uint8_t *keyId, const uint8_t *keyData,
                                   uint32_t keyDataLen, uint32_t keyLen, uint32_t keyIndex, uint8_t option1,
                                   uint8_t option2)
    {
        return COSAPI_RET_NOT_SUPPORTED;
    }
    virtual uint32_t encryptWithWorkKey(void *devHandle, _deviceContext *ctx, const uint8_t *data, uint32_t dataLen,
                                        const uint8_t *keyId, uint8_t *out, uint32_t *outLen)
    {
        return COSAPI_RET_NOT_SUPPORTED;
    }
    virtual uint32_t decryptWithWorkKey(void *devHandle, _deviceContext *ctx, const uint8_t *data, uint32_t dataLen,
                                        const uint8_t *keyId, uint8_t *out, uint32_t *outLen)
    {
        return COSAPI_RET_NOT_SUPPORTED;
    }
    virtual uint32_t destroySEKey(void *devHandle, _deviceContext *ctx) { return COSAPI_RET_NOT_SUPPORTED; }
    virtual uint32_t whoAmI(void *devHandle, _deviceContext *ctx, uint8_t *out, uint32_t *outLen)
    {
        return COSAPI_RET_NOT_SUPPORTED;
    }
    virtual uint32_t getFlashID(void *devHandle, _deviceContext *ctx, uint8_t *flashId, uint32_t *flashIdLen)
    {
        return COSAPI_RET_NOT_SUPPORTED;
    }
    virtual uint32_t writeCert(void *devHandle, _deviceContext *ctx, uint32_t certIndex, const uint8_t *cert,
                               uint32_t certLen)
    {
        return COSAPI_RET_NOT_SUPPORTED;
    }
    virtual uint32_t deleteCert(void *devHandle, _deviceContext *ctx, uint32_t certIndex)
    {
        return COSAPI_RET_NOT_SUPPORTED;
    }
    virtual uint32_t readCert(void *devHandle, _deviceContext *ctx, uint32_t certIndex, uint8_t *cert,
                              uint32_t *certLen)
    {
        return COSAPI_RET_NOT_SUPPORTED;
    }
    /* freeSpace is an out-parameter only; the default leaves it unwritten. */
    virtual uint32_t getFreeSpaceSize(void *devHandle, _deviceContext *ctx, uint32_t *freeSpace)
    {
        return COSAPI_RET_NOT_SUPPORTED;
    }
    virtual uint32_t deleteAllCerts(void *devHandle, _deviceContext *ctx) { return COSAPI_RET_NOT_SUPPORTED; }
};

#endif
