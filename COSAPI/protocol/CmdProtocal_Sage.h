/*
 * Framer of the disks built on the Sage USB storage controller: the disk
 * frame of CmdProtocal_SafeDisk placed in a 512-byte block that ends
 * F6 28 55 AA (frames of at most 508 bytes). An answer that starts
 * 00 D0 00 01 means the disk has no answer yet.
 */
#ifndef COSAPI_CMDPROTOCAL_SAGE_H
#define COSAPI_CMDPROTOCAL_SAGE_H

#include "protocol/CmdProtocal_SafeDisk.h"

/* Exchange parameters of a Sage-disk command (copied byte for byte). */
class ProtocalParam_Sage : public ProtocalParam {
public:
    ProtocalParam_Sage() { reset(); }
    ~ProtocalParam_Sage() override {}
    ProtocalParam_Sage(const ProtocalParam_Sage &) = default;
    ProtocalParam_Sage &operator=(const ProtocalParam_Sage &) = default;

    /* Every field back to zero, so one record can serve several commands. */
    ProtocalParam_Sage &reset()
    {
        rawMode = 0;
        explicitAnswerLength = 0;
        answerLength = 0;
        cdb = nullptr;
        cdbLen = 0;
        direction = 0;
        return *this;
    }

    uint8_t rawMode;
    uint8_t explicitAnswerLength; /* non-zero: answerLength is valid; 0: a read asks for 512 bytes */
    uint64_t answerLength;
    const uint8_t *cdb;
    uint64_t cdbLen;
    uint8_t direction;
};

class CmdProtocal_Sage : public CmdProtocal {
public:
    uint32_t wrapCmd(CmdCryptParam *crypt, ProtocalParam *param, CmdSet *request, uint8_t *out,
                     uint64_t *outLen) override;
    uint32_t unwrapCmd(CmdCryptParam *crypt, ProtocalParam *param, const uint8_t *data, uint64_t len,
                       CmdSet *response) override;

    static uint32_t wrapCmd_Meriva(const CmdCryptParam *crypt, ProtocalParam_Sage *param, const CmdSet_Meriva *request,
                                   uint8_t *out, uint64_t *outLen);
    /* DEV_RESPONSE_PENDING (response untouched) while the disk has no answer. */
    static uint32_t unwrapCmd_Meriva(const CmdCryptParam *crypt, ProtocalParam_Sage *param, const uint8_t *data,
                                     uint64_t len, CmdSet_Meriva *response);
};

#endif
