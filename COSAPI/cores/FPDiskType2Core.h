/*
 * Core of the type 2 fingerprint disk (COS type 29): the fingerprint disks' sender and the type's fingerprint, PIN, device-management and disk APIs.
 */
#ifndef COSAPI_FPDISKTYPE2CORE_H
#define COSAPI_FPDISKTYPE2CORE_H

#include "DiskFamilyCore.h"
#include "AuthAPI_FPDiskBase.h"
#include "DevAPI_FPDiskBase.h"
#include "DiskAPI_FPDiskBase.h"
#include "FPAPI_FPDiskBase.h"

class FPDiskType2Core : public DiskFamilyCore<BaseAPIEx_SageTS, DevAPI_FPDiskType2, DiskAPI_FPDiskType2, FPAPI_FPDiskType2, AuthAPI_FPDiskType2> {
public:
    using DiskFamilyCore::DiskFamilyCore;
};

#endif
