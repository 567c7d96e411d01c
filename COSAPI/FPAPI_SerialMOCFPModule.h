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
 *
 * The pure parsers of module answers (SModuleFP_*) check every length
 * against the bytes that actually arrived.
 */
#ifndef COSAPI_FPAPI_SERIALMOCFPMODULE_H
#define COSAPI_FPAPI_SERIALMOCFPMODULE_H

#include <stdint.h>

#include "BaseAPIEx_BHolmModule.h"
#include "BaseAPIEx_SerialFPModule.h"
#include "BaseAPIEx_USBKey.h"
#include "BaseAPIEx_WBFKey.h"
#include "COSAPI.h"
#include "CmdSet_SModule.h"
#include "FPAPI.h"
#include "RecvParser_SModule.h"

/* Answer of module command 0xA1, byte for byte. */
struct _AutoModuleSysParam {
    uint8_t version[4];
    uint8_t fpIndexLimit; /* one past the highest slot */
    uint8_t fpIndexBase;  /* lowest slot */
    uint8_t serialNumber[16];
    uint8_t identification[16];
};
static_assert(sizeof(_AutoModuleSysParam) == 38, "_AutoModuleSysParam is the 38-byte answer");

/* Module commands of the fingerprint and self-test operations. */
enum : uint8_t {
    SMODULE_FP_CMD_ENROLL = 0x31,
    SMODULE_FP_CMD_STATE = 0xF1,
    SMODULE_FP_CMD_VERIFY_RANGE = 0x32,
    SMODULE_FP_CMD_VERIFY_LIST = 0x33,
    SMODULE_FP_CMD_ABORT = 0xF2,
    SMODULE_FP_CMD_CALIBRATE = 0x40,
    SMODULE_FP_CMD_INDEX_TABLE = 0x1F,
    SMODULE_FP_CMD_DELETE = 0x0C,
    SMODULE_FP_CMD_DELETE_ALL = 0x0D,
    SMODULE_FP_CMD_IMAGE0 = 0x43,
    SMODULE_FP_CMD_SYSPARAM = 0xA1,
    SMODULE_FP_CMD_SELFTEST = 0xFE,
    SMODULE_FP_CMD_CHECK_VALID = 0x08,
};

#define SMODULE_FP_SLOTS 256u
#define SMODULE_FP_BITMAP_LEN 32u
#define SMODULE_FP_VERIFY_RESULT_LEN 4u
#define SMODULE_FP_IMAGE_TIMEOUT_MS 60000u
#define SMODULE_FP_STATE_RESENDS 10u
#define SMODULE_FP_MAX_WIRE_SLOT 0xFFFFu /* a slot in two bytes */
#define SMODULE_FP_MAX_LIST_SLOT 0xFFu   /* a slot in verification by list */

/* ---- Pure answer parsers (no device, no state) -------------------------- */

/* Verification result: slot (2 bytes, high first) and score (2 bytes, high
 * first); later bytes are ignored. RECEIVE_DATA_INVALID under 4 bytes. */
uint32_t SModuleFP_ParseVerifyResult(const uint8_t *data, uint64_t len, uint64_t *slot, int32_t *score);

/* Occupancy bitmap (bit n%8 of byte n/8 = slot n; only the first 32 bytes
 * count). list null: *count = number of occupied slots. list given: *count
 * is its capacity; too small gives BUFFER_TOO_SMALL with the needed count
 * and the list untouched; else the slots in ascending order as index
 * records and *count = their number. Under 32 bytes: RECEIVE_DATA_INVALID,
 * nothing written. */
uint32_t SModuleFP_ParseIndexTable(const uint8_t *data, uint64_t len, _COSAPI_FPRecord *list, uint64_t *count);

/* Answer bytes handed out whole: out null stores the length; a capacity in
 * *outLen below len gives BUFFER_TOO_SMALL with *outLen unchanged. */
uint32_t SModuleFP_CopyAnswer(const uint8_t *data, uint64_t len, uint8_t *out, uint64_t *outLen);

/* First 38 bytes of a system-parameter answer; RECEIVE_DATA_INVALID (param
 * untouched) when fewer arrived. */
uint32_t SModuleFP_ParseSysParam(const uint8_t *data, uint64_t len, _AutoModuleSysParam *param);

/* ---- One exchange on each sender ------------------------------------------ */

/* The sender's current channel (its sessionCrypt) is used. Serial: with a
 * parser the sender's repeating form, without one the plain exchange. USB:
 * timeoutMs applies to every report of the exchange (0: no limit). */
uint32_t SModuleFP_Send(BaseAPIEx_SerialFPModule *sender, RecvParser_SModule *parser, void *devHandle,
                        _deviceContext *ctx, CmdSet_SModule *request, CmdSet_SModule *response);
uint32_t SModuleFP_Send(BaseAPIEx_USBKey *sender, uint64_t timeoutMs, void *devHandle, _deviceContext *ctx,
                        CmdSet_SModule *request, CmdSet_SModule *response);
uint32_t SModuleFP_Send(BaseAPIEx_WBFKey *sender, void *devHandle, _deviceContext *ctx, CmdSet_SModule *request,
                        CmdSet_SModule *response);
uint32_t SModuleFP_Send(BaseAPIEx_BHolmModule *sender, void *devHandle, _deviceContext *ctx,
                        CmdSet_SModule *request, CmdSet_SModule *response);

/* ---- The shared fingerprint API ------------------------------------------- */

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
    uint32_t verifyFP(void *devHandle, _deviceContext *ctx, const _COSAPI_VerifyFPMessage *msg) override;
    using FPAPI::verifyFP;
    /* results, when given, must have room for one result: *count is its
     * capacity on entry (0 gives BUFFER_TOO_SMALL with *count = 1 before any
     * exchange). On success *count = 1. */
    uint32_t getVerifyFPState(void *devHandle, _deviceContext *ctx, const _COSAPI_GetFPStatusParam *statusParam,
                              _COSAPI_VerifyFPResult *results, uint64_t *count) override;
    uint32_t abortFP(void *devHandle, _deviceContext *ctx) override;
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
    /* The mass-storage module keeps the slot even when the command fails. */
    virtual bool keepSlotOfFailedEnroll() const { return false; }
    /* One exchange through the family's sender; a sender failure is returned. */
    virtual uint32_t exchange(void *devHandle, _deviceContext *ctx, CmdSet_SModule *request,
                              CmdSet_SModule *response, Purpose purpose) = 0;

    /* sender, then parser object. */
    uint32_t checkObjects() const;
    /* Compose, exchange and map the confirmation code. wantData gives the
     * response its receive buffer. */
    uint32_t command(void *devHandle, _deviceContext *ctx, uint8_t code, const uint8_t *data, uint64_t dataLen,
                     bool wantData, CmdSet_SModule *response, Purpose purpose = PURPOSE_COMMAND);

private:
    bool offers(unsigned capability) const { return (capabilities_ & capability) != 0; }
    unsigned capabilities_;
};

/* Serial line; exchanges through the sender's repeating form. */
class FPAPI_SerialMOCFPModule : public FPAPI_SModuleBase {
public:
    explicit FPAPI_SerialMOCFPModule(BaseAPIEx_SerialFPModule *sender);
    ~FPAPI_SerialMOCFPModule() override;

    BaseAPIEx_SerialFPModule *baseAPI;

protected:
    bool hasSender() const override { return baseAPI != nullptr; }
    bool verifyListAllowed() const override;
    uint32_t exchange(void *devHandle, _deviceContext *ctx, CmdSet_SModule *request, CmdSet_SModule *response,
                      Purpose purpose) override;
};

#endif
