/*
 * Request fields and compose overloads shared by the kinds that carry a
 * plain data buffer: CmdSet_DataFields (byte streams, caller-built frames,
 * text commands) and CmdSet_CmdDataFields (a command byte and its data:
 * module and disk commands).
 */
#ifndef COSAPI_CMDSET_DATA_H
#define COSAPI_CMDSET_DATA_H

#include <stdint.h>

class CmdSet_DataFields {
public:
    /* ARGUMENTBAD when dataLen is above 0 without data (nothing changed). */
    uint32_t compose(const uint8_t *data, uint64_t dataLen);

    const uint8_t *data = nullptr;
    uint64_t dataLen = 0;
};

class CmdSet_CmdDataFields {
public:
    /* ARGUMENTBAD when only one of data and dataLen is given (nothing
     * changed); a command without data passes null and 0. */
    uint32_t compose(uint8_t cmd, const uint8_t *data, uint64_t dataLen);

    uint8_t cmd = 0;
    const uint8_t *data = nullptr;
    uint64_t dataLen = 0;
};

#endif
