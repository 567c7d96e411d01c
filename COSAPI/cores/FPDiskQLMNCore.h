/*
 * Core of the customer fingerprint disk (COS type 17): the fingerprint disks' sender and the disk's fingerprint, PIN, device-management and disk APIs.
 */
#ifndef COSAPI_FPDISKQLMNCORE_H
#define COSAPI_FPDISKQLMNCORE_H

#include "DiskFamilyCore.h"
#include "AuthAPI_FPDiskQLMN.h"
#include "DevAPI_FPDiskQLMN.h"
#include "DiskAPI_FPDiskQLMN.h"
#include "FPAPI_FPDiskQLMN.h"

class FPDiskQLMNCore : public DiskFamilyCore<BaseAPIEx_SageTS, DevAPI_FPDiskQLMN, DiskAPI_FPDiskQLMN, FPAPI_FPDiskQLMN, AuthAPI_FPDiskQLMN> {
public:
    using DiskFamilyCore::DiskFamilyCore;
};

#endif
