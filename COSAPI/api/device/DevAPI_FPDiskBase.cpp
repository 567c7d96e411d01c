/*
 * Device management of the typed fingerprint disks: their profiles.
 */
#include "api/device/DevAPI_FPDiskBase.h"

#include "api/device/DevAPI_FPDiskQLMN.h"

namespace {
// Profile of type 1 and type 2 disks: base bit set, 1100 ms pause, payloads 01/00, area 2, and 0
// where type 3 has area 3.
const FPDiskProfile kBaseProfile = {FPDISK_DEVINFO_MASK_BASE, 1100, {0x01, 0x00}, 2, 0};
// As the base profile, but with the full bit set and area 3 for lockState2.
const FPDiskProfile kType3Profile = {FPDISK_DEVINFO_MASK_FULL, 1100, {0x01, 0x00}, 2, 3};
}  // namespace

// Type 1 and Type 2 inherit this constructor, so both get kBaseProfile.
DevAPI_FPDiskBase::DevAPI_FPDiskBase(BaseAPIEx_SageTS *sender) : FPDiskDevAPI(sender, kBaseProfile) {}

DevAPI_FPDiskBase::DevAPI_FPDiskBase(BaseAPIEx_SageTS *sender, const FPDiskProfile &profile)
    : FPDiskDevAPI(sender, profile)
{}

DevAPI_FPDiskBase::~DevAPI_FPDiskBase() {}

// Only Type 3 picks its own profile, through the protected constructor.
DevAPI_FPDiskType3::DevAPI_FPDiskType3(BaseAPIEx_SageTS *sender) : DevAPI_FPDiskBase(sender, kType3Profile) {}
