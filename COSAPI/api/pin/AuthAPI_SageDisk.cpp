/*
 * PIN API of the Sage-controller fingerprint disk: the shared disk PIN
 * commands under the Sage channel key.
 */
#include "api/pin/AuthAPI_SageDisk.h"

AuthAPI_SageDisk::AuthAPI_SageDisk(BaseAPIEx_Sage *sender) : DiskAuthAPI<BaseAPIEx_Sage, false>(sender) {}

AuthAPI_SageDisk::~AuthAPI_SageDisk() {}
