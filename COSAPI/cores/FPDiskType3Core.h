/*
 * Core of the type 3 fingerprint disk (COS type 30): the fingerprint disks' sender and the type's fingerprint, PIN, device-management and disk APIs.
 */
#ifndef COSAPI_FPDISKTYPE3CORE_H
#define COSAPI_FPDISKTYPE3CORE_H

#include "cores/DiskFamilyCore.h"
#include "api/pin/AuthAPI_FPDiskBase.h"
#include "api/device/DevAPI_FPDiskBase.h"
#include "api/disk/DiskAPI_FPDiskBase.h"
#include "api/fingerprint/FPAPI_FPDiskBase.h"

class FPDiskType3Core : public DiskFamilyCore<BaseAPIEx_SageTS, DevAPI_FPDiskType3, DiskAPI_FPDiskType3,
                                              FPAPI_FPDiskType3, AuthAPI_FPDiskType3> {
public:
    using DiskFamilyCore::DiskFamilyCore;
};

#endif
