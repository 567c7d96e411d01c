/*
 * Fingerprint API of the customer fingerprint disk (COS type 17): the Sage
 * disk's fingerprint API, except that an enrollment goes into the slot the
 * caller names and its completing poll reports that slot.
 */
#ifndef COSAPI_FPAPI_FPDISKQLMN_H
#define COSAPI_FPAPI_FPDISKQLMN_H

#include "senders/BaseAPIEx_SageTS.h"
#include "api/fingerprint/FPAPI_SageDisk.h"

class FPAPI_FPDiskQLMN : public FPAPI_SageDisk {
public:
    explicit FPAPI_FPDiskQLMN(BaseAPIEx_SageTS *sender);
    ~FPAPI_FPDiskQLMN() override;

    /* The message's record must be an index record of a slot below 256. */
    uint32_t enrollFP(void *devHandle, _deviceContext *ctx, const _COSAPI_EnrollFPMessage *msg) override;
    uint32_t getEnrollFPState(void *devHandle, _deviceContext *ctx, const _COSAPI_GetFPStatusParam *statusParam,
                              _COSAPI_FPRecord *newFP) override;

    BaseAPIEx_SageTS *tsSender; /* the same sender, as the disk's own class */
    uint64_t m_enrollIndex;     /* the slot of the last enrollFP */
};

#endif
