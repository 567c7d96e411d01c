/*
 * Maps a fingerprint module's confirmation code to a library code.
 * Stateless.
 */
#ifndef COSAPI_RECVPARSER_SMODULE_H
#define COSAPI_RECVPARSER_SMODULE_H

#include <stdint.h>

class RecvParser_SModule {
public:
    RecvParser_SModule();
    ~RecvParser_SModule();

    static uint32_t receiveData2COSRet(uint8_t status);
};

#endif
