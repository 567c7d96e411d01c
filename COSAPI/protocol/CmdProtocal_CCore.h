/*
 * Framer of the TF-card security module: raw byte streams and extended
 * APDUs, passed through without any envelope.
 */
#ifndef COSAPI_CMDPROTOCAL_CCORE_H
#define COSAPI_CMDPROTOCAL_CCORE_H

#include "protocol/CmdProtocal.h"

/* No fields; passed through and never read. */
class ProtocalParam_CCore : public ProtocalParam {};

class CmdProtocal_CCore : public CmdProtocal {
public:
    uint32_t wrapCmd(CmdCryptParam *crypt, ProtocalParam *param, CmdSet *request, uint8_t *out,
                     uint64_t *outLen) override;
    uint32_t unwrapCmd(CmdCryptParam *crypt, ProtocalParam *param, const uint8_t *data, uint64_t len,
                       CmdSet *response) override;
};

#endif
