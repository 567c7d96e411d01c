/*
 * Fingerprint API of the USB fingerprint module key: extended APDUs of class
 * FE over the HID sender. The key matches by itself and names fingerprints
 * by 32-byte identifiers of its own choice; the identifier that an
 * enrollment created is found by comparing the key's list before and after.
 */
#ifndef COSAPI_FPAPI_MODULEKEY_H
#define COSAPI_FPAPI_MODULEKEY_H

#include <stdint.h>

#include "KeyFPAPI.h"
#include "BaseAPIEx_USBKey.h"

class CmdSet_UKeyEx;

/* Length of a key's fingerprint identifier. */
#define MODULEKEY_FP_ID_LEN 32u
class FPAPI_ModuleKey : public KeyFPAPI<BaseAPIEx_USBKey> {
public:
    explicit FPAPI_ModuleKey(BaseAPIEx_USBKey *sender);
    ~FPAPI_ModuleKey() override;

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
    uint32_t getEnrollFPData(void *devHandle, _deviceContext *ctx, uint8_t *out, uint64_t *len) override;
    uint32_t getEnrollFPModule(void *devHandle, _deviceContext *ctx, uint8_t *out, uint64_t *len) override;
    uint32_t importFPData(void *devHandle, _deviceContext *ctx, const uint8_t *data, uint64_t len) override;
    uint32_t importFPModule(void *devHandle, _deviceContext *ctx, const uint8_t *data, uint64_t len) override;
    uint32_t enrollImage(void *devHandle, _deviceContext *ctx) override;
    uint32_t getSensorImage(void *devHandle, _deviceContext *ctx, uint8_t imageKind, uint8_t *image,
                            uint64_t *len) override;

    /* Fills records[0..n) with the n whole identifiers of a list answer
       (trailing bytes short of an identifier are ignored). A data record
       whose buffer holds at least an identifier keeps its buffer; any other
       entry gets a new one. On HOST_MEMORY the buffers of the entries
       filled are freed. */
    static uint32_t fillIdentifiers(const uint8_t *data, uint64_t dataLen, _COSAPI_FPRecord *records, uint64_t n);

private:
    uint32_t exchange(void *devHandle, _deviceContext *ctx, CmdSet_UKeyEx *request, CmdSet_UKeyEx *response,
                      bool withData);
    /* A command of the form FE ins p1 p2 with Le 0 whose status word alone is the result. */
    uint32_t simpleCommand(void *devHandle, _deviceContext *ctx, uint8_t ins);
    uint32_t readData(void *devHandle, _deviceContext *ctx, uint8_t ins, uint8_t *out, uint64_t *len);
    uint32_t importData(void *devHandle, _deviceContext *ctx, uint8_t ins, const uint8_t *data, uint64_t len);
    /* The state poll (FE 75 00 00): the state byte's code, or the failure. */
    uint32_t pollState(void *devHandle, _deviceContext *ctx, uint64_t le);
};

#endif
