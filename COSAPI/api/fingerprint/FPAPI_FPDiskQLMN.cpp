/*
 * Fingerprint API of the customer fingerprint disk: enrollment into a named
 * slot; everything else is the Sage disk's.
 */
#include "api/fingerprint/FPAPI_FPDiskQLMN.h"

FPAPI_FPDiskQLMN::FPAPI_FPDiskQLMN(BaseAPIEx_SageTS *sender)
    : FPAPI_SageDisk(sender), tsSender(sender), m_enrollIndex(0)
{}

FPAPI_FPDiskQLMN::~FPAPI_FPDiskQLMN() {}

uint32_t FPAPI_FPDiskQLMN::enrollFP(void *devHandle, _deviceContext *ctx, const _COSAPI_EnrollFPMessage *msg)
{
    // The enroll write below goes through tsSender, so a missing one is refused before anything
    // else.
    if (tsSender == nullptr)
        return COSAPI_RET_BASEAPI_INVALID;
    uint32_t rc = checkObjects();
    uint8_t slot = 0;
    if (rc == COSAPI_RET_OK)
        rc = msg == nullptr ? COSAPI_RET_ARGUMENTBAD : slotOf(&msg->record, 0x100, &slot);
    if (rc != COSAPI_RET_OK)
        return rc;
    // Stored so that the completing poll can report the slot; each later enrollFP overwrites it.
    m_enrollIndex = slot;
    return Disk_FramedWrite(tsSender, devHandle, ctx, m_thirdPartyWrite, DISK_CMD_ENROLL, &slot, 1);
}

uint32_t FPAPI_FPDiskQLMN::getEnrollFPState(void *devHandle, _deviceContext *ctx, const _COSAPI_GetFPStatusParam *,
                                            _COSAPI_FPRecord *newFP)
{
    if (tsSender == nullptr)
        return COSAPI_RET_BASEAPI_INVALID;
    uint32_t rc = poll(devHandle, ctx, DISK_CMD_ENROLL, nullptr);
    if (rc != COSAPI_RET_OK || newFP == nullptr)
        return rc;
    // The reported slot comes from m_enrollIndex, not from comparing the disk's lists; putSlot
    // frees any buffer newFP held first.
    return putSlot(newFP, (uint8_t)m_enrollIndex);
}
