// Answers of the WBF envelope, every kind, plain and with a channel key.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "protocol/CmdProtocal_WBFKey.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    uint8_t mode = data[0];
    const uint8_t *answer = data + 1;
    size_t len = size - 1;

    CmdProtocal_WBFKey framer;
    ProtocalParam_WBFKey param;
    CmdCryptParam crypt;
    static const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    crypt.setSymmKey(CMD_CRYPT_ALG_SM4, CMD_CRYPT_MODE_DEFAULT, key, 16, key, 16);
    CmdCryptParam *c = (mode & 0x10) ? &crypt : nullptr;

    CmdSet_UKeyEx apdu;
    CmdSet_BinStream stream;
    CmdSet_SModuleBin bin;
    CmdSet_SModule module;
    CmdSet *sets[4] = {&apdu, &stream, &bin, &module};
    CmdSet *rsp = sets[mode & 3];
    if (!(mode & 0x20))
        rsp->resetInData();
    if (mode & 0x40)
        rsp->inLen = mode & 0x0F;
    // Mostly a module frame (behind the envelope, or bare for the caller-
    // built kind) whose CRC in the last two bytes is right, so the checks
    // behind it run.
    std::vector<uint8_t> bytes(answer, answer + len);
    const size_t at = (mode & 3) == 2 ? 0 : 7;
    if (!(mode & 0x80) && bytes.size() > at + 10) {
        size_t n = ((size_t)bytes[at + 6] << 8) | bytes[at + 7];
        if (at + n + 10 <= bytes.size()) {
            uint16_t crc = crc16_calc(bytes.data() + at + 8, n);
            bytes[bytes.size() - 2] = (uint8_t)(crc >> 8);
            bytes[bytes.size() - 1] = (uint8_t)crc;
        }
    }
    framer.unwrapCmd(c, &param, bytes.empty() ? answer : bytes.data(), bytes.size(), rsp);
    return 0;
}
