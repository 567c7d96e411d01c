/* libusb results as each USB transport reports them. */
#include <gtest/gtest.h>
#include <libusb-1.0/libusb.h>

#include "CCID.h"
#include "Hid.h"
#include "MassStorage.h"
#include "UsbWbf.h"

namespace {

// Each row pairs one libusb result with what the HID mapper and the three other transports'
// mappers must return. Only LIBUSB_ERROR_NOT_FOUND splits them: HID gives
// DEVIO_RET_COMMUNICATE_FAIL and the others DEVIO_RET_UNKOWN.
TEST(UsbResultMapping, TableOfEveryTransport)
{
    struct Case {
        int libusb;
        int32_t hid;   /* HID */
        int32_t other; /* CCID, vendor bulk and mass storage */
    } cases[] = {
        {LIBUSB_SUCCESS, DEVIO_RET_OK, DEVIO_RET_OK},
        {LIBUSB_ERROR_IO, DEVIO_RET_COMMUNICATE_FAIL, DEVIO_RET_COMMUNICATE_FAIL},
        {LIBUSB_ERROR_INTERRUPTED, DEVIO_RET_COMMUNICATE_FAIL, DEVIO_RET_COMMUNICATE_FAIL},
        {LIBUSB_ERROR_NOT_FOUND, DEVIO_RET_COMMUNICATE_FAIL, DEVIO_RET_UNKOWN},
        {LIBUSB_ERROR_INVALID_PARAM, DEVIO_RET_ARGUMENTBAD, DEVIO_RET_ARGUMENTBAD},
        {LIBUSB_ERROR_ACCESS, DEVIO_RET_PERMISSION_INVALID, DEVIO_RET_PERMISSION_INVALID},
        {LIBUSB_ERROR_BUSY, DEVIO_RET_DEV_BUSY, DEVIO_RET_DEV_BUSY},
        {LIBUSB_ERROR_TIMEOUT, DEVIO_RET_DEV_TIMEOUT, DEVIO_RET_DEV_TIMEOUT},
        {LIBUSB_ERROR_NO_MEM, DEVIO_RET_HOST_MEMORY, DEVIO_RET_HOST_MEMORY},
        {LIBUSB_ERROR_NOT_SUPPORTED, DEVIO_RET_NOT_SUPPORTED, DEVIO_RET_NOT_SUPPORTED},
        {LIBUSB_ERROR_NO_DEVICE, DEVIO_RET_UNKOWN, DEVIO_RET_UNKOWN},
        {LIBUSB_ERROR_OVERFLOW, DEVIO_RET_UNKOWN, DEVIO_RET_UNKOWN},
        {LIBUSB_ERROR_PIPE, DEVIO_RET_UNKOWN, DEVIO_RET_UNKOWN},
        {LIBUSB_ERROR_OTHER, DEVIO_RET_UNKOWN, DEVIO_RET_UNKOWN},
        {5, DEVIO_RET_UNKOWN, DEVIO_RET_UNKOWN},
    };
    // The streamed libusb value names the failing row. The last row, 5, is a positive value that
    // is no libusb code, and every mapper must let it fall through to DEVIO_RET_UNKOWN.
    for (const auto &c : cases) {
        EXPECT_EQ(Hid_Inner_Ret_Libusb2DeviceIo(c.libusb), c.hid) << c.libusb;
        EXPECT_EQ(CCID_Inner_Ret_Libusb2DeviceIo(c.libusb), c.other) << c.libusb;
        EXPECT_EQ(USBWBF_Inner_Ret_Libusb2DeviceIo(c.libusb), c.other) << c.libusb;
        EXPECT_EQ(MassStorage_Inner_Ret_Libusb2DeviceIo(c.libusb), c.other) << c.libusb;
    }
}

TEST(UsbIdentity, PairsAndValidators)
{
    // The descriptor matches only the second vendor/product pair. A count of 2 reaches it, a count
    // of 1 stops before it, and a count of 0 is refused as a bad argument rather than treated as
    // an empty list.
    libusb_device_descriptor d{};
    d.idVendor = 0x3A7C;
    d.idProduct = 0x0F01;
    const uint16_t vids[] = {0x1122, 0x3A7C};
    const uint16_t pids[] = {0x0F01, 0x0F01};
    EXPECT_EQ(Hid_Inner_CheckPidVid(&d, vids, pids, 2), DEVIO_RET_OK);
    EXPECT_EQ(Hid_Inner_CheckPidVid(&d, vids, pids, 1), DEVIO_RET_UNKOWN); /* vendor and product go as a pair */
    EXPECT_EQ(Hid_Inner_CheckPidVid(&d, vids, pids, 0), DEVIO_RET_ARGUMENTBAD);
    // A null descriptor is an argument error for the CCID check even with a valid table.
    EXPECT_EQ(CCID_Inner_IsTargetDevice(nullptr, vids, pids, 2), DEVIO_RET_ARGUMENTBAD);

    // This one pair passes the QLMNDisk and FPDiskLoader validators but not the BlockDisk one. A
    // null descriptor is an argument error for the TFCard validator.
    d.idVendor = 0x706B;
    d.idProduct = 0x807A;
    EXPECT_EQ(MassStorage_Inner_IsValidDevice_QLMNDisk_Libusb(&d), DEVIO_RET_OK);
    EXPECT_EQ(MassStorage_Inner_IsValidDevice_FPDiskLoader_Libusb(&d), DEVIO_RET_OK);
    EXPECT_EQ(MassStorage_Inner_IsValidDevice_BlockDisk_Libusb(&d), DEVIO_RET_UNKOWN);
    EXPECT_EQ(MassStorage_Inner_IsValidDevice_TFCard_Libusb(nullptr), DEVIO_RET_ARGUMENTBAD);
}

}  // namespace
