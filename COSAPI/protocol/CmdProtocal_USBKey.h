/*
 * Framer of the HID report families: APDUs in their three forms, reader
 * commands, module frames, caller-built module frames and raw streams. The
 * report layer itself belongs to the sender (BaseAPIEx_USBKey).
 */
#ifndef COSAPI_CMDPROTOCAL_USBKEY_H
#define COSAPI_CMDPROTOCAL_USBKEY_H

#include "protocol/CmdProtocal.h"
#include "protocol/CmdSet_Reader.h"

class CmdProtocal_USBKey : public CmdProtocal {
public:
    uint32_t wrapCmd(CmdCryptParam *crypt, ProtocalParam *param, CmdSet *request, uint8_t *out,
                     uint64_t *outLen) override;
    uint32_t unwrapCmd(CmdCryptParam *crypt, ProtocalParam *param, const uint8_t *data, uint64_t len,
                       CmdSet *response) override;

    /* 0x80, ins, p1, p2, Lc, data. More than 255 data bytes: ARGUMENTBAD. */
    static uint32_t wrapCmd_Reader(CmdCryptParam *crypt, ProtocalParam *param, CmdSet_Reader *request, uint8_t *out,
                                   uint64_t *outLen);
    static uint32_t unwrapCmd_Reader(CmdCryptParam *crypt, ProtocalParam *param, const uint8_t *data, uint64_t len,
                                     CmdSet_Reader *response);
};

#endif
