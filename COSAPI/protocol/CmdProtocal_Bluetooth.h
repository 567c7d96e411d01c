/*
 * Framer of the Bluetooth keyboard: raw byte streams and caller-built
 * module frames (CRC appended), nothing else.
 */
#ifndef COSAPI_CMDPROTOCAL_BLUETOOTH_H
#define COSAPI_CMDPROTOCAL_BLUETOOTH_H

#include "protocol/CmdProtocal.h"

/* No fields; passed through and never read. */
class ProtocalParam_Bluetooth : public ProtocalParam {};

class CmdProtocal_Bluetooth : public CmdProtocal {
public:
    uint32_t wrapCmd(CmdCryptParam *crypt, ProtocalParam *param, CmdSet *request, uint8_t *out,
                     uint64_t *outLen) override;
    uint32_t unwrapCmd(CmdCryptParam *crypt, ProtocalParam *param, const uint8_t *data, uint64_t len,
                       CmdSet *response) override;
};

#endif
