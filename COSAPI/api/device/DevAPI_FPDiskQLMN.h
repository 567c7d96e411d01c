/*
 * Device management of the customer fingerprint disk (COS type 17): the
 * fingerprint disks' design with its own verify-state payloads (A1, A0), the
 * lock areas 1 and 2, and a 512 ms pause after the link opens.
 */
#ifndef COSAPI_DEVAPI_FPDISKQLMN_H
#define COSAPI_DEVAPI_FPDISKQLMN_H

#include "api/device/FPDiskDevAPI.h"

/* DEVINFO_ bits of the customer disk and of the type 3 disk. */
#define FPDISK_DEVINFO_MASK_FULL 0x1E419u

class DevAPI_FPDiskQLMN : public FPDiskDevAPI {
public:
    explicit DevAPI_FPDiskQLMN(BaseAPIEx_SageTS *sender);
    ~DevAPI_FPDiskQLMN() override;

    /* The handshake (it sends nothing), then the link. */
    uint32_t initdevice(void *devHandle, _deviceContext *ctx) override;

    /* Only checks the sender and the response-parser object. */
    uint32_t handshake(void *devHandle, _deviceContext *ctx);
};

#endif
