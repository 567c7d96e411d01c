/*
 * Core of the block-encrypting card disk (COS type 44): the block-disk sender, its device management and its disk API.
 */
#ifndef COSAPI_CCOREBLOCKDISKCORE_H
#define COSAPI_CCOREBLOCKDISKCORE_H

#include "cores/DiskFamilyCore.h"
#include "api/device/DevAPI_CCoreBlockDisk.h"
#include "api/disk/DiskAPI_CCoreBlockDisk.h"

class CCoreBlockDiskCore
    : public DiskFamilyCore<BaseAPIEx_CCoreCryptStore, DevAPI_CCoreBlockDisk, DiskAPI_CCoreBlockDisk> {
public:
    using DiskFamilyCore::DiskFamilyCore;
};

#endif
