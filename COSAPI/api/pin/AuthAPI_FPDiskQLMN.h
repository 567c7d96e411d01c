/*
 * PIN API of the customer fingerprint disk (COS type 17): every PIN command
 * carries the PIN type as its first payload byte.
 */
#ifndef COSAPI_AUTHAPI_FPDISKQLMN_H
#define COSAPI_AUTHAPI_FPDISKQLMN_H

#include "senders/BaseAPIEx_SageTS.h"
#include "api/pin/DiskAuthAPI.h"

class AuthAPI_FPDiskQLMN : public DiskAuthAPI<BaseAPIEx_SageTS, true> {
public:
    explicit AuthAPI_FPDiskQLMN(BaseAPIEx_SageTS *sender);
    ~AuthAPI_FPDiskQLMN() override;
};

#endif
