/*
 * Vendor disk command block: command byte, parameter bytes (at most 14,
 * checked by the framer) and data. No answer field.
 */
#ifndef COSAPI_CMDSET_RUV_H
#define COSAPI_CMDSET_RUV_H

#include "protocol/CmdSet.h"

class CmdSet_RUV : public CmdSet {
public:
    CmdSet_RUV();
    ~CmdSet_RUV() override;

    /* ARGUMENTBAD when dataLen is above 0 without data; a failed compose
     * changes nothing. */
    uint32_t compose(uint8_t cmd, const uint8_t *params, uint64_t paramsLen, const uint8_t *data, uint64_t dataLen);

    uint8_t cmd;
    const uint8_t *params;
    uint64_t paramsLen;
    const uint8_t *data;
    uint64_t dataLen;
};

#endif
