/*
 * One APDU of the TF-card key's PIN and bank-key APIs: 80 INS P1 P2 in the
 * extended form with a data field (Lc 0 without data), sent through the
 * TF-card sender with its session crypt record and a fresh CCore record,
 * the status word turned into a library code.
 */
#ifndef COSAPI_CCOREAPDU_H
#define COSAPI_CCOREAPDU_H

#include <stdint.h>

#include "api/shared/ApduData.h"
#include "senders/BaseAPIEx_CCore.h"
#include "api/shared/KeyApdu.h"

/* reply null: only the status word counts; otherwise the answer's data are
   kept in it. A data field that could not be taken (too long, or a length
   without bytes) is ARGUMENTBAD and nothing is sent. */
inline uint32_t CCoreApdu_Exchange(BaseAPIEx_CCore *sender, void *devHandle, _deviceContext *ctx, uint8_t ins,
                                   uint8_t p1, uint8_t p2, const ApduData &data, CmdSet_UKeyEx *reply)
{
    CmdSet_UKeyEx request;
    uint32_t rc = data.compose(request, 0x80, ins, p1, p2);
    if (rc != COSAPI_RET_OK)
        return rc;
    CmdSet_UKeyEx statusOnly;
    return KeyApdu_Exchange<ProtocalParam_CCore>(sender, sender->sessionCrypt, devHandle, ctx, &request,
                                                 reply != nullptr ? reply : &statusOnly, reply != nullptr);
}

#endif
