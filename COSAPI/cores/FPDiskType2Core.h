/*
 * Core of the type 2 fingerprint disk (COS type 29): the fingerprint disks' sender and the type's fingerprint, PIN, device-management and disk APIs.
 */
#ifndef COSAPI_FPDISKTYPE2CORE_H
#define COSAPI_FPDISKTYPE2CORE_H

#include "cores/DiskFamilyCore.h"
#include "api/pin/AuthAPI_FPDiskBase.h"
#include "api/device/DevAPI_FPDiskBase.h"
#include "api/disk/DiskAPI_FPDiskBase.h"
#include "api/fingerprint/FPAPI_FPDiskBase.h"

class FPDiskType2Core : public DiskFamilyCore<BaseAPIEx_SageTS, DevAPI_FPDiskType2, DiskAPI_FPDiskType2,
                                              FPAPI_FPDiskType2, AuthAPI_FPDiskType2> {
public:
    using DiskFamilyCore::DiskFamilyCore;
};

#endif
