/*
 * Fingerprint API of the USB fingerprint module key: extended APDUs of class
 * FE over the HID sender. The key matches by itself and names fingerprints
 * by 32-byte identifiers of its own choice; the identifier that an
 * enrollment created is found by comparing the key's list before and after.
 */
#ifndef COSAPI_FPAPI_MODULEKEY_H
#define COSAPI_FPAPI_MODULEKEY_H

#include <stdint.h>

#include "api/fingerprint/KeyFPAPI.h"
#include "senders/BaseAPIEx_USBKey.h"

/* Length of a key's fingerprint identifier. */
#define MODULEKEY_FP_ID_LEN 32u
#define MODULEKEY_MAX_SLOT  0xFFu /* a slot in one byte */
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

protected:
    uint32_t exchange(void *devHandle, _deviceContext *ctx, CmdSet_UKeyEx *request, CmdSet_UKeyEx *response,
                      bool withData) override;

private:
    /* FE ins p1 00, Le 0: the answer's whole identifiers into the records
       of an array under the output rule of putEntries (bytes short of an
       identifier are ignored); on HOST_MEMORY the buffers of the records
       filled are freed. */
    template <class Entry>
    uint32_t readIdentifiers(void *devHandle, _deviceContext *ctx, uint8_t ins, uint8_t p1, Entry *array,
                             uint64_t *count);
    /* FE ins 00 00 with the caller's data. */
    uint32_t importData(void *devHandle, _deviceContext *ctx, uint8_t ins, const uint8_t *data, uint64_t len);
};

#endif
