/*
 * Fingerprint API of the modules that speak the module command set (one
 * command byte, optional data; the answer's first byte is the module's
 * confirmation code).
 *
 * FPAPI_SModuleBase holds every operation of these modules once: enrollment
 * and verification started in the module and polled, the slot list read as
 * an occupancy bitmap, deletion, abort, calibration, sensor images and the
 * system-parameter read. The families differ only in their sender and in a
 * few time-outs and repeats, which each concrete class supplies through
 * exchange(), and in which operations they offer at all (capabilities: an
 * operation a family lacks answers NOT_SUPPORTED without reading anything).
 *
 * Slots: 0..255, named by index records (FP_RECORD_INDEX, slot in value);
 * on the wire 16 bits high byte first, one byte in verification by list. A
 * record whose slot does not fit its field is refused rather than cut down
 * to another slot (enrollment, deletion, verification).
 */
#ifndef COSAPI_FPAPI_SMODULEBASE_H
#define COSAPI_FPAPI_SMODULEBASE_H

#include <stdint.h>

#include "COSAPI.h"
#include "protocol/CmdSet_SModule.h"
#include "api/fingerprint/FPAPI.h"
#include "protocol/RecvParser_SModule.h"
#include "api/shared/SModuleFP.h"

class FPAPI_SModuleBase : public FPAPI {
public:
    /* What a family offers. */
    enum : unsigned {
        CAP_TEMPLATES = 1u, /* enroll, verify, both polls, list, delete */
        CAP_CALIBRATE = 2u,
        CAP_IMAGES = 4u,
    };
    /* Why an exchange is made, for the families' time-outs and repeats. */
    enum Purpose { PURPOSE_COMMAND, PURPOSE_ENROLL_POLL, PURPOSE_VERIFY_POLL, PURPOSE_ABORT };

    explicit FPAPI_SModuleBase(unsigned capabilities);
    ~FPAPI_SModuleBase() override;

    uint32_t enrollFP(void *devHandle, _deviceContext *ctx, const _COSAPI_EnrollFPMessage *msg) override;
    uint32_t getEnrollFPState(void *devHandle, _deviceContext *ctx, const _COSAPI_GetFPStatusParam *statusParam,
                              _COSAPI_FPRecord *newFP) override;
    /* By list: one byte a slot in one command, so at most commandDataRoom()
     * records; a longer list is ARGUMENTBAD before any record is read. */
    uint32_t verifyFP(void *devHandle, _deviceContext *ctx, const _COSAPI_VerifyFPMessage *msg) override;
    using FPAPI::verifyFP;
    /* results, when given, must have room for one result: *count is its
     * capacity on entry (0 gives BUFFER_TOO_SMALL with *count = 1 before any
     * exchange). On success *count = 1. */
    uint32_t getVerifyFPState(void *devHandle, _deviceContext *ctx, const _COSAPI_GetFPStatusParam *statusParam,
                              _COSAPI_VerifyFPResult *results, uint64_t *count) override;
    /* The abort of no operation of this connection: an answer with any
     * operation's progress is COSAPI_RET_DEV_DEV_OPERATING. */
    uint32_t abortFP(void *devHandle, _deviceContext *ctx) override;
    /* The abort of this connection's operation: answered with that
     * operation's "done", it is COSAPI_RET_OK. */
    uint32_t abortOperation(void *devHandle, _deviceContext *ctx, DeviceOperation::Kind kind) override;
    uint32_t calibrateFP(void *devHandle, _deviceContext *ctx) override;
    uint32_t getFPList(void *devHandle, _deviceContext *ctx, _COSAPI_FPRecord *list, uint64_t *count) override;
    uint32_t deleteFP(void *devHandle, _deviceContext *ctx, const _COSAPI_FPRecord *list, uint64_t count) override;
    /* imageKind 0, 1, 2; the exchange gets a copy of ctx with a 60 s time-out. */
    uint32_t getSensorImage(void *devHandle, _deviceContext *ctx, uint8_t imageKind, uint8_t *image,
                            uint64_t *len) override;

    uint32_t readIndexTable(void *devHandle, _deviceContext *ctx, _COSAPI_FPRecord *list, uint64_t *count);
    uint32_t deleteCharacter(void *devHandle, _deviceContext *ctx, uint64_t start, uint64_t count);
    uint32_t deleteAllCharacters(void *devHandle, _deviceContext *ctx);
    uint32_t readSysPara(void *devHandle, _deviceContext *ctx, _AutoModuleSysParam *param);

    RecvParser_SModule *recvParser; /* owned */
    uint64_t m_enrolledIndex;       /* slot of the last enrollment command */

protected:
    virtual bool hasSender() const = 0;
    /* Verification by list is allowed (feature record, or always). */
    virtual bool verifyListAllowed() const = 0;
    /* The most data bytes one command carries on the family's carrier, in
     * the channel when it is open (SModuleFP_DataRoom of its sender). */
    virtual uint64_t commandDataRoom() const = 0;
    /* The mass-storage module keeps the slot even when the command fails. */
    virtual bool keepSlotOfFailedEnroll() const { return false; }
    /* One exchange through the family's sender; a sender failure is returned. */
    virtual uint32_t exchange(void *devHandle, _deviceContext *ctx, CmdSet_SModule *request, CmdSet_SModule *response,
                              Purpose purpose) = 0;

    /* sender, then parser object. */
    uint32_t checkObjects() const;
    /* Compose, exchange and map the confirmation code (of an answer to a
     * command that concerns the operation `concerned`: the one a poll polls,
     * the one an abort ends). wantData gives the response its receive
     * buffer. */
    uint32_t command(void *devHandle, _deviceContext *ctx, uint8_t code, const uint8_t *data, uint64_t dataLen,
                     bool wantData, CmdSet_SModule *response, Purpose purpose = PURPOSE_COMMAND,
                     RecvParser_SModule::Operation concerned = RecvParser_SModule::Operation::None);
    /* Objects checked, then a command whose answer is its confirmation code. */
    uint32_t answerCodeOnly(void *devHandle, _deviceContext *ctx, uint8_t code, const uint8_t *data, uint64_t dataLen,
                            Purpose purpose = PURPOSE_COMMAND,
                            RecvParser_SModule::Operation concerned = RecvParser_SModule::Operation::None);
    /* NOT_SUPPORTED when the family lacks the capability, then checkObjects. */
    uint32_t admit(unsigned capability) const;

private:
    bool offers(unsigned capability) const { return (capabilities_ & capability) != 0; }
    unsigned capabilities_;
};

#endif
