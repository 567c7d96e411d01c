/*
 * Framer of the fingerprint modules on a serial line: module frames,
 * caller-built module frames and raw streams. Answer frames open with the
 * two sync bytes EF 01.
 */
#ifndef COSAPI_CMDPROTOCAL_SERIALFPMODULE_H
#define COSAPI_CMDPROTOCAL_SERIALFPMODULE_H

#include "protocol/CmdProtocal.h"

class CmdProtocal_SerialFPModule : public CmdProtocal {
public:
    /* Stores 2. */
    uint32_t getSyncByteLen(uint64_t *outLen) override;
    /* OK when data holds at least EF 01, else ARGUMENTBAD. */
    uint32_t checkSyncBytes(const uint8_t *data, uint64_t len) override;
    uint32_t wrapCmd(CmdCryptParam *crypt, ProtocalParam *param, CmdSet *request, uint8_t *out,
                     uint64_t *outLen) override;
    uint32_t unwrapCmd(CmdCryptParam *crypt, ProtocalParam *param, const uint8_t *data, uint64_t len,
                       CmdSet *response) override;
};

#endif
