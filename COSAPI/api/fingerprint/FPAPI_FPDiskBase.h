/*
 * Fingerprint API of the typed fingerprint disks (COS types 22, 29, 30):
 * the disk fingerprint API over the fingerprint disks' sender. The three
 * type classes add nothing to their base and live in its files.
 */
#ifndef COSAPI_FPAPI_FPDISKBASE_H
#define COSAPI_FPAPI_FPDISKBASE_H

#include "senders/BaseAPIEx_SageTS.h"
#include "api/fingerprint/DiskFPAPI.h"

class FPAPI_FPDiskBase : public DiskFPAPI<BaseAPIEx_SageTS> {
public:
    explicit FPAPI_FPDiskBase(BaseAPIEx_SageTS *sender);
    ~FPAPI_FPDiskBase() override;
};

class FPAPI_FPDiskType1 : public FPAPI_FPDiskBase {
public:
    using FPAPI_FPDiskBase::FPAPI_FPDiskBase;
};

class FPAPI_FPDiskType2 : public FPAPI_FPDiskBase {
public:
    using FPAPI_FPDiskBase::FPAPI_FPDiskBase;
};

class FPAPI_FPDiskType3 : public FPAPI_FPDiskBase {
public:
    using FPAPI_FPDiskBase::FPAPI_FPDiskBase;
};

#endif
