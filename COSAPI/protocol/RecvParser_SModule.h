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

    /* The code of a confirmation code, whatever the command it answers. */
    static uint32_t receiveData2COSRet(uint8_t status);

    /* The code of the module's answer to `command`. A module that runs an
     * operation (a verification: codes 0xD_, an enrollment: 0xE_, an image
     * capture: 0xF_) answers every command with that operation's progress.
     * Such a status of success or progress (done, waiting, a press) answers
     * only the command that starts that operation (0x31 the enrollment, 0x32
     * and 0x33 the verification, 0x43 to 0x45 the image) and the state poll
     * (0xF1, which takes every status as receiveData2COSRet does); answering
     * any other command it is COSAPI_RET_DEV_DEV_OPERATING: the module
     * reports an operation it runs, and nothing of this command was done.
     * Every other status (0x00, the failures of an operation, the codes
     * common to all commands) as receiveData2COSRet. */
    static uint32_t answer2COSRet(uint8_t command, uint8_t status);
};

#endif
