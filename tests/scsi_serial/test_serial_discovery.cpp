/*
 * Serial port discovery against a mocked /sys/class/tty: the driver link
 * decides which entries are ports, 8250 candidates are kept only when their
 * driver reports a UART, and the path list has the enumerators' shape.
 */
#include "SerialComm.h"

#include <gtest/gtest.h>

#include <umockdev.h>

#include <dirent.h>
#include <linux/serial.h>
#include <string.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

/* serial8250 platform device with three ports, a USB serial adapter, a
 * modem, a virtual console and a port whose parent has no driver. */
const char kTtyTree[] =
    "P: /devices/platform/serial8250\nE: SUBSYSTEM=platform\n"
    "L: driver=../../bus/platform/drivers/serial8250\n\n"
    "P: /devices/platform/serial8250/tty/ttyS0\nN: ttyS0\nE: SUBSYSTEM=tty\nA: dev=4:64\n"
    "L: device=../../../serial8250\n\n"
    "P: /devices/platform/serial8250/tty/ttyS1\nN: ttyS1\nE: SUBSYSTEM=tty\nA: dev=4:65\n"
    "L: device=../../../serial8250\n\n"
    /* no node under /dev: cannot be opened */
    "P: /devices/platform/serial8250/tty/ttyS9\nE: SUBSYSTEM=tty\nA: dev=4:73\n"
    "L: device=../../../serial8250\n\n"
    "P: /devices/pci0000:00/usb1/1-1/1-1:1.0/ttyUSB0\nE: SUBSYSTEM=usb-serial\n"
    "L: driver=../../../../../../bus/usb-serial/drivers/ftdi_sio\n\n"
    "P: /devices/pci0000:00/usb1/1-1/1-1:1.0/ttyUSB0/tty/ttyUSB0\nN: ttyUSB0\nE: SUBSYSTEM=tty\nA: dev=188:0\n"
    "L: device=../../../ttyUSB0\n\n"
    "P: /devices/pci0000:00/usb1/1-2/1-2:1.0\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\n"
    "L: driver=../../../../../bus/usb/drivers/cdc_acm\n\n"
    "P: /devices/pci0000:00/usb1/1-2/1-2:1.0/tty/ttyACM0\nN: ttyACM0\nE: SUBSYSTEM=tty\nA: dev=166:0\n"
    "L: device=../../../1-2:1.0\n\n"
    "P: /devices/virtual/tty/tty1\nN: tty1\nE: SUBSYSTEM=tty\nA: dev=4:1\n\n"
    "P: /devices/platform/orphan\nE: SUBSYSTEM=platform\n\n"
    "P: /devices/platform/orphan/tty/ttyO0\nN: ttyO0\nE: SUBSYSTEM=tty\nA: dev=250:0\n"
    "L: device=../../../orphan\n";

/* UART type reported by the mocked ttyS0 (16550A) and ttyS1 (none). */
gboolean OnSerialIoctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer uartType)
{
    // Only TIOCGSERIAL is answered; any other request fails with ENOTTY, and TRUE is returned in
    // both cases so umockdev counts the ioctl as handled.
    if (umockdev_ioctl_client_get_request(client) != TIOCGSERIAL) {
        umockdev_ioctl_client_complete(client, -1, ENOTTY);
        return TRUE;
    }
    GError *error = nullptr;
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
    // The ioctl argument is a pointer into the caller's memory; resolving it maps
    // sizeof(serial_struct) bytes there, and failure to map is reported to the caller as EFAULT.
    UMockdevIoctlData *data = umockdev_ioctl_data_resolve(arg, 0, sizeof(struct serial_struct), &error);
    if (!data) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return TRUE;
    }
    struct serial_struct info;
    // Zeroed so that the type field is the only value the caller can read from this reply.
    memset(&info, 0, sizeof info);
    info.type = GPOINTER_TO_INT(uartType);
    // The filled struct is copied back into the caller's buffer before the ioctl completes with
    // result 0.
    umockdev_ioctl_data_update(data, 0, reinterpret_cast<guint8 *>(&info), sizeof info);
    umockdev_ioctl_client_complete(client, 0, 0);
    return TRUE;
}

class SerialDiscovery : public ::testing::Test {
protected:
    // A fresh testbed per test, so no mocked device leaks between tests; it is what /sys/class/tty
    // and /dev resolve to while it exists.
    void SetUp() override { testbed = umockdev_testbed_new(); }
    void TearDown() override
    {
        // Handlers are released before the testbed; each one was created and recorded by Attach.
        for (UMockdevIoctlBase *h : handlers)
            g_object_unref(h);
        g_object_unref(testbed);
    }
    void AddTree()
    {
        GError *error = nullptr;
        // error->message is read only when the add fails. ttyS9 has no /dev node, so it gets no
        // handler and cannot be opened.
        ASSERT_TRUE(umockdev_testbed_add_from_string(testbed, kTtyTree, &error)) << error->message;
        Attach("/dev/ttyS0", PORT_16550A);
        Attach("/dev/ttyS1", PORT_UNKNOWN);
    }
    void Attach(const char *node, int uartType)
    {
        GError *error = nullptr;
        UMockdevIoctlBase *handler = umockdev_ioctl_base_new();
        // The UART type travels as the signal's user data and is read back by OnSerialIoctl with
        // GPOINTER_TO_INT.
        g_signal_connect(handler, "handle-ioctl", G_CALLBACK(OnSerialIoctl), GINT_TO_POINTER(uartType));
        ASSERT_TRUE(umockdev_testbed_attach_ioctl(testbed, node, handler, &error)) << error->message;
        handlers.push_back(handler);
    }
    /* Entries of the tty class in the order the directory gives them. */
    static std::vector<std::string> DirectoryOrder()
    {
        std::vector<std::string> names;
        // An absent class directory gives an empty list rather than a failure.
        DIR *dir = opendir("/sys/class/tty");
        if (!dir)
            return names;
        while (struct dirent *e = readdir(dir))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        closedir(dir);
        return names;
    }
    // The list holds count NUL-terminated strings back to back; each step skips a string and its
    // NUL, e.g. "/dev/ttyS0" moves the pointer 11 bytes.
    static std::vector<std::string> Split(const char *list, uint64_t count)
    {
        std::vector<std::string> paths;
        for (uint64_t i = 0; i < count; ++i) {
            paths.emplace_back(list);
            list += paths.back().size() + 1;
        }
        return paths;
    }

    UMockdevTestbed *testbed = nullptr;
    std::vector<UMockdevIoctlBase *> handlers;
};

TEST_F(SerialDiscovery, DriverLinkDecidesAndReportedUartKeeps8250Ports)
{
    AddTree();
    // The driver is the last component of the driver link of the entry's device link.
    EXPECT_EQ("ftdi_sio", get_driver("/sys/class/tty/ttyUSB0"));
    EXPECT_EQ("serial8250", get_driver("/sys/class/tty/ttyS0"));
    // Empty when either link is missing.
    EXPECT_EQ("", get_driver("/sys/class/tty/tty1")) << "no device link";
    EXPECT_EQ("", get_driver("/sys/class/tty/ttyO0")) << "device without a driver";

    /* Non-8250 ports in reverse directory order, then the 8250 ports that
     * report a UART. */
    std::vector<std::string> expected;
    // readdir gives no fixed order, so the expected list is built from the order the directory
    // actually reports, reversed; only ttyUSB0 and ttyACM0 have a driver other than serial8250.
    std::vector<std::string> order = DirectoryOrder();
    std::reverse(order.begin(), order.end());
    for (const std::string &name : order)
        if (name == "ttyUSB0" || name == "ttyACM0")
            expected.push_back("/dev/" + name);
    // Of the three 8250 entries only ttyS0 counts: ttyS1 reports PORT_UNKNOWN and ttyS9 cannot be
    // opened.
    expected.push_back("/dev/ttyS0");
    EXPECT_EQ(expected, getComList());
}

TEST_F(SerialDiscovery, PathListAndSizeQuery)
{
    AddTree();
    uint64_t length = 0, count = 0;
    // A null buffer is a size query: the call returns the bytes and path count it would need.
    ASSERT_EQ(DEVIO_RET_OK, SerialComm_EnumDevice_Ex(nullptr, nullptr, &length, &count));
    ASSERT_EQ(3u, count);
    // Each path plus its NUL, plus one closing NUL: 13 + 13 + 11 + 1 = 38 bytes.
    const uint64_t needed = std::string("/dev/ttyUSB0").size() + 1 + std::string("/dev/ttyACM0").size() + 1 +
                            std::string("/dev/ttyS0").size() + 1 + 1;
    EXPECT_EQ(needed, length);

    // The 'x' filler shows which bytes the call did not write.
    std::vector<char> buffer(needed, 'x');
    uint64_t shortLength = needed - 1, shortCount = 0;
    // One byte short fails, yet both the needed length and the count are still reported.
    EXPECT_EQ(DEVIO_RET_BUFFER_TOO_SMALL, SerialComm_EnumDevice_Ex(nullptr, buffer.data(), &shortLength, &shortCount));
    EXPECT_EQ(needed, shortLength);
    EXPECT_EQ(3u, shortCount);

    length = needed;
    ASSERT_EQ(DEVIO_RET_OK, SerialComm_EnumDevice_Ex(nullptr, buffer.data(), &length, &count));
    EXPECT_EQ(needed, length);
    // The last byte closes the list and the one before it ends the last path.
    EXPECT_EQ('\0', buffer[needed - 1]);
    EXPECT_EQ('\0', buffer[needed - 2]);
    EXPECT_EQ(getComList(), Split(buffer.data(), count));

    // A missing length or count pointer is rejected even when a buffer is given.
    EXPECT_EQ(DEVIO_RET_ARGUMENTBAD, SerialComm_EnumDevice_Ex(nullptr, buffer.data(), nullptr, &count));
    EXPECT_EQ(DEVIO_RET_ARGUMENTBAD, SerialComm_EnumDevice_Ex(nullptr, buffer.data(), &length, nullptr));
}

TEST_F(SerialDiscovery, HostWithoutPortsGivesOneNulByte)
{
    GError *error = nullptr;
    // Only a virtual console, which has no device link and so is not a port.
    ASSERT_TRUE(umockdev_testbed_add_from_string(
        testbed, "P: /devices/virtual/tty/tty1\nN: tty1\nE: SUBSYSTEM=tty\nA: dev=4:1\n", &error));
    char buffer[4] = {'x', 'x', 'x', 'x'};
    // count starts at 99 so the check below shows it is overwritten with 0.
    uint64_t length = sizeof buffer, count = 99;
    ASSERT_EQ(DEVIO_RET_OK, SerialComm_EnumDevice_Ex(nullptr, buffer, &length, &count));
    // An empty list is the single closing NUL.
    EXPECT_EQ(1u, length);
    EXPECT_EQ(0u, count);
    EXPECT_EQ('\0', buffer[0]);
}

TEST_F(SerialDiscovery, UnlistableClassDirectoryGivesAnEmptyListAndPrintsNothing)
{
    /* An empty testbed has no /sys/class/tty at all. */
    uint64_t length = 0, count = 5;
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    // Both streams are captured before the call, so any message it prints about the missing
    // directory would show up in out or err.
    const int32_t rc = SerialComm_EnumDevice_Ex(nullptr, nullptr, &length, &count);
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(DEVIO_RET_OK, rc);
    EXPECT_EQ(1u, length);
    EXPECT_EQ(0u, count);
    EXPECT_EQ("", err);
    EXPECT_EQ("", out);
}

}  // namespace
