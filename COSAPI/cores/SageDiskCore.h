/*
 * Core of the Sage-controller fingerprint disk (COS types 13, 14, 15): the Sage sender and the disk's fingerprint, PIN, device-management and disk APIs.
 */
#ifndef COSAPI_SAGEDISKCORE_H
#define COSAPI_SAGEDISKCORE_H

#include "DiskFamilyCore.h"
#include "AuthAPI_SageDisk.h"
#include "DevAPI_SageDisk.h"
#include "DiskAPI_SageDisk.h"
#include "FPAPI_SageDisk.h"

class SageDiskCore : public DiskFamilyCore<BaseAPIEx_Sage, DevAPI_SageDisk, DiskAPI_SageDisk, FPAPI_SageDisk, AuthAPI_SageDisk> {
public:
    using DiskFamilyCore::DiskFamilyCore;
};

#endif
