/*
 * Fingerprint API of the Sage-controller fingerprint disk (COS types 13, 14,
 * 15) over the connection's Sage sender.
 */
#ifndef COSAPI_FPAPI_SAGEDISK_H
#define COSAPI_FPAPI_SAGEDISK_H

#include "senders/BaseAPIEx_Sage.h"
#include "api/fingerprint/DiskFPAPI.h"

class FPAPI_SageDisk : public DiskFPAPI<BaseAPIEx_Sage> {
public:
    explicit FPAPI_SageDisk(BaseAPIEx_Sage *sender);
    ~FPAPI_SageDisk() override;
};

#endif
