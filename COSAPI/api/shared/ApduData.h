/*
 * Data field of one APDU, built field by field in the order a command lays
 * it out, within what the extended Lc can announce and what the carrier's
 * message holds beside the header, the Lc and the Le; and the one road from
 * that data to the request. PINs and keys travel in these fields, so the
 * storage is wiped when released.
 */
#ifndef COSAPI_APDUDATA_H
#define COSAPI_APDUDATA_H

#include <stdint.h>

#include "COSAPI.h"
#include "api/shared/CommandData.h"
#include "protocol/CmdSet_UKeyEx.h"

/* The largest data field of an extended-length APDU (a two-byte Lc). */
#define APDU_DATA_MAX 0xFFFFu
/* The largest Le of the extended form (65536 travels as 00 00). */
#define APDU_LE_MAX 0x10000u
/* The Le of an APDU that carries none. */
#define APDU_NO_LE UINT64_MAX

/* The room for the data of an extended APDU with Le le (APDU_NO_LE: none)
   in a message of at most messageMax bytes: the message less CLA INS P1
   P2, the 00, the two-byte Lc and, where there is an Le, its two bytes;
   never more than the Lc announces. An Le that its two bytes cannot carry
   leaves no room. */
constexpr uint64_t ApduData_Room(uint64_t messageMax, uint64_t le)
{
    if (le != APDU_NO_LE && le > APDU_LE_MAX)
        return 0;
    const uint64_t beside = le == APDU_NO_LE ? 7 : 9;
    if (messageMax < beside)
        return 0;
    return messageMax - beside < APDU_DATA_MAX ? messageMax - beside : APDU_DATA_MAX;
}

/* The data knows its APDU's Le from the start, so that the room of every
   field already leaves the Le its bytes: a field that the message cannot
   carry is refused before a byte of it is read, not when the whole APDU
   is found too long after it was copied. With an Le beyond APDU_LE_MAX no
   field fits (an APDU without any is refused by its serializer). A field
   beyond the room or a pointer without bytes makes bad() true; compose()
   then answers ARGUMENTBAD and nothing is sent. */
class ApduData : public CommandData {
public:
    /* An APDU without Le whose carrier takes any extended APDU. */
    ApduData() : ApduData(UINT64_MAX, APDU_NO_LE) {}
    /* An APDU with Le le (APDU_NO_LE: none) in a message of at most
       messageMax bytes. */
    ApduData(uint64_t messageMax, uint64_t le) : CommandData(ApduData_Room(messageMax, le)), le_(le) {}
    /* An APDU of the header and Le le alone, without a data field. */
    static ApduData leOnly(uint64_t le)
    {
        ApduData d(0, le);
        d.field_ = false;
        return d;
    }

    uint64_t le() const { return le_; }

    /* The request of this data under the header given: header and Le for
       leOnly, else the data field and, where the APDU has one, the Le.
       ARGUMENTBAD (request untouched) when a field could not be taken. The
       request points into this data, which must outlive its sending. */
    uint32_t compose(CmdSet_UKeyEx &request, uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2) const
    {
        if (bad())
            return COSAPI_RET_ARGUMENTBAD;
        if (!field_)
            return request.compose(cla, ins, p1, p2, le_);
        if (le_ == APDU_NO_LE)
            return request.compose(cla, ins, p1, p2, data(), size());
        return request.compose(cla, ins, p1, p2, data(), size(), le_);
    }

private:
    uint64_t le_;
    bool field_ = true;
};

#endif
