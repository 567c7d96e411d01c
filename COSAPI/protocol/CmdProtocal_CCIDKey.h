/*
 * Framer of the production-control smart-card keys behind the CCID reader
 * class: short and extended APDUs with no envelope, and raw byte streams.
 */
#ifndef COSAPI_CMDPROTOCAL_CCIDKEY_H
#define COSAPI_CMDPROTOCAL_CCIDKEY_H

#include "protocol/CmdProtocal.h"

/* No fields; the APDU kinds require one to be passed. */
class ProtocalParam_CCIDKey : public ProtocalParam {};

class CmdProtocal_CCIDKey : public CmdProtocal {
public:
    uint32_t wrapCmd(CmdCryptParam *crypt, ProtocalParam *param, CmdSet *request, uint8_t *out,
                     uint64_t *outLen) override;
    uint32_t unwrapCmd(CmdCryptParam *crypt, ProtocalParam *param, const uint8_t *data, uint64_t len,
                       CmdSet *response) override;
};

#endif
