// Answers read from the mass-storage fingerprint module: module frames
// followed by whatever the device sent after them.
#include <stddef.h>
#include <stdint.h>

#include "CmdProtocal_BHolmModule.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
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
    if (!(mode & 0x20)) rsp->resetInData();
    if (mode & 0x40) rsp->inLen = mode & 0x0F;
    framer.unwrapCmd(c, &param, data + 1, size - 1, rsp);
    return 0;
}
