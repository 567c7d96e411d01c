/*
 * Core of the Sage-controller fingerprint disk (COS types 13, 14, 15): the Sage sender and the disk's fingerprint, PIN, device-management and disk APIs.
 */
#ifndef COSAPI_SAGEDISKCORE_H
#define COSAPI_SAGEDISKCORE_H

#include "cores/DiskFamilyCore.h"
#include "api/pin/AuthAPI_SageDisk.h"
#include "api/device/DevAPI_SageDisk.h"
#include "api/disk/DiskAPI_SageDisk.h"
#include "api/fingerprint/FPAPI_SageDisk.h"

class SageDiskCore
    : public DiskFamilyCore<BaseAPIEx_Sage, DevAPI_SageDisk, DiskAPI_SageDisk, FPAPI_SageDisk, AuthAPI_SageDisk> {
public:
    using DiskFamilyCore::DiskFamilyCore;
};

#endif
