/*
 * Fingerprint API of the WBF key: extended APDUs of class FE over the WBF
 * sender, several of them carrying a short ASCII label. The key names
 * fingerprints by one-byte slots, each of which carries a 32-byte user ID;
 * the caller picks per record whether it gets the slot (empty or index
 * record) or the user ID (data record).
 */
#ifndef COSAPI_FPAPI_WBFKEY_H
#define COSAPI_FPAPI_WBFKEY_H

#include <stdint.h>

#include "api/fingerprint/KeyFPAPI.h"
#include "senders/BaseAPIEx_WBFKey.h"

/* Room for one user ID in a record. */
#define WBFKEY_USER_ID_LEN 32u
/* A slot s travels as s + 1 in one byte, and 0 there names every slot. */
#define WBFKEY_MAX_SLOT 0xFEu
/* Score of every verification result. */
#define WBFKEY_MATCH_SCORE 100

class FPAPI_WBFKey : public KeyFPAPI<BaseAPIEx_WBFKey> {
public:
    explicit FPAPI_WBFKey(BaseAPIEx_WBFKey *sender);
    ~FPAPI_WBFKey() override;

    uint32_t enrollFP(void *devHandle, _deviceContext *ctx, const _COSAPI_EnrollFPMessage *msg) override;
    uint32_t getEnrollFPState(void *devHandle, _deviceContext *ctx, const _COSAPI_GetFPStatusParam *statusParam,
                              _COSAPI_FPRecord *newFP) override;
    using FPAPI::verifyFP;
    uint32_t verifyFP(void *devHandle, _deviceContext *ctx, const _COSAPI_VerifyFPMessage *msg) override;
    uint32_t getVerifyFPState(void *devHandle, _deviceContext *ctx, const _COSAPI_GetFPStatusParam *statusParam,
                              _COSAPI_VerifyFPResult *results, uint64_t *count) override;
    uint32_t abortFP(void *devHandle, _deviceContext *ctx) override;
    uint32_t calibrateFP(void *devHandle, _deviceContext *ctx) override;
    uint32_t getFPList(void *devHandle, _deviceContext *ctx, _COSAPI_FPRecord *list, uint64_t *count) override;
    uint32_t deleteFP(void *devHandle, _deviceContext *ctx, const _COSAPI_FPRecord *list, uint64_t count) override;
    uint32_t getSensorImage(void *devHandle, _deviceContext *ctx, uint8_t imageKind, uint8_t *image,
                            uint64_t *len) override;
    uint32_t isFPRecordsEqual(void *devHandle, _deviceContext *ctx, const _COSAPI_FPRecord *a,
                              const _COSAPI_FPRecord *b) override;

    /* The user ID of one slot (null out: length query; too small: BUFFER_TOO_SMALL, *len unchanged). */
    uint32_t getUserID(void *devHandle, _deviceContext *ctx, uint64_t fpIndex, uint8_t *out, uint64_t *len);
    /* The user IDs of all slots, 32 bytes each, in the order of the slot list. */
    uint32_t getAllUserID(void *devHandle, _deviceContext *ctx, uint8_t *out, uint64_t *len);

protected:
    uint32_t exchange(void *devHandle, _deviceContext *ctx, CmdSet_UKeyEx *request, CmdSet_UKeyEx *response,
                      bool withData) override;

private:
    /* FE ins p1 00 with a label as data; the status word is the result. */
    uint32_t labelCommand(void *devHandle, _deviceContext *ctx, uint8_t ins, uint8_t p1, const char *label);
    /* Turns a caller's record into the given slot, in the form its type
       asks for: data record -> the slot's user ID, empty or index record ->
       the slot number; any other type -> ARGUMENTBAD. */
    uint32_t fillRecord(void *devHandle, _deviceContext *ctx, _COSAPI_FPRecord *record, uint8_t slot);
    /* A slot's user ID into a data record whose buffer holds one; its length is stored. */
    uint32_t putUserID(void *devHandle, _deviceContext *ctx, uint64_t slot, _COSAPI_FPRecord *record);
    /* The user ID a record stands for, in a scratch data record. */
    uint32_t userIdOf(void *devHandle, _deviceContext *ctx, const _COSAPI_FPRecord *record, _COSAPI_FPRecord *scratch);
};

#endif
