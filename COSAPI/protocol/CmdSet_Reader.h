/*
 * Card-reader command: instruction, parameters and data. The answer ends
 * with a status word.
 */
#ifndef COSAPI_CMDSET_READER_H
#define COSAPI_CMDSET_READER_H

#include "protocol/CmdSet.h"

class CmdSet_Reader : public CmdSet {
public:
    CmdSet_Reader();
    ~CmdSet_Reader() override;

    /* ARGUMENTBAD when only one of data and dataLen is given; a failed
     * compose changes nothing. */
    uint32_t compose(uint8_t ins, uint8_t p1, uint8_t p2, const uint8_t *data, uint64_t dataLen);

    uint8_t ins;
    uint8_t p1;
    uint8_t p2;
    const uint8_t *data;
    uint64_t dataLen;
    uint16_t sw;
};

#endif
