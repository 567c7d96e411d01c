// Answers of the CCID keys, the TF-card module, the Bluetooth keyboard and
// RUV commands.
#include <stddef.h>
#include <stdint.h>

#include "protocol/CmdProtocal_Bluetooth.h"
#include "protocol/CmdProtocal_CCIDKey.h"
#include "protocol/CmdProtocal_CCore.h"
#include "protocol/CmdProtocal_SimpleDisk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    uint8_t mode = data[0];
    const uint8_t *answer = data + 1;
    size_t len = size - 1;

    CmdSet_UKey shortApdu;
    CmdSet_UKeyEx extApdu;
    CmdSet_BinStream stream;
    CmdSet_SModuleBin bin;
    CmdSet_RUV ruv;
    CmdSet *sets[5] = {&shortApdu, &extApdu, &stream, &bin, &ruv};
    // Bits 0 to 2 of the mode pick the response set; 5, 6 and 7 wrap through the modulo to the
    // short APDU, extended APDU and byte-stream sets, so those three are picked more often.
    CmdSet *rsp = sets[(mode & 7) % 5];
    // With bit 0x20 set, the response keeps its incoming data as constructed instead of being
    // reset; bit 0x40 then presets inLen to the mode's low four bits, so the framers meet a stale
    // length.
    if (!(mode & 0x20))
        rsp->resetInData();
    if (mode & 0x40)
        rsp->inLen = mode & 0x0F;

    ProtocalParam_CCIDKey param;
    // Bits 3 and 4 pick the framer; only the CCID framer gets a parameter block, and none of them
    // gets a cipher.
    switch ((mode >> 3) & 3) {
    case 0: {
        CmdProtocal_CCIDKey f;
        f.unwrapCmd(nullptr, &param, answer, len, rsp);
        break;
    }
    case 1: {
        CmdProtocal_CCore f;
        f.unwrapCmd(nullptr, nullptr, answer, len, rsp);
        break;
    }
    case 2: {
        CmdProtocal_Bluetooth f;
        f.unwrapCmd(nullptr, nullptr, answer, len, rsp);
        break;
    }
    default: {
        CmdProtocal_SimpleDisk f;
        f.unwrapCmd(nullptr, nullptr, answer, len, rsp);
        break;
    }
    }
    return 0;
}
