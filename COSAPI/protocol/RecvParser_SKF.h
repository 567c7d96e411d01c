/*
 * Maps an ISO 7816 status word (SW1 high) to a library code, and the
 * fingerprint state byte that a 6Fxx status word or a state answer carries.
 * Stateless.
 */
#ifndef COSAPI_RECVPARSER_SKF_H
#define COSAPI_RECVPARSER_SKF_H

#include <stdint.h>

class RecvParser_SKF {
public:
    RecvParser_SKF();
    ~RecvParser_SKF();

    static uint32_t receiveData2COSRet(uint16_t sw);
    static uint32_t fpState2COSRet(uint8_t state);
};

#endif
