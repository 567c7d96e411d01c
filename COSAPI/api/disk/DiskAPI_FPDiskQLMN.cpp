/*
 * Disk API of the customer fingerprint disk: its lock profile.
 */
#include "api/disk/DiskAPI_FPDiskQLMN.h"

namespace {
const DiskLockProfile kQLMNLock = {{{1, 0x00}, {2, 0x01}}, false, true, 512};
}

DiskAPI_FPDiskQLMN::DiskAPI_FPDiskQLMN(BaseAPIEx_Sage *sender) : DiskLockAPI<BaseAPIEx_Sage>(sender, kQLMNLock) {}

DiskAPI_FPDiskQLMN::~DiskAPI_FPDiskQLMN() {}
