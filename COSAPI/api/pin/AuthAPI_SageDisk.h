/*
 * PIN API of the Sage-controller fingerprint disk (COS types 13, 14, 15):
 * the PIN commands without a PIN-type byte, over the Sage sender.
 */
#ifndef COSAPI_AUTHAPI_SAGEDISK_H
#define COSAPI_AUTHAPI_SAGEDISK_H

#include "senders/BaseAPIEx_Sage.h"
#include "api/pin/DiskAuthAPI.h"

class AuthAPI_SageDisk : public DiskAuthAPI<BaseAPIEx_Sage, false> {
public:
    explicit AuthAPI_SageDisk(BaseAPIEx_Sage *sender);
    ~AuthAPI_SageDisk() override;
};

#endif
