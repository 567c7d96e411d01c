/*
 * Device-supplied bytes into the algorithm functions that parse them: SM2
 * ciphertexts, SM2 signatures (full and core), compressed points, raw
 * points and ECDSA signatures for verification and key recovery. The first
 * byte picks the target; the rest is the device's answer.
 */
#include <cstddef>
#include <cstdint>
#include <vector>

#include "CommUtil.h"

namespace {

const uint8_t kPrivate[32] = {0xf3, 0x5d, 0xc8, 0x5f, 0x5a, 0xfb, 0x86, 0x4d, 0xc8, 0x27, 0xfb,
                              0x63, 0xb1, 0xa7, 0xc9, 0xa4, 0xb7, 0x62, 0xcf, 0x2a, 0xa0, 0xa5,
                              0xc5, 0xe1, 0x0d, 0x6c, 0x69, 0x94, 0x9b, 0x36, 0x69, 0x86};
const uint8_t kPublic[64] = {0x23, 0x61, 0xbb, 0xe4, 0xf6, 0xc4, 0xc0, 0x63, 0x80, 0x48, 0xf1, 0xc1, 0xf9,
                             0x52, 0x73, 0xd0, 0xd2, 0xed, 0x7a, 0xee, 0xda, 0x4b, 0xe8, 0xc9, 0x9c, 0x78,
                             0x79, 0x85, 0xe1, 0x5a, 0xba, 0x8a, 0x64, 0x2e, 0x9d, 0xee, 0xb2, 0x5f, 0x86,
                             0x31, 0x59, 0x6c, 0xbe, 0x6f, 0xcf, 0x6e, 0x30, 0x04, 0x6e, 0x33, 0x67, 0xae,
                             0x88, 0x1b, 0x14, 0x1e, 0x36, 0xd6, 0x9e, 0x19, 0xfd, 0x2e, 0x8b, 0x9c};
const uint8_t kDigest[32] = {0x5a};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t target = data[0];
    /* Copy so that reads past the answer land outside an exact allocation. */
    std::vector<uint8_t> in(data + 1, data + size);
    const uint8_t *p = in.empty() ? nullptr : in.data();
    const uint64_t n = in.size();
    std::vector<uint8_t> out(n + 128);
    uint64_t outLen = out.size();
    const CommUtilEcCurve curve = static_cast<CommUtilEcCurve>((target >> 4) & 3);

    switch (target & 0x0F) {
    case 0:
        CommUtil_sm2_decrypt(kPrivate, 32, p, n, out.data(), &outLen);
        break;
    case 1:
        CommUtil_sm2_verify_signature(kPublic, 64, nullptr, 0, kDigest, sizeof(kDigest), p, n);
        break;
    case 2:
        CommUtil_sm2_verify_signature_core(kPublic, 64, kDigest, sizeof(kDigest), p, n);
        break;
    case 3:
        /* A device's public key, then a signature over the fixed digest. */
        if (n >= 64)
            CommUtil_sm2_verify_signature_core(p, 64, kDigest, sizeof(kDigest), p + 64, n - 64);
        break;
    case 4:
        CommUtil_ec_compress2point_ex(curve, p, n, out.data(), &outLen);
        break;
    case 5:
        CommUtil_ec_point_is_infinity_ex(curve, p, n);
        break;
    case 6:
        if (n >= 64)
            CommUtil_ec_point_add_ex(curve, p, 64, p + 64, n - 64, out.data(), &outLen);
        break;
    case 7:
        if (n >= 1)
            CommUtil_ec_recover_public_ex(curve, p[0] & 1, kDigest, sizeof(kDigest), p + 1, n - 1, out.data(), &outLen);
        break;
    case 8:
        if (n >= 64)
            CommUtil_ec_verify_signature_ex(curve, p, 64, kDigest, sizeof(kDigest), p + 64, n - 64);
        break;
    case 9:
        CommUtil_ec_point2compress_ex(curve, p, n, out.data(), &outLen);
        break;
    default:
        break;
    }
    return 0;
}
