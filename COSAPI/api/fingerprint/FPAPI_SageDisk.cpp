/*
 * Fingerprint API of the Sage-controller fingerprint disk: the shared disk
 * fingerprint API under the Sage channel key.
 */
#include "api/fingerprint/FPAPI_SageDisk.h"

FPAPI_SageDisk::FPAPI_SageDisk(BaseAPIEx_Sage *sender) : DiskFPAPI<BaseAPIEx_Sage>(sender) {}

FPAPI_SageDisk::~FPAPI_SageDisk() {}
