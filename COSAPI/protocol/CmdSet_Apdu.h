/*
 * Request fields and compose overloads shared by the three APDU kinds
 * (CmdSet_UKey, CmdSet_UKeyEx, CmdSet_UKeyEx_LittleEndian), and the
 * serializer of the ISO 7816-4 command cases in their three forms.
 */
#ifndef COSAPI_CMDSET_APDU_H
#define COSAPI_CMDSET_APDU_H

#include <stdint.h>

/* Wire form of an APDU's length fields. */
enum CmdSet_ApduForm {
    CMDSET_APDU_SHORT = 0,       /* one byte each */
    CMDSET_APDU_EXTENDED_BE = 1, /* 00 then two bytes, high first */
    CMDSET_APDU_EXTENDED_LE = 2  /* 00 then two bytes, low first */
};

class CmdSet_ApduFields {
public:
    /* case 1: header only */
    uint32_t compose(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2);
    /* case 2: header, Le */
    uint32_t compose(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, uint64_t le);
    /* case 3: header, Lc, data */
    uint32_t compose(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, const uint8_t *data, uint64_t lc);
    /* case 4: header, Lc, data, Le */
    uint32_t compose(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, const uint8_t *data, uint64_t lc, uint64_t le);

    int32_t apduCase = 0;
    uint8_t cla = 0;
    uint8_t ins = 0;
    uint8_t p1 = 0;
    uint8_t p2 = 0;
    const uint8_t *data = nullptr;
    uint64_t lc = 0;
    uint64_t le = 0;

    /* Answer: SW1 in the high byte. */
    uint16_t sw = 0;

protected:
    /* Writes the command APDU in the given form. outLen null: ARGUMENTBAD;
     * no valid case: CMD_CASE_INVALID; Lc or Le beyond what the form's
     * length field carries: ARGUMENTBAD; out null: length query; short
     * capacity: BUFFER_TOO_SMALL with outLen unchanged. */
    uint32_t serializeAs(CmdSet_ApduForm form, uint8_t *out, uint64_t *outLen) const;
};

#endif
