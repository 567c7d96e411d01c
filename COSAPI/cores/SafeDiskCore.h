/*
 * Core of the secure disk (COS types 19, 50): the secure-disk sender, its device management and its disk API.
 */
#ifndef COSAPI_SAFEDISKCORE_H
#define COSAPI_SAFEDISKCORE_H

#include "cores/DiskFamilyCore.h"
#include "api/device/DevAPI_SafeDisk.h"
#include "api/disk/DiskAPI_SafeDisk.h"

class SafeDiskCore : public DiskFamilyCore<BaseAPIEx_SafeDisk, DevAPI_SafeDisk, DiskAPI_SafeDisk> {
public:
    using DiskFamilyCore::DiskFamilyCore;
};

#endif
