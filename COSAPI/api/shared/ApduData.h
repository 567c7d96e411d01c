/*
 * Data field of one APDU, built field by field in the order a command lays
 * it out, within what the extended Lc can announce. PINs and keys travel in
 * these fields, so the storage is wiped when released.
 */
#ifndef COSAPI_APDUDATA_H
#define COSAPI_APDUDATA_H

#include <stdint.h>

#include "api/shared/CommandData.h"

/* The largest data field of an extended-length APDU (a two-byte Lc). */
#define APDU_DATA_MAX 0xFFFFu

/* A field beyond APDU_DATA_MAX, or a pointer without bytes, makes bad()
   true: the caller then answers ARGUMENTBAD before anything is sent, as the
   APDU serializer answers a length its Lc cannot carry. */
class ApduData : public CommandData {
public:
    ApduData() : CommandData(APDU_DATA_MAX) {}
    /* For a carrier that takes less than an extended APDU: at most capacity
       data bytes (never more than APDU_DATA_MAX). */
    explicit ApduData(uint64_t capacity) : CommandData(capacity < APDU_DATA_MAX ? capacity : APDU_DATA_MAX) {}
};

#endif
