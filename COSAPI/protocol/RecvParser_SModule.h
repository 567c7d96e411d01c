/*
 * Maps a fingerprint module's confirmation code to a library code.
 * Stateless.
 */
#ifndef COSAPI_RECVPARSER_SMODULE_H
#define COSAPI_RECVPARSER_SMODULE_H

#include <stdint.h>

class RecvParser_SModule {
public:
    /* The operations a module runs across commands, as its statuses name
     * them: a verification (codes 0xD_), an enrollment (0xE_), an image
     * capture (0xF_). */
    enum class Operation : uint8_t { None, Verification, Enrollment, Image };

    RecvParser_SModule();
    ~RecvParser_SModule();

    /* The code of a confirmation code, whatever the command it answers. */
    static uint32_t receiveData2COSRet(uint8_t status);

    /* The code of the module's answer to `command`, which concerns the
     * operation `concerned`: the one a state poll (0xF1) polls, the one an
     * abort (0xF2) ends; None when the caller runs no operation, and for
     * every other command. A module that runs an operation answers every
     * command with that operation's progress. Such a status of success or
     * progress (done, waiting, a press) answers only the command that starts
     * that operation (0x31 the enrollment, 0x32 and 0x33 the verification,
     * 0x43 to 0x45 the image) and the state poll of that operation, which
     * take it as receiveData2COSRet does; the abort of that operation
     * answered with its "done" (0xE1, 0xD1, 0xF1) is COSAPI_RET_OK: the
     * operation is over, with or without its result. Any other command, a
     * poll of another operation included, answered with it is
     * COSAPI_RET_DEV_DEV_OPERATING: the module reports an operation it runs,
     * and nothing of this command was done. Every other status (0x00, the
     * failures of an operation, the codes common to all commands) as
     * receiveData2COSRet. */
    static uint32_t answer2COSRet(uint8_t command, uint8_t status, Operation concerned = Operation::None);
};

#endif
