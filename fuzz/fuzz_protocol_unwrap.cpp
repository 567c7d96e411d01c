// Every framer unwrap of the module frame, caller-built frame, byte stream,
// APDU and reader answers, fed with arbitrary received bytes.
//
// Input: byte 0 picks the response kind, the framer, whether a channel key
// is given, the receive capacity and whether the CRC is made right; the rest
// is the received answer.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "protocol/CmdProtocal_SerialFPModule.h"
#include "protocol/CmdProtocal_USBKey.h"
#include "protocol/CmdSet_Reader.h"

template <class Set>
static void unwrapInto(CmdProtocal &framer, CmdCryptParam *crypt, const uint8_t *data, size_t len, uint8_t mode)
{
    Set response;
    if (mode & 0x10) {
        response.resetInData();
        if (mode & 0x20)
            response.inLen = len / 2;  // a capacity the answer may exceed
    }
    framer.unwrapCmd(crypt, nullptr, data, len, &response);
    if (response.inData != nullptr && response.inLen > CMDSET_BUFFER_SIZE)
        __builtin_trap();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size)
{
    if (size < 1)
        return 0;
    static CmdProtocal_USBKey usb;
    static CmdProtocal_SerialFPModule serial;
    static CmdCryptParam crypt;
    static bool keyed = false;
    if (!keyed) {
        const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        crypt.setSymmKey(CMD_CRYPT_ALG_SM4, CMD_CRYPT_MODE_DEFAULT, key, 16, key, 16);
        keyed = true;
    }
    const uint8_t mode = input[0];
    // A copy of exactly the received bytes, so that a read past them is seen.
    uint8_t *data = new uint8_t[size - 1 > 0 ? size - 1 : 1];
    memcpy(data, input + 1, size - 1);
    const size_t len = size - 1;
    // Mostly a frame whose CRC is right, so that the checks behind it run.
    if ((mode & 0x08) == 0 && len > 10) {
        const size_t n = ((size_t)data[6] << 8) | data[7];
        if (n + 10 <= len) {
            const uint16_t crc = crc16_calc(data + 8, n);
            data[len - 2] = (uint8_t)(crc >> 8);
            data[len - 1] = (uint8_t)crc;
        }
    }
    CmdProtocal &framer = (mode & 0x40) ? static_cast<CmdProtocal &>(serial) : usb;
    CmdCryptParam *c = (mode & 0x80) ? &crypt : nullptr;
    switch (mode & 0x07) {
    case 0:
        unwrapInto<CmdSet_SModule>(framer, c, data, len, mode);
        break;
    case 1:
        unwrapInto<CmdSet_SModuleBin>(framer, c, data, len, mode);
        break;
    case 2:
        unwrapInto<CmdSet_BinStream>(framer, c, data, len, mode);
        break;
    case 3:
        unwrapInto<CmdSet_UKey>(framer, c, data, len, mode);
        break;
    case 4:
        unwrapInto<CmdSet_UKeyEx>(framer, c, data, len, mode);
        break;
    case 5:
        unwrapInto<CmdSet_UKeyEx_LittleEndian>(framer, c, data, len, mode);
        break;
    default:
        unwrapInto<CmdSet_Reader>(framer, c, data, len, mode);
        break;
    }
    delete[] data;
    return 0;
}
