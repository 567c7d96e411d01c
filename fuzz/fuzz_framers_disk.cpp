// Answers of the safe and Sage disks, framed and raw, plain and encrypted.
#include <stddef.h>
#include <stdint.h>

#include "CmdProtocal_Sage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    uint8_t mode = data[0];
    static const uint8_t cdb[16] = {0x3C, 0x01, 0x05};
    CmdCryptParam crypt;
    static const uint8_t key[32] = {'f', 'u', 'z', 'z'};
    crypt.setSymmKey(CMD_CRYPT_ALG_AES256, CMD_CRYPT_MODE_DEFAULT, key, 32, nullptr, 0);
    CmdCryptParam *c = (mode & 0x10) ? &crypt : nullptr;
    CmdSet_Meriva rsp;
    if (!(mode & 0x20)) rsp.resetInData();
    if (mode & 0x40) rsp.inLen = mode & 0x0F;
    if (mode & 1) {
        CmdProtocal_Sage framer;
        ProtocalParam_Sage param;
        param.cdb = cdb;
        param.cdbLen = 16;
        param.rawMode = (mode >> 1) & 1;
        framer.unwrapCmd(c, &param, data + 1, size - 1, &rsp);
    } else {
        CmdProtocal_SafeDisk framer;
        ProtocalParam_SafeDisk param;
        param.cdb = cdb;
        param.cdbLen = 16;
        param.rawMode = (mode >> 1) & 1;
        framer.unwrapCmd(c, &param, data + 1, size - 1, &rsp);
    }
    return 0;
}
