/*
 * One design of the fingerprint disks' device management (the customer disk
 * and the typed disks): the disk link opened at connection and closed at
 * disconnection, PIN and fingerprint state, version and serial number from
 * one raw block, the lock states of two areas, the device text and data,
 * formatting, and the production operations the secure disk also offers
 * (challenge, external authentication, activation, ISO area, loader).
 *
 * What differs between the disks is one record, FPDiskProfile.
 */
#ifndef COSAPI_FPDISKDEVAPI_H
#define COSAPI_FPDISKDEVAPI_H

#include <memory>

#include "senders/BaseAPIEx_SageTS.h"
#include "senders/BaseAPIEx_SimpleDisk.h"
#include "api/device/DiskDevAPI.h"
#include "api/device/DiskProduction.h"

struct FPDiskProfile {
    uint32_t infoMask;     /* DEVINFO_ bits served */
    uint32_t linkPauseMs;  /* pause after the link is open */
    DiskVerifyQuery query; /* payload bytes of the verify-state query */
    uint8_t lockArea1;     /* area of lockState1 */
    uint8_t lockArea2;     /* area of lockState2 (0: none) */
};

class FPDiskDevAPI : public DiskProductionDevAPI<DiskDevAPI<BaseAPIEx_SageTS>> {
public:
    FPDiskDevAPI(BaseAPIEx_SageTS *sender, const FPDiskProfile &profile);
    ~FPDiskDevAPI() override;

    uint32_t getDeviceInfo(void *devHandle, _deviceContext *ctx, uint32_t infoMask, FPAPI *fpApi,
                           _COSAPI_DevInfo *info) override;
    /* Opens the disk link and waits the disk's pause before returning. */
    uint32_t initdevice(void *devHandle, _deviceContext *ctx) override;
    /* The caller's authentication data (under 512 bytes), zero-padded, at
       the key index's low byte. */
    uint32_t externalAuth(void *devHandle, _deviceContext *ctx, uint64_t keyIndex, const uint8_t *data,
                          uint64_t len) override;
    using DevAPI::externalAuth;

    /* The disk loader's sender that the disk's objects own beside the
       connection's sender. */
    std::unique_ptr<BaseAPIEx_SimpleDisk> simpleDisk;

protected:
    FPDiskProfile profile_;
};

#endif
