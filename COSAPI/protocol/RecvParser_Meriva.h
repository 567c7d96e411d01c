/*
 * Maps the status byte of a disk answer (with the command byte the disk
 * echoed) to a library code. Stateless.
 */
#ifndef COSAPI_RECVPARSER_MERIVA_H
#define COSAPI_RECVPARSER_MERIVA_H

#include <stdint.h>

class RecvParser_Meriva {
public:
    RecvParser_Meriva();
    ~RecvParser_Meriva();

    static uint32_t receiveData2COSRet(uint8_t cmd, uint8_t status);
};

#endif
