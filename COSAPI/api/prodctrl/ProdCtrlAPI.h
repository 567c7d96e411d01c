/*
 * Production-control key interface of a connection; every operation that
 * a family does not override answers COSAPI_RET_NOT_SUPPORTED.
 */
#ifndef COSAPI_PRODCTRLAPI_H
#define COSAPI_PRODCTRLAPI_H

#include <stdint.h>
#include "COSAPI.h"

/* Base of the production-control families: each operation here returns COSAPI_RET_NOT_SUPPORTED
   and writes nothing. ProdCtrlKeyAPI overrides all of them and calls these bodies explicitly when
   its traits do not offer an operation. */
class ProdCtrlAPI {
public:
    /* Virtual, so deleting a family through a ProdCtrlAPI pointer runs that family's destructor,
       which frees what the family allocated (ProdCtrlKeyAPI's recvParser). */
    virtual ~ProdCtrlAPI();

    /* The arguments are ignored; *count is left as the caller set it, so it may be read only when
       the code is COSAPI_RET_OK. */
    virtual uint32_t getUsageCount(void *devHandle, _deviceContext *ctx, uint64_t counter, uint64_t *count)
    {
        return COSAPI_RET_NOT_SUPPORTED;
    }
    /* ProdCtrlKeyAPI names flag and index opMode and keyIndex and does not send them. */
    virtual uint32_t des3(void *devHandle, _deviceContext *ctx, uint8_t flag, uint64_t index, const uint8_t *in,
                          uint64_t inLen, uint8_t *out, uint64_t *outLen)
    {
        return COSAPI_RET_NOT_SUPPORTED;
    }
    virtual uint32_t aes256(void *devHandle, _deviceContext *ctx, uint8_t flag, uint64_t index, const uint8_t *in,
                            uint64_t inLen, uint8_t *out, uint64_t *outLen)
    {
        return COSAPI_RET_NOT_SUPPORTED;
    }
    /* On this path neither pubKey nor *pubKeyLen is touched. */
    virtual uint32_t rsaGetPubKey(void *devHandle, _deviceContext *ctx, uint64_t keyIndex, uint8_t *pubKey,
                                  uint64_t *pubKeyLen)
    {
        return COSAPI_RET_NOT_SUPPORTED;
    }
    virtual uint32_t rsaPrvSign(void *devHandle, _deviceContext *ctx, uint64_t keyIndex, const uint8_t *data,
                                uint64_t dataLen, uint8_t *sig, uint64_t *sigLen)
    {
        return COSAPI_RET_NOT_SUPPORTED;
    }
    virtual uint32_t rsaPubVerify(void *devHandle, _deviceContext *ctx, uint64_t keyIndex, const uint8_t *data,
                                  uint64_t dataLen, const uint8_t *sig, uint64_t sigLen)
    {
        return COSAPI_RET_NOT_SUPPORTED;
    }
    virtual uint32_t secureDataConvert(void *devHandle, _deviceContext *ctx, const uint8_t *in, uint64_t inLen,
                                       uint8_t *out, uint64_t *outLen)
    {
        return COSAPI_RET_NOT_SUPPORTED;
    }
    /* The fallback of ProdCtrlKeyAPI::secureGetPrvKey when fullSet is false, reached before any
       device check. */
    virtual uint32_t secureGetPrvKey(void *devHandle, _deviceContext *ctx, uint8_t *out, uint64_t *outLen)
    {
        return COSAPI_RET_NOT_SUPPORTED;
    }
};

#endif
