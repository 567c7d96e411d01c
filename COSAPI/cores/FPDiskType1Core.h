/*
 * Core of the type 1 fingerprint disk (COS type 22): the fingerprint disks' sender and the type's fingerprint, PIN, device-management and disk APIs.
 */
#ifndef COSAPI_FPDISKTYPE1CORE_H
#define COSAPI_FPDISKTYPE1CORE_H

#include "cores/DiskFamilyCore.h"
#include "api/pin/AuthAPI_FPDiskBase.h"
#include "api/device/DevAPI_FPDiskBase.h"
#include "api/disk/DiskAPI_FPDiskBase.h"
#include "api/fingerprint/FPAPI_FPDiskBase.h"

class FPDiskType1Core : public DiskFamilyCore<BaseAPIEx_SageTS, DevAPI_FPDiskType1, DiskAPI_FPDiskType1,
                                              FPAPI_FPDiskType1, AuthAPI_FPDiskType1> {
public:
    using DiskFamilyCore::DiskFamilyCore;
};

#endif
