/*
 * PIN API of the typed fingerprint disks: the shared disk PIN commands
 * under the fingerprint disks' channel key.
 */
#include "api/pin/AuthAPI_FPDiskBase.h"

AuthAPI_FPDiskBase::AuthAPI_FPDiskBase(BaseAPIEx_SageTS *sender) : DiskAuthAPI<BaseAPIEx_SageTS, false>(sender) {}

AuthAPI_FPDiskBase::~AuthAPI_FPDiskBase() {}
