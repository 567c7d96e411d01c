// Answers of the safe and Sage disks, framed and raw, plain and encrypted.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "protocol/CmdProtocal_Sage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    uint8_t mode = data[0];
    static const uint8_t cdb[16] = {0x3C, 0x01, 0x05};
    CmdCryptParam crypt;
    static const uint8_t key[32] = {'f', 'u', 'z', 'z'};
    crypt.setSymmKey(CMD_CRYPT_ALG_AES256, CMD_CRYPT_MODE_DEFAULT, key, 32, nullptr, 0);
    CmdCryptParam *c = (mode & 0x10) ? &crypt : nullptr;
    // A copy of exactly the received bytes; in plain framed mode mostly with
    // a CRC that matches the declared payload, so the parse behind it runs.
    std::vector<uint8_t> answer(data + 1, data + size);
    if (!(mode & 0x80) && answer.size() >= 10) {
        size_t m = ((size_t)answer[6] << 8) | answer[7];
        if (m + 10 <= answer.size()) {
            uint16_t crc = crc16_calc(answer.data(), 8 + m);
            answer[8 + m] = (uint8_t)(crc >> 8);
            answer[9 + m] = (uint8_t)crc;
        }
    }
    CmdSet_Meriva rsp;
    if (!(mode & 0x20))
        rsp.resetInData();
    if (mode & 0x40)
        rsp.inLen = mode & 0x0F;
    if (mode & 1) {
        CmdProtocal_Sage framer;
        ProtocalParam_Sage param;
        param.cdb = cdb;
        param.cdbLen = 16;
        param.rawMode = (mode >> 1) & 1;
        framer.unwrapCmd(c, &param, answer.empty() ? data + 1 : answer.data(), answer.size(), &rsp);
    } else {
        CmdProtocal_SafeDisk framer;
        ProtocalParam_SafeDisk param;
        param.cdb = cdb;
        param.cdbLen = 16;
        param.rawMode = (mode >> 1) & 1;
        framer.unwrapCmd(c, &param, answer.empty() ? data + 1 : answer.data(), answer.size(), &rsp);
    }
    return 0;
}
