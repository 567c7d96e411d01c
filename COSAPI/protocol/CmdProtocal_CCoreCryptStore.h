/*
 * Framer of the block-encrypting TF-card disk. Its sender moves no command
 * bytes at all (the transfer block steers the transport), so the framer
 * accepts no command set.
 */
#ifndef COSAPI_CMDPROTOCAL_CCORECRYPTSTORE_H
#define COSAPI_CMDPROTOCAL_CCORECRYPTSTORE_H

#include "protocol/CmdProtocal.h"

/* No fields; passed through and never read. */
class ProtocalParam_CCoreCryptStore : public ProtocalParam {};

class CmdProtocal_CCoreCryptStore : public CmdProtocal {
public:
    /* CMDSET_UNSUPPORTED for every set, ARGUMENTBAD for none. */
    uint32_t wrapCmd(CmdCryptParam *crypt, ProtocalParam *param, CmdSet *request, uint8_t *out,
                     uint64_t *outLen) override;
    uint32_t unwrapCmd(CmdCryptParam *crypt, ProtocalParam *param, const uint8_t *data, uint64_t len,
                       CmdSet *response) override;
};

#endif
