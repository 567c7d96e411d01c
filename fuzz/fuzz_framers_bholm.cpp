// Answers read from the mass-storage fingerprint module: module frames
// followed by whatever the device sent after them.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "protocol/CmdProtocal_BHolmModule.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    uint8_t mode = data[0];
    CmdProtocal_BHolmModule framer;
    ProtocalParam_BHolmModule param;
    CmdCryptParam crypt;
    static const uint8_t key[16] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE,
                                    0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    crypt.setSymmKey(CMD_CRYPT_ALG_SM4, CMD_CRYPT_MODE_DEFAULT, key, 16, key, 16);
    CmdCryptParam *c = (mode & 0x10) ? &crypt : nullptr;
    CmdSet_SModule module;
    CmdSet_SModuleBin bin;
    CmdSet *rsp = (mode & 1) ? static_cast<CmdSet *>(&bin) : static_cast<CmdSet *>(&module);
    if (!(mode & 0x20))
        rsp->resetInData();
    if (mode & 0x40)
        rsp->inLen = mode & 0x0F;
    // Mostly a frame whose CRC sits right after the declared payload (the
    // module kind) or in the last two bytes (the caller-built kind), so the
    // checks behind it run.
    std::vector<uint8_t> answer(data + 1, data + size);
    if (!(mode & 0x80) && answer.size() > 10) {
        size_t n = ((size_t)answer[6] << 8) | answer[7];
        if (n + 10 <= answer.size()) {
            uint16_t crc = crc16_calc(answer.data() + 8, n);
            size_t at = (mode & 1) ? answer.size() - 2 : 8 + n;
            answer[at] = (uint8_t)(crc >> 8);
            answer[at + 1] = (uint8_t)crc;
        }
    }
    framer.unwrapCmd(c, &param, answer.empty() ? data + 1 : answer.data(), answer.size(), rsp);
    return 0;
}
