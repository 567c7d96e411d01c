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

    /* The code of a status byte, with the echo that tells a refused PIN or
     * fingerprint command (bit 0x80) from others, whatever command was
     * sent. */
    static uint32_t receiveData2COSRet(uint8_t cmd, uint8_t status);

    /* The code of the disk's answer to `asked`: the command written, or for
     * the read of a started operation's answer (a poll) that operation's
     * start (0x01 the enrollment, 0x02 the verification). The echo (bit 0x80
     * aside: a refusal) names whose answer it is. The asked command's own
     * answer, and for a poll its abort's (0x04: the abort ends what was
     * started), as receiveData2COSRet. A disk that runs an enrollment or a
     * verification carries out other commands and answers them with that
     * operation's progress or its end, echoing its start: answering any
     * other command it is COSAPI_RET_DEV_DEV_OPERATING, which claims
     * nothing of that command (it may have been carried out), never its
     * success nor its refusal. An answer of any other command is
     * COSAPI_RET_RECEIVE_DATA_INVALID. */
    static uint32_t answer2COSRet(uint8_t asked, uint8_t echo, uint8_t status);
};

#endif
