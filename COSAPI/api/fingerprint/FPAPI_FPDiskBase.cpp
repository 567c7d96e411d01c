/*
 * Fingerprint API of the typed fingerprint disks: the shared disk
 * fingerprint API under the fingerprint disks' channel key.
 */
#include "api/fingerprint/FPAPI_FPDiskBase.h"

FPAPI_FPDiskBase::FPAPI_FPDiskBase(BaseAPIEx_SageTS *sender) : DiskFPAPI<BaseAPIEx_SageTS>(sender) {}

FPAPI_FPDiskBase::~FPAPI_FPDiskBase() {}
