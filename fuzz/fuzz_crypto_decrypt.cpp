/*
 * Device-supplied bytes into the symmetric algorithm functions that take
 * them: decryption of module frames (SM4), disk answers (AES-256-ECB) and key
 * answers (3DES, SM4 stream modes), with padding on and off, the retail MAC
 * over an answer, and Base64 text. The output buffer is exactly the size the
 * callers provide (input plus one block), so a write past it is caught.
 * The first byte picks the target and the padding flag; the rest is the input.
 */
#include <cstddef>
#include <cstdint>
#include <vector>

#include "CommUtil.h"

namespace {

const uint8_t kKey[32] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0xfe, 0xdc, 0xba,
                          0x98, 0x76, 0x54, 0x32, 0x10, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66,
                          0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x00};
const uint8_t kIv[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                         0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t target = data[0];
    const int32_t padding = (target >> 4) & 1;
    const int32_t encrypt = (target >> 5) & 1;
    /* Copy so that reads past the input land outside an exact allocation. */
    std::vector<uint8_t> in(data + 1, data + size);
    const uint8_t *p = in.empty() ? nullptr : in.data();
    const uint64_t n = in.size();
    uint64_t outLen = 0;

    switch (target & 0x0F) {
    case 0: {
        std::vector<uint8_t> out(n + 16);
        CommUtil_sm4_cbc(kKey, kIv, p, n, out.data(), &outLen, padding, encrypt);
        break;
    }
    case 1: {
        std::vector<uint8_t> out(n + 16);
        CommUtil_sm4_ecb(kKey, p, n, out.data(), &outLen, padding, encrypt);
        break;
    }
    case 2: {
        std::vector<uint8_t> out(n + 16);
        CommUtil_aes256_ecb(kKey, p, n, out.data(), &outLen, padding, encrypt);
        break;
    }
    case 3: {
        std::vector<uint8_t> out(n + 16);
        CommUtil_aes128_cbc(kKey, kIv, p, n, out.data(), &outLen, padding, encrypt);
        break;
    }
    case 4: {
        std::vector<uint8_t> out(n + 8);
        CommUtil_3des_ede3_cbc(kKey, nullptr, p, n, out.data(), &outLen, padding, encrypt);
        break;
    }
    case 5: {
        std::vector<uint8_t> out(n + 16);
        CommUtil_sm4_ofb(kKey, kIv, p, n, out.data(), &outLen, padding, encrypt);
        CommUtil_sm4_cfb(kKey, kIv, p, n, out.data(), &outLen, padding, encrypt);
        break;
    }
    case 6: {
        uint8_t mac[8];
        CommUtil_2des_mac8(kKey, kIv, p, n, mac, &outLen);
        break;
    }
    case 7: {
        outLen = n;
        std::vector<uint8_t> out(n);
        CommUtil_DecodeBase64(reinterpret_cast<const char *>(p), n, out.empty() ? nullptr : out.data(), &outLen);
        break;
    }
    default:
        break;
    }
    return 0;
}
