/*
 * USB mass-storage bulk-only transport: one SCSI command per call, as a
 * command block wrapper, an optional data phase and the command status
 * wrapper, spoken through libusb.
 *
 * Each transfer waits at most the transport's limit (60 s) or what the call
 * bound leaves. A command whose wait ends there answers DEVIO_RET_DEV_TIMEOUT
 * in every phase: a command block or data the device does not take, data or
 * a status it keeps back.
 *
 * A command that does not end with a valid status for its tag (a transfer
 * that timed out or failed, a stall that did not clear, a status that is
 * short, another command's or a phase error) may leave the device holding
 * its data or its status. The device is then recovered before the next
 * command that any connection of this process sends it, as the bulk-only
 * transport prescribes: the class's Bulk-Only Mass Storage Reset to the
 * interface, then the halts of the bulk-in and the bulk-out endpoint
 * cleared. Until a recovery succeeds no command goes out: each answers the
 * recovery's failure (DEVIO_RET_DEV_TIMEOUT when it timed out or the call
 * bound passed, also when the recovery itself ended only after the bound
 * had passed; DEVIO_RET_COMMUNICATE_FAIL otherwise), so no command ever
 * meets an earlier command's data or status.
 *
 * The recovery due is the device's, not the connection's: it is kept on the
 * device's record (UsbCommon_DeviceRecord, DeviceRecord), whose lock every
 * command holds from the recovery to its status. A connection closed with a
 * recovery due makes it as it closes, within the same limits, and the
 * disconnect succeeds whatever came of it; one that cannot be made then
 * (the call bound has passed, the device refused the reset or did not
 * answer it) stays on the record for whichever connection next sends the
 * device a command. A device that is gone owes nothing.
 */
#ifndef COSAPI_MASSSTORAGE_H
#define COSAPI_MASSSTORAGE_H

#include <memory>

#include "DeviceIoTransports.h" /* every row enumerator and send operation */
#include "DeviceRecord.h"
#include "UsbCommon.h"

/* What the transport keeps on the record of a device (only under the record's hold). */
class MassStorageDebt : public DeviceRecord::Part {
public:
    /* The last command to the device did not end with a valid status: recover
     * it before the next command, or as the connection closes. */
    bool recoveryDue = false;
    /* Command blocks that may have reached the device, by every connection: a
     * sender tells from it whether a command it sent went out. */
    uint64_t commandsOut = 0;
    bool owes(int64_t) const override { return recoveryDue; }
};

struct _massStorageLibusbHandle {
    UsbLinkHandle link; /* context, device, lock, interface, detached interface, endpoints */
    char path[DEV_PATH_SIZE];
    uint16_t vendorId;
    uint16_t productId;
    uint8_t defaultLun;
    uint32_t nextTag;
    std::shared_ptr<DeviceRecord> record; /* the device's record (UsbCommon_DeviceRecord) */
};

/* The record of the device behind a device handle of this transport, kept
 * while the connection is open; null for a null handle or a handle of
 * another transport. A sender whose commands take several exchanges holds
 * it over them and keeps its own part of the device's debt there. */
DeviceRecord *MassStorage_RecordOf(const void *deviceHandle);

constexpr size_t MASS_CBW_SIZE = 31;
constexpr size_t MASS_CSW_SIZE = 13;

/*
 * Verdict of a command status wrapper for the command's tag: OK, or
 * RECEIVE_DATA_INVALID (short or another tag), COMMAND_INVALID (status 1),
 * COMMUNICATE_FAIL (phase error or any other status). The signature and the
 * residue are not looked at.
 */
int32_t MassStorage_Inner_CheckCsw(const uint8_t *csw, uint64_t length, uint32_t tag);

/* Builds the 31-byte command block wrapper. */
void MassStorage_Inner_BuildCbw(uint8_t cbw[MASS_CBW_SIZE], uint32_t tag, uint32_t dataLength, uint8_t flags,
                                uint8_t lun, const uint8_t *cdb, uint8_t cdbLength);

/* Test hook: the per-transfer and per-command limit, 60000 ms unless a test shortens it; 0 restores it. */
void MassStorage_Inner_SetTimeoutForTest(uint32_t milliseconds);

extern "C" {

typedef int32_t (*MassStorageValidator)(const libusb_device_descriptor *descriptor);

#define MASS_ENUM_DECL(name, validator)                                                                                \
    int32_t name(void *reserved, char *buffer, uint64_t *bufferLength, uint64_t *count);                               \
    int32_t validator(const libusb_device_descriptor *descriptor);
MASS_ENUM_DECL(MassStorage_EnumDevice_Ex_Libusb, MassStorage_Inner_IsValidDevice_Libusb)
MASS_ENUM_DECL(MassStorage_EnumDevice_3639_Ex_Libusb, MassStorage_Inner_IsValidDevice_3639_Libusb)
MASS_ENUM_DECL(MassStorage_EnumDevice_3861_Ex_Libusb, MassStorage_Inner_IsValidDevice_3861_Libusb)
MASS_ENUM_DECL(MassStorage_EnumDevice_261_Ex_Libusb, MassStorage_Inner_IsValidDevice_261_Libusb)
MASS_ENUM_DECL(MassStorage_EnumDevice_QLMNDisk_Ex_Libusb, MassStorage_Inner_IsValidDevice_QLMNDisk_Libusb)
MASS_ENUM_DECL(MassStorage_EnumDevice_ObrelDisk1_Ex_Libusb, MassStorage_Inner_IsValidDevice_ObrelDisk1_Libusb)
MASS_ENUM_DECL(MassStorage_EnumDevice_ObrelDisk2_Ex_Libusb, MassStorage_Inner_IsValidDevice_ObrelDisk2_Libusb)
MASS_ENUM_DECL(MassStorage_EnumDevice_ObrelDisk3_Ex_Libusb, MassStorage_Inner_IsValidDevice_ObrelDisk3_Libusb)
MASS_ENUM_DECL(MassStorage_EnumDevice_FPDisk_TestCOS_Ex_Libusb, MassStorage_Inner_IsValidDevice_FPDiskTestCOS_Libusb)
MASS_ENUM_DECL(MassStorage_EnumDevice_TFCard_Ex_Libusb, MassStorage_Inner_IsValidDevice_TFCard_Libusb)

/* The USB mass-storage rows' validators (their enumerators: DeviceIoTransports.h). */
#define MASS_ROW_DECL(enumerator, validator, vendorId, productId)                                                      \
    int32_t MassStorage_Inner_IsValidDevice_##validator##_Libusb(const libusb_device_descriptor *descriptor);
#define DEVICE_TYPE_USB_MASS(name, code, match, enumerator, sender, disk) DEVIO_APPLY(MASS_ROW_DECL, enumerator, match)
#include "DeviceTable.inc"
#undef MASS_ROW_DECL
#undef MASS_ENUM_DECL

int32_t MassStorage_Connect_Ex_Libusb(const char *path, _deviceContext *context, void **handleOut);
int32_t MassStorage_DisConnect_Ex_Libusb(void *handle, _deviceContext *context);
int32_t MassStorage_SendCmd_Ex_Libusb(void *handle, _deviceContext *context, const uint8_t *data, uint64_t dataLength,
                                      uint8_t *answer, uint64_t *answerLength);
int32_t MassStorage_Reset_Ex_Libusb(void *handle, void *arg1, void *arg2, void *arg3);

int32_t MassStorage_Inner_EnumDevice_Ex_Libusb(MassStorageValidator validator, void *reserved, char *buffer,
                                               uint64_t *bufferLength, uint64_t *count);
int32_t MassStorage_Inner_MakePath_Libusb(libusb_device *device, uint8_t interfaceNumber, char *buffer,
                                          uint64_t *bufferLength);
int32_t MassStorage_Inner_ComparePath_Libusb(libusb_device *device, const char *path, uint16_t *vendorIdOut,
                                             uint16_t *productIdOut, uint8_t *interfaceOut, uint8_t *inEndpointOut,
                                             uint8_t *outEndpointOut);
/* The data-out and data-in commands and the reset recovery below run under
 * the hold of the handle's record (MassStorage_SendCmd_Ex_Libusb takes it). */
int32_t MassStorage_Inner_SendCommand_Libusb(libusb_device_handle *usbDevice, uint8_t outEndpoint, uint8_t lun,
                                             const uint8_t *cdb, uint8_t cdbLength, uint8_t flags, uint32_t dataLength,
                                             uint32_t tag);
int32_t MassStorage_Inner_GetStatus_Libusb(libusb_device_handle *usbDevice, uint8_t inEndpoint, uint32_t tag);
int32_t MassStorage_Inner_WriteOutputReport_Libusb(_massStorageLibusbHandle *handle, _deviceContext *context,
                                                   const uint8_t *data, uint64_t dataLength);
int32_t MassStorage_Inner_ReadInputReport_Libusb(_massStorageLibusbHandle *handle, _deviceContext *context,
                                                 const uint8_t *data, uint64_t dataLength, uint8_t *answer,
                                                 uint64_t *answerLength, uint64_t requestedLength);
/* The reset recovery: the Bulk-Only Mass Storage Reset (bmRequestType 0x21,
 * bRequest 0xFF, wValue 0, wIndex the interface, no data), waiting at most
 * 5 s (or the transport's limit, or what the call bound leaves), then
 * CLEAR_FEATURE(ENDPOINT_HALT) of the bulk-in and the bulk-out endpoint.
 * Success clears the record's recoveryDue; a failure leaves it set. */
int32_t MassStorage_Inner_ResetRecovery_Libusb(_massStorageLibusbHandle *handle);
int32_t MassStorage_Inner_claim_interface(libusb_device_handle *usbDevice, uint8_t interfaceNumber,
                                          uint8_t *detachedInterface);
int32_t MassStorage_Inner_release_interface(libusb_device_handle *usbDevice, uint8_t interfaceNumber,
                                            uint8_t *detachedInterface);
int32_t MassStorage_Inner_Ret_Libusb2DeviceIo(int libusbResult);
}

#endif
