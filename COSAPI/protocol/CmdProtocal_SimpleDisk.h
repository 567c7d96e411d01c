/*
 * Framer of RUV commands (fingerprint-disk loader and fingerprint disks): no
 * frame at all. The command byte and its parameters form a vendor command
 * block FC cmd [params, zero-filled to 16 bytes], the data bytes follow as
 * the data-out payload, and the answer is the raw bytes the disk returns.
 */
#ifndef COSAPI_CMDPROTOCAL_SIMPLEDISK_H
#define COSAPI_CMDPROTOCAL_SIMPLEDISK_H

#include "protocol/CmdProtocal.h"
#include "protocol/CmdSet_RUV.h"

/* Bytes asked of the disk by a data-in command. */
class ProtocalParam_SimpleDisk : public ProtocalParam {
public:
    uint64_t answerLength = 0;
};

#define RUV_OPCODE      0xFC
#define RUV_SHORT_BLOCK 2u
#define RUV_LONG_BLOCK  16u
#define RUV_MAX_PARAMS  (RUV_LONG_BLOCK - 2u)

class CmdProtocal_SimpleDisk : public CmdProtocal {
public:
    /* crypt and param are not used. */
    uint32_t wrapCmd(CmdCryptParam *crypt, ProtocalParam *param, CmdSet *request, uint8_t *out,
                     uint64_t *outLen) override;
    uint32_t unwrapCmd(CmdCryptParam *crypt, ProtocalParam *param, const uint8_t *data, uint64_t len,
                       CmdSet *response) override;

    static uint32_t wrapCmd_RUV(CmdCryptParam *crypt, ProtocalParam *param, CmdSet_RUV *request, uint8_t *out,
                                uint64_t *outLen);
    static uint32_t unwrapCmd_RUV(CmdCryptParam *crypt, ProtocalParam *param, const uint8_t *data, uint64_t len,
                                  CmdSet_RUV *response);
};

#endif
