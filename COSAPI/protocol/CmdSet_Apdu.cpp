/*
 * Builds ISO 7816-4 command APDUs. Each compose overload records the header and sets the case
 * number, with the longer overloads calling the shorter ones, so the header is written before the
 * case is raised. serializeAs turns the stored fields into bytes in short, extended big-endian or
 * extended little-endian form. It first counts the length, so a caller can query the size with a
 * null buffer, and then writes the bytes by the same rules.
 */
#include "protocol/CmdSet_Apdu.h"

#include <string.h>

#include "COSAPI.h"

uint32_t CmdSet_ApduFields::compose(uint8_t c, uint8_t i, uint8_t q1, uint8_t q2)
{
    apduCase = 1;
    cla = c;
    ins = i;
    p1 = q1;
    p2 = q2;
    return COSAPI_RET_OK;
}

// Case 2 reuses the case-1 overload for the header and then raises the case. Any earlier data and
// lc stay in the object, but serializeAs ignores them because case 2 has no Lc.
uint32_t CmdSet_ApduFields::compose(uint8_t c, uint8_t i, uint8_t q1, uint8_t q2, uint64_t newLe)
{
    compose(c, i, q1, q2);
    apduCase = 2;
    le = newLe;
    return COSAPI_RET_OK;
}

uint32_t CmdSet_ApduFields::compose(uint8_t c, uint8_t i, uint8_t q1, uint8_t q2, const uint8_t *newData,
                                    uint64_t newLc)
{
    compose(c, i, q1, q2);
    apduCase = 3;
    data = newData;
    lc = newLc;
    return COSAPI_RET_OK;
}

uint32_t CmdSet_ApduFields::compose(uint8_t c, uint8_t i, uint8_t q1, uint8_t q2, const uint8_t *newData,
                                    uint64_t newLc, uint64_t newLe)
{
    compose(c, i, q1, q2, newData, newLc);
    apduCase = 4;
    le = newLe;
    return COSAPI_RET_OK;
}

/* Writes one length field of the given form; returns the bytes written. */
static uint64_t putLength(CmdSet_ApduForm form, uint64_t value, uint8_t *out)
{
    // Short form writes only the low byte, so Le 256 goes out as 00.
    if (form == CMDSET_APDU_SHORT) {
        out[0] = (uint8_t)value;
        return 1;
    }
    if (form == CMDSET_APDU_EXTENDED_BE) {
        out[0] = (uint8_t)(value >> 8);
        out[1] = (uint8_t)value;
    } else {
        out[0] = (uint8_t)value;
        out[1] = (uint8_t)(value >> 8);
    }
    return 2;
}

uint32_t CmdSet_ApduFields::serializeAs(CmdSet_ApduForm form, uint8_t *out, uint64_t *outLen) const
{
    if (outLen == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    if (apduCase < 1 || apduCase > 4)
        return COSAPI_RET_CMD_CASE_INVALID;

    const bool hasLc = (apduCase == 3 || apduCase == 4);
    const bool hasLe = (apduCase == 2 || apduCase == 4);
    const bool extended = (form != CMDSET_APDU_SHORT);
    /* A length the field cannot carry is refused rather than truncated. Le
     * 256 (short) and 65536 (extended) travel as zeros, as ISO 7816-4 reads
     * them. */
    const uint64_t maxLc = extended ? 0xFFFFu : 0xFFu;
    const uint64_t maxLe = extended ? 0x10000u : 0x100u;
    if ((hasLc && lc > maxLc) || (hasLe && le > maxLe))
        return COSAPI_RET_ARGUMENTBAD;

    const uint64_t fieldLen = extended ? 2 : 1;
    // Example: extended case 4 with lc 3 gives 4 header bytes, 1 zero byte, 2 Lc bytes, 3 data
    // bytes and 2 Le bytes, 12 in all. Short form gives 4 + 1 + 3 + 1 = 9.
    uint64_t total = 4;
    if (extended && (hasLc || hasLe))
        total += 1;
    if (hasLc)
        total += fieldLen + lc;
    if (hasLe)
        total += fieldLen;

    if (out == nullptr) {
        *outLen = total;
        return COSAPI_RET_OK;
    }
    if (*outLen < total)
        return COSAPI_RET_BUFFER_TOO_SMALL;

    uint64_t pos = 0;
    out[pos++] = cla;
    out[pos++] = ins;
    out[pos++] = p1;
    out[pos++] = p2;
    if (extended && (hasLc || hasLe))
        out[pos++] = 0x00;
    if (hasLc) {
        pos += putLength(form, lc, out + pos);
        if (lc > 0) {
            // With lc above 0 and null data, the data field is sent as zeros.
            if (data != nullptr)
                memcpy(out + pos, data, lc);
            else
                memset(out + pos, 0, lc);
        }
        pos += lc;
    }
    if (hasLe)
        pos += putLength(form, le, out + pos);
    *outLen = pos;
    return COSAPI_RET_OK;
}
