/*
 * Fingerprint API of the SKF smart key (COS type 9): class-80 extended APDUs
 * over the HID key sender with the smart keys' report record. Fingerprints
 * are one-byte slots; a verification can name one 16-bit slot; deletion
 * takes any number of slots in one command. Templates, data and images are
 * not offered.
 */
#ifndef COSAPI_FPAPI_SKFKEY_H
#define COSAPI_FPAPI_SKFKEY_H

#include <stdint.h>

#include "senders/BaseAPIEx_USBKey.h"
#include "api/fingerprint/KeyFPAPI.h"

class FPAPI_SKFKey : public KeyFPAPI<BaseAPIEx_USBKey> {
public:
    explicit FPAPI_SKFKey(BaseAPIEx_USBKey *sender);
    ~FPAPI_SKFKey() override;

    uint32_t enrollFP(void *devHandle, _deviceContext *ctx, const _COSAPI_EnrollFPMessage *msg) override;
    uint32_t getEnrollFPState(void *devHandle, _deviceContext *ctx, const _COSAPI_GetFPStatusParam *statusParam,
                              _COSAPI_FPRecord *newFP) override;
    uint32_t verifyFP(void *devHandle, _deviceContext *ctx, const _COSAPI_VerifyFPMessage *msg) override;
    uint32_t verifyFP(void *devHandle, _deviceContext *ctx, uint16_t fpIndex) override;
    uint32_t getVerifyFPState(void *devHandle, _deviceContext *ctx, const _COSAPI_GetFPStatusParam *statusParam,
                              _COSAPI_VerifyFPResult *results, uint64_t *count) override;
    uint32_t abortFP(void *devHandle, _deviceContext *ctx) override;
    uint32_t calibrateFP(void *devHandle, _deviceContext *ctx) override;
    uint32_t getFPList(void *devHandle, _deviceContext *ctx, _COSAPI_FPRecord *list, uint64_t *count) override;
    uint32_t deleteFP(void *devHandle, _deviceContext *ctx, const _COSAPI_FPRecord *list, uint64_t count) override;

protected:
    uint32_t exchange(void *devHandle, _deviceContext *ctx, CmdSet_UKeyEx *request, CmdSet_UKeyEx *response,
                      bool withData) override;

private:
    /* 80 F5 p1 00 or 80 F6 80 00 with Le 0: one slot per answer byte into
       the records of an array under the output rule of putEntries. */
    template <class Entry>
    uint32_t readSlots(void *devHandle, _deviceContext *ctx, uint8_t ins, uint8_t p1, Entry *array, uint64_t *count);
};

#endif
