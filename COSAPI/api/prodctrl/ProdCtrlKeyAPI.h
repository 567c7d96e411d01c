/*
 * The production-control keys' operations (usage counters, 3DES, AES-256,
 * RSA public key, signing and verification, the two secure-data
 * operations), each one or a few short APDUs in clear through the CCID key
 * sender. The two key models differ only in their traits record: how many
 * usage counters they keep and whether they offer more than AES-256. The
 * APDUs of one operation (the halves of an RSA result, the steps of a
 * verification) rely on what the earlier ones left in the key: they are one
 * transaction on it (DeviceTransaction).
 *
 * Every length a short APDU carries in one byte is checked before the
 * first APDU of an operation goes out: data of 1 to 255 bytes, a key index
 * up to 255, an even signature length whose halves fit; every answer length
 * is checked before it is read.
 */
#ifndef COSAPI_PRODCTRLKEYAPI_H
#define COSAPI_PRODCTRLKEYAPI_H

#include <stdint.h>

#include "senders/BaseAPIEx_CCIDKey.h"
#include "protocol/CmdSet_UKey.h"
#include "api/prodctrl/ProdCtrlAPI.h"
#include "protocol/RecvParser_SKF.h"

struct ProdCtrlTraits {
    uint64_t counters; /* usage counters 0 .. counters - 1 */
    bool fullSet;      /* 3DES, RSA and the secure-data operations offered */
};

class ProdCtrlKeyAPI : public ProdCtrlAPI {
public:
    ProdCtrlKeyAPI(BaseAPIEx_CCIDKey *sender, const ProdCtrlTraits &traits);
    ~ProdCtrlKeyAPI() override;
    ProdCtrlKeyAPI(const ProdCtrlKeyAPI &) = delete;
    ProdCtrlKeyAPI &operator=(const ProdCtrlKeyAPI &) = delete;

    /* The counter as a u32 (big-endian) from the first 4 answer bytes. */
    uint32_t getUsageCount(void *devHandle, _deviceContext *ctx, uint64_t counter, uint64_t *count) override;
    /* opMode and keyIndex are not sent: the key decides. */
    uint32_t des3(void *devHandle, _deviceContext *ctx, uint8_t opMode, uint64_t keyIndex, const uint8_t *in,
                  uint64_t inLen, uint8_t *out, uint64_t *outLen) override;
    uint32_t aes256(void *devHandle, _deviceContext *ctx, uint8_t opMode, uint64_t keyIndex, const uint8_t *in,
                    uint64_t inLen, uint8_t *out, uint64_t *outLen) override;
    /* 256 bytes in two halves: 4 bytes not interpreted and 128 bytes, then 128. */
    uint32_t rsaGetPubKey(void *devHandle, _deviceContext *ctx, uint64_t keyIndex, uint8_t *out,
                          uint64_t *outLen) override;
    /* A 256-byte signature in two halves of 128 bytes. */
    uint32_t rsaPrvSign(void *devHandle, _deviceContext *ctx, uint64_t keyIndex, const uint8_t *in, uint64_t inLen,
                        uint8_t *out, uint64_t *outLen) override;
    /* The data, then each half of the signature; the key's status of the
     * last step is the result. */
    uint32_t rsaPubVerify(void *devHandle, _deviceContext *ctx, uint64_t keyIndex, const uint8_t *data,
                          uint64_t dataLen, const uint8_t *sig, uint64_t sigLen) override;
    uint32_t secureDataConvert(void *devHandle, _deviceContext *ctx, const uint8_t *in, uint64_t inLen, uint8_t *out,
                               uint64_t *outLen) override;
    uint32_t secureGetPrvKey(void *devHandle, _deviceContext *ctx, uint8_t *out, uint64_t *outLen) override;

    /* Answer lengths of the RSA halves. */
    static constexpr uint64_t kRsaHalf = 128;
    static constexpr uint64_t kPubKeyFirstAnswer = 4 + kRsaHalf;
    /* The most data one short APDU carries. */
    static constexpr uint64_t kMaxLc = 0xFF;

    BaseAPIEx_CCIDKey *baseAPI; /* the connection's sender, not owned */
    RecvParser_SKF *recvParser;

private:
    uint32_t checkObjects() const;
    /* One APDU, the key's status word mapped; withAnswer gives the response
     * its receive buffer. */
    uint32_t exchange(void *devHandle, _deviceContext *ctx, CmdSet_UKey &request, CmdSet_UKey &response,
                      bool withAnswer);
    /* 80 INS 00 00 Lc in, its whole answer out (null out: length only). */
    uint32_t transform(void *devHandle, _deviceContext *ctx, uint8_t cla, uint8_t ins, const uint8_t *in,
                       uint64_t inLen, uint8_t *out, uint64_t *outLen);
    /* The two halves of a 256-byte result: the first APDU's answer must be
     * firstLen bytes, whose last 128 are kept; then 80 C2 00 00 Le 00 and its
     * 128 bytes. */
    uint32_t twoHalves(void *devHandle, _deviceContext *ctx, CmdSet_UKey &first, uint64_t firstLen, uint8_t *out,
                       uint64_t *outLen);

    ProdCtrlTraits traits_;
};

#endif
