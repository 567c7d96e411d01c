/*
 * PIN API of the customer fingerprint disk: the shared disk PIN commands
 * with the PIN-type byte.
 */
#include "api/pin/AuthAPI_FPDiskQLMN.h"

AuthAPI_FPDiskQLMN::AuthAPI_FPDiskQLMN(BaseAPIEx_SageTS *sender) : DiskAuthAPI<BaseAPIEx_SageTS, true>(sender) {}

AuthAPI_FPDiskQLMN::~AuthAPI_FPDiskQLMN() {}
