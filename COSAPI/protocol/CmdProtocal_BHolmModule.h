/*
 * Framer of the fingerprint module behind USB mass storage. A module frame
 * is written as the data of the 16-byte vendor command block EF 01 00..00,
 * and the answer is read with EF 02 00..00; each request starts with the
 * command block length (0x10) for the transport.
 */
#ifndef COSAPI_CMDPROTOCAL_BHOLMMODULE_H
#define COSAPI_CMDPROTOCAL_BHOLMMODULE_H

#include "protocol/CmdProtocal.h"

/* Transfer details of one exchange. The sender works on a copy and sets
 * direction itself. */
class ProtocalParam_BHolmModule : public ProtocalParam {
public:
    uint8_t explicitAnswerLength = 0; /* non-zero: read answerLength bytes; 0: read 1000 */
    uint64_t answerLength = 0;
    uint8_t direction = 0; /* non-zero: write request; 0: read request */
};

#define BHOLM_CDB_LEN      16u
#define BHOLM_REQUEST_HEAD (1u + BHOLM_CDB_LEN)

class CmdProtocal_BHolmModule : public CmdProtocal {
public:
    uint32_t wrapCmd(CmdCryptParam *crypt, ProtocalParam *param, CmdSet *request, uint8_t *out,
                     uint64_t *outLen) override;
    uint32_t unwrapCmd(CmdCryptParam *crypt, ProtocalParam *param, const uint8_t *data, uint64_t len,
                       CmdSet *response) override;

    static uint32_t wrapCmd_SModule(CmdCryptParam *crypt, ProtocalParam_BHolmModule *param, CmdSet_SModule *request,
                                    uint8_t *out, uint64_t *outLen);
    /* The answer is the module frame followed by filler: the CRC sits right
     * after the declared payload, which must lie inside the bytes read. */
    static uint32_t unwrapCmd_SModule(CmdCryptParam *crypt, ProtocalParam_BHolmModule *param, const uint8_t *data,
                                      uint64_t len, CmdSet_SModule *response);
    static uint32_t wrapCmd_SModuleBin(CmdCryptParam *crypt, ProtocalParam_BHolmModule *param,
                                       CmdSet_SModuleBin *request, uint8_t *out, uint64_t *outLen);
    static uint32_t unwrapCmd_SModuleBin(CmdCryptParam *crypt, ProtocalParam_BHolmModule *param, const uint8_t *data,
                                         uint64_t len, CmdSet_SModuleBin *response);
};

#endif
