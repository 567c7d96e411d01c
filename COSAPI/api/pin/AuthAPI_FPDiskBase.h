/*
 * PIN API of the typed fingerprint disks (COS types 22, 29, 30): the Sage
 * disk's PIN commands over the fingerprint disks' sender. The three type
 * classes add nothing to their base and live in its files.
 */
#ifndef COSAPI_AUTHAPI_FPDISKBASE_H
#define COSAPI_AUTHAPI_FPDISKBASE_H

#include "senders/BaseAPIEx_SageTS.h"
#include "api/pin/DiskAuthAPI.h"

class AuthAPI_FPDiskBase : public DiskAuthAPI<BaseAPIEx_SageTS, false> {
public:
    explicit AuthAPI_FPDiskBase(BaseAPIEx_SageTS *sender);
    ~AuthAPI_FPDiskBase() override;
};

class AuthAPI_FPDiskType1 : public AuthAPI_FPDiskBase {
public:
    using AuthAPI_FPDiskBase::AuthAPI_FPDiskBase;
};

class AuthAPI_FPDiskType2 : public AuthAPI_FPDiskBase {
public:
    using AuthAPI_FPDiskBase::AuthAPI_FPDiskBase;
};

class AuthAPI_FPDiskType3 : public AuthAPI_FPDiskBase {
public:
    using AuthAPI_FPDiskBase::AuthAPI_FPDiskBase;
};

#endif
