/*
 * Device management of the typed fingerprint disks (COS types 22, 29, 30):
 * the fingerprint disks' design with the verify-state payloads 01 and 00,
 * lock area 2 for lockState1 and a 1100 ms pause after the link opens. The
 * type 3 disk also reports lockState2 from area 3. The three type classes
 * live in the files of their base.
 */
#ifndef COSAPI_DEVAPI_FPDISKBASE_H
#define COSAPI_DEVAPI_FPDISKBASE_H

#include "api/device/FPDiskDevAPI.h"

/* DEVINFO_ bits of the type 1 and type 2 disks. */
#define FPDISK_DEVINFO_MASK_BASE 0x1A419u

class DevAPI_FPDiskBase : public FPDiskDevAPI {
public:
    explicit DevAPI_FPDiskBase(BaseAPIEx_SageTS *sender);
    ~DevAPI_FPDiskBase() override;

protected:
    DevAPI_FPDiskBase(BaseAPIEx_SageTS *sender, const FPDiskProfile &profile);
};

class DevAPI_FPDiskType1 : public DevAPI_FPDiskBase {
public:
    using DevAPI_FPDiskBase::DevAPI_FPDiskBase;
};

class DevAPI_FPDiskType2 : public DevAPI_FPDiskBase {
public:
    using DevAPI_FPDiskBase::DevAPI_FPDiskBase;
};

class DevAPI_FPDiskType3 : public DevAPI_FPDiskBase {
public:
    explicit DevAPI_FPDiskType3(BaseAPIEx_SageTS *sender);
};

#endif
