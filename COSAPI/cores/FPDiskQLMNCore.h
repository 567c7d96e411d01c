/*
 * Core of the customer fingerprint disk (COS type 17): the fingerprint disks' sender and the disk's fingerprint, PIN, device-management and disk APIs.
 */
#ifndef COSAPI_FPDISKQLMNCORE_H
#define COSAPI_FPDISKQLMNCORE_H

#include "cores/DiskFamilyCore.h"
#include "api/pin/AuthAPI_FPDiskQLMN.h"
#include "api/device/DevAPI_FPDiskQLMN.h"
#include "api/disk/DiskAPI_FPDiskQLMN.h"
#include "api/fingerprint/FPAPI_FPDiskQLMN.h"

class FPDiskQLMNCore : public DiskFamilyCore<BaseAPIEx_SageTS, DevAPI_FPDiskQLMN, DiskAPI_FPDiskQLMN, FPAPI_FPDiskQLMN,
                                             AuthAPI_FPDiskQLMN> {
public:
    using DiskFamilyCore::DiskFamilyCore;
};

#endif
