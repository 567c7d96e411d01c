/* Every USB row of the device-type table finds its own devices, through the dispatcher. */
#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "CCID.h"
#include "COSAPI.h"
#include "DeviceIo.h"
#include "Hid.h"
#include "DeviceIoTransports.h"
#include "MassStorage.h"
#include "UsbBusScan.h"
#include "UsbTestSupport.h"
#include "UsbWbf.h"

using namespace usbsim;
using namespace usbtest;

namespace {

// One entry of the device-type table as this test expects it: the type the dispatcher must report,
// the USB vendor and product identity, and the interface kind that decides which transport's
// enumerator can see the simulated device.
struct Row {
    _DEV_DEVTYPE type;
    uint16_t vid, pid;
    enum Kind { Hid, Ccid, Vendor, Mass } kind;
};

// Every vendor and product pair here is distinct, so each row becomes a device and a path of its
// own, and no row's type can leak onto another row's path.
const Row kRows[] = {
    {DEVTYPE_CCID, 0x1122, 0x0010, Row::Ccid},
    {DEVTYPE_CCID, 0x2012, 0x2011, Row::Ccid},
    {DEVTYPE_HID_EWALLET_ENTERPRISE, 0x3A7C, 0x0102, Row::Hid},
    {DEVTYPE_HID_EWALLET_SOLO, 0x3A7C, 0x0101, Row::Hid},
    {DEVTYPE_HID_EWALLET_ADMIN, 0x3A7C, 0x0006, Row::Hid},
    {DEVTYPE_HID_EWALLET_BIO, 0x3A7C, 0x0401, Row::Hid},
    {DEVTYPE_HID_COMMONKEY, 0x3A7C, 0x0701, Row::Hid},
    {DEVTYPE_HID_FPKEY, 0x3A7C, 0x0901, Row::Hid},
    {DEVTYPE_HID_BHHOME, 0x3A7C, 0x0B01, Row::Hid},
    {DEVTYPE_HID_Y4, 0x3A7C, 0x00E6, Row::Hid},
    {DEVTYPE_HID_SKFKEY, 0x3A7C, 0x0009, Row::Hid},
    {DEVTYPE_HID_FPMODULEKEY, 0x3A7C, 0x0C01, Row::Hid},
    {DEVTYPE_MASS_BLOCKDISK, 0x3A7C, 0x0D10, Row::Mass},
    {DEVTYPE_HID_EWALLET_BRISA, 0x3A7C, 0x0103, Row::Hid},
    {DEVTYPE_MASS_FPDISK_LOADER, 0x706B, 0x807A, Row::Mass},
    {DEVTYPE_HID_FPMODULE, 0x3A7C, 0x0F01, Row::Hid},
    {DEVTYPE_USBWBF, 0x3A7C, 0x0201, Row::Vendor},
    {DEVTYPE_MASS_BHOLM_R562, 0x3A7C, 0x0F02, Row::Mass},
    {DEVTYPE_HID_HALCYQ2, 0x3A7C, 0x0F04, Row::Hid},
    {DEVTYPE_HID_HALCYQ2_LOADER, 0x3A7C, 0x0F03, Row::Hid},
    {DEVTYPE_HID_WBF_LOADER, 0x3A7C, 0x0202, Row::Hid},
    {DEVTYPE_HID_HALCYQ2_QRV, 0x3A7C, 0x0F05, Row::Hid},
    {DEVTYPE_MASS_SERANODISK, 0x3A7C, 0x0D0F, Row::Mass},
    {DEVTYPE_HID_HALCYQ2_MERLAN, 0x3A7C, 0x0F06, Row::Hid},
    {DEVTYPE_HID_LEGACY_GMKEY, 0x3A7C, 0x0803, Row::Hid},
    {DEVTYPE_HID_DAVLOK, 0x3A7C, 0x0F0A, Row::Hid},
    {DEVTYPE_USBWBF_MOH_QRV, 0x3A7C, 0x0F08, Row::Vendor},
    {DEVTYPE_USBWBF_MOCH_QRV, 0x3A7C, 0x0F09, Row::Vendor},
};

class UsbRowsTest : public UsbTest {};

TEST_F(UsbRowsTest, EachRowListsExactlyItsIdentities)
{
    /* One device per identity, each on its own address; the interface kind decides the transport. */
    std::map<std::string, std::set<_DEV_DEVTYPE>> expected;
    // Rows take addresses 1 upward on bus 7 in table order, so the path of the n-th row is
    // UsbPath(7, n, 0).
    int address = 1;
    for (const Row &row : kRows) {
        // The interface is always number 0, so every expected path ends in interface 00 whatever
        // the transport.
        InterfaceSpec itf = row.kind == Row::Hid      ? HidInterface(0)
                            : row.kind == Row::Ccid   ? CcidInterface(0)
                            : row.kind == Row::Vendor ? VendorBulkInterface(0)
                                                      : MassStorageInterface(0);
        // No packet adapter is attached, because this test only enumerates and never sends data to
        // the devices.
        bed_->AddDevice(7, address, Spec(row.vid, row.pid, {itf}), nullptr);
        // A set per path is kept because one path can carry several types, as the multi-card step
        // below adds to the Y4 path.
        expected[UsbPath(7, address, 0)].insert(row.type);
        ++address;
    }
    /* The multi-card reader shares its identity with the Y4 key. */
    for (auto &entry : expected)
        if (entry.second.count(DEVTYPE_HID_Y4))
            entry.second.insert(DEVTYPE_HID_MULTICARD_READER);
    /* The mass-storage loader's identity is also that of one SCSI-side validator, which stands in no row. */

    uint64_t count = 0;
    // Two calls: with a null buffer only the count comes back, and that count sizes the vector for
    // the second, filling call.
    ASSERT_EQ(DeviceIo_EnumDevice_Ex(nullptr, nullptr, &count), DEVIO_RET_OK);
    std::vector<_DEV_ENUM_ELEMENT> elements(count);
    ASSERT_EQ(DeviceIo_EnumDevice_Ex(nullptr, elements.data(), &count), DEVIO_RET_OK);
    std::map<std::string, std::set<_DEV_DEVTYPE>> found;
    for (const auto &e : elements)
        found[e.path].insert(e.devType);
    // Map equality fails on a missing row as well as on any extra path or extra type, for example
    // a second type reported for an identity that should map to one row.
    EXPECT_EQ(found, expected);
}

using ComparePathFn = int32_t (*)(libusb_device *, const char *, uint16_t *, uint16_t *, uint8_t *, uint8_t *,
                                  uint8_t *);
using MakePathFn = int32_t (*)(libusb_device *, uint8_t, char *, uint64_t *);

/* The device at bus/address in a libusb context of the test's own. */
class LibusbDevice {
public:
    // Opens a libusb context separate from the code under test, lists its devices and keeps the
    // one at the given bus and address; if init fails or nothing matches, get() returns null,
    // which the test asserts against.
    LibusbDevice(int bus, int address)
    {
        if (libusb_init(&ctx_) != LIBUSB_SUCCESS)
            return;
        ssize_t n = libusb_get_device_list(ctx_, &list_);
        for (ssize_t i = 0; i < n; ++i)
            if (libusb_get_bus_number(list_[i]) == bus && libusb_get_device_address(list_[i]) == address)
                device_ = list_[i];
    }
    // The device list is freed with unref set, so the pointer from get() is valid only while this
    // object lives.
    ~LibusbDevice()
    {
        if (list_)
            libusb_free_device_list(list_, 1);
        if (ctx_)
            libusb_exit(ctx_);
    }
    libusb_device *get() const { return device_; }

private:
    libusb_context *ctx_ = nullptr;
    libusb_device **list_ = nullptr;
    // Borrowed from list_, without a reference of its own.
    libusb_device *device_ = nullptr;
};

/* One enumeration reads the USB bus once for its 29 USB rows and the SCSI devices of sysfs once for its
   ten SCSI rows; a row's enumerator called on its own reads for itself. */
TEST_F(UsbRowsTest, OneEnumerationReadsEachBusOnce)
{
    // Four devices give six elements: Y4 and multi-card on the first path, one CCID, the vendor
    // and HID interfaces of the 0x0F09 device under two types, and one mass-storage row.
    bed_->AddDevice(2, 1, Spec(0x3A7C, 0x00E6, {HidInterface(0)}), nullptr); /* Y4 and multi-card rows */
    bed_->AddDevice(2, 2, Spec(0x1122, 0x0010, {CcidInterface(0)}), nullptr);
    bed_->AddDevice(2, 3, Spec(0x3A7C, 0x0F09, {VendorBulkInterface(0), HidInterface(1)}), nullptr);
    bed_->AddDevice(2, 4, Spec(0x3A7C, 0x0F02, {MassStorageInterface(0)}), nullptr);

    // Both counters are cumulative across the process, so the test compares differences from these
    // snapshots.
    const unsigned long usbBefore = UsbBusScan::ScansMade();
    const unsigned long scsiBefore = MassStorage_Inner_SysfsScans();
    uint64_t count = 0;
    ASSERT_EQ(DeviceIo_EnumDevice_Ex(nullptr, nullptr, &count), DEVIO_RET_OK);
    EXPECT_EQ(count, 6u);
    // One enumeration serves every USB row from a single scan, and every SCSI row from a single
    // sysfs read, even though many row enumerators run.
    EXPECT_EQ(UsbBusScan::ScansMade() - usbBefore, 1u);
    EXPECT_EQ(MassStorage_Inner_SysfsScans() - scsiBefore, 1u);

    /* The flat count query and listing: one read of each bus per call. */
    uint64_t flat = 0;
    // The count call and the listing call each scan both buses once, so after the first
    // enumeration's one scan the counters stand 3 above the snapshot.
    ASSERT_EQ(COSAPI_EnumDevice(nullptr, nullptr, &flat), COSAPI_RET_OK);
    std::vector<_COSAPI_ENUM_ELEMENT> elements(flat);
    ASSERT_EQ(COSAPI_EnumDevice(nullptr, elements.data(), &flat), COSAPI_RET_OK);
    EXPECT_EQ(UsbBusScan::ScansMade() - usbBefore, 3u);
    EXPECT_EQ(MassStorage_Inner_SysfsScans() - scsiBefore, 3u);

    std::vector<char> list(64, 0);
    uint64_t length = list.size();
    // The Y4 enumerator called alone scans the USB bus for itself, raising the USB difference from
    // 3 to 4.
    ASSERT_EQ(Hid_EnumDevice_Y4_Ex(nullptr, list.data(), &length, &count), DEVIO_RET_OK);
    EXPECT_EQ(Paths(list, length, count), std::vector<std::string>{"0002:0001:00"});
    EXPECT_EQ(UsbBusScan::ScansMade() - usbBefore, 4u);
}

TEST_F(UsbRowsTest, EachTransportFindsItsOwnInterfaceAndEndpointKindAtThePath)
{
    /* One device with an interface of every kind; endpoints of the wrong kind come first where that matters. */
    InterfaceSpec vendor = VendorBulkInterface(0, 0x81, 0x02);
    // The interrupt endpoint goes ahead of the bulk pair, so a transport that took the first IN
    // endpoint it saw would report 0x8B instead of 0x81.
    vendor.endpoints.insert(vendor.endpoints.begin(), {0x8B, kXferInterrupt, 8, 16});
    InterfaceSpec hid = HidInterface(1, 0x83, 0x04);
    // Two bulk endpoints now precede the HID interrupt pair, so HID must select by transfer type,
    // not by position.
    hid.endpoints.insert(hid.endpoints.begin(), {{0x8C, kXferBulk, 64, 0}, {0x0D, kXferBulk, 64, 0}});
    InterfaceSpec ccid = CcidInterface(2, 0x85, 0x06, 0x87);
    // The rotation moves the last endpoint, the interrupt IN 0x87, to the front, while the
    // expected answer stays the bulk pair 0x85 and 0x06.
    std::rotate(ccid.endpoints.begin(), ccid.endpoints.end() - 1, ccid.endpoints.end()); /* interrupt IN first */
    InterfaceSpec mass = MassStorageInterface(3, 0x01, 0x88, 0x09);
    mass.endpoints.insert(mass.endpoints.begin(), {0x8E, kXferInterrupt, 8, 16});
    // Interface 4 is shaped like mass storage but carries protocol 0x62, so the mass-storage
    // compare must reject it as it rejects the other kinds.
    InterfaceSpec notBulkOnly = MassStorageInterface(4, 0x06, 0x8F, 0x0F);
    notBulkOnly.protocol = 0x62; /* another mass-storage protocol: not this transport's */
    // Address 0x1B is written in lowercase hex in paths, as the literal "0004:001b:00" below
    // shows.
    bed_->AddDevice(4, 0x1B, Spec(0x3A7C, 0x0F09, {vendor, hid, ccid, mass, notBulkOnly}), nullptr);
    LibusbDevice device(4, 0x1B);
    ASSERT_NE(device.get(), nullptr);

    struct Case {
        const char *transport;
        ComparePathFn compare;
        MakePathFn make;
        uint8_t interfaceNumber, inEndpoint, outEndpoint;
    } cases[] = {
        {"vendor bulk", USBWBF_Inner_ComparePath, USBWBF_Inner_MakePath, 0, 0x81, 0x02},
        {"HID", Hid_Inner_ComparePath, Hid_Inner_MakePath, 1, 0x83, 0x04},
        {"CCID", CCID_Inner_ComparePath, CCID_Inner_MakePath, 2, 0x85, 0x06},
        {"mass storage", MassStorage_Inner_ComparePath_Libusb, MassStorage_Inner_MakePath_Libusb, 3, 0x88, 0x09},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.transport);
        // Numbers 0 to 5 cover every interface plus 4, which has the foreign protocol, and 5,
        // which the device does not have; all but the case's own must fail enumeration.
        for (uint8_t n = 0; n <= 5; ++n) {
            uint16_t vid = 0, pid = 0;
            // The 0xEE sentinels match no expected value, so an output left unwritten on success
            // fails its comparison.
            uint8_t itf = 0xEE, in = 0xEE, out = 0xEE;
            int32_t ret = c.compare(device.get(), UsbPath(4, 0x1B, n).c_str(), &vid, &pid, &itf, &in, &out);
            if (n != c.interfaceNumber) {
                EXPECT_EQ(ret, DEVIO_RET_ENUM_FAIL) << "interface " << int(n);
                continue;
            }
            ASSERT_EQ(ret, DEVIO_RET_OK);
            EXPECT_EQ(vid, 0x3A7C);
            EXPECT_EQ(pid, 0x0F09);
            EXPECT_EQ(itf, c.interfaceNumber);
            EXPECT_EQ(in, c.inEndpoint);
            EXPECT_EQ(out, c.outEndpoint);
        }
        /* The outputs are optional. */
        EXPECT_EQ(c.compare(device.get(), UsbPath(4, 0x1B, c.interfaceNumber).c_str(), nullptr, nullptr, nullptr,
                            nullptr, nullptr),
                  DEVIO_RET_OK);
        // An empty path, a null path and a null device are argument errors rather than enumeration
        // misses.
        EXPECT_EQ(c.compare(device.get(), "", nullptr, nullptr, nullptr, nullptr, nullptr), DEVIO_RET_ARGUMENTBAD);
        EXPECT_EQ(c.compare(device.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), DEVIO_RET_ARGUMENTBAD);
        EXPECT_EQ(c.compare(nullptr, "0004:001b:00", nullptr, nullptr, nullptr, nullptr, nullptr),
                  DEVIO_RET_ARGUMENTBAD);

        /* Path lengths count the NUL byte: a query, one byte short, exact. */
        char path[32];
        // Filling with 'x' lets the too-small call be checked for leaving the buffer untouched.
        memset(path, 'x', sizeof path);
        uint64_t length = 0;
        EXPECT_EQ(c.make(device.get(), c.interfaceNumber, nullptr, &length), DEVIO_RET_OK);
        // 13 bytes: twelve characters of bus, address and interface ("0004:001b:0N") plus the NUL.
        EXPECT_EQ(length, 13u);
        length = 12;
        // Twelve is one byte short: the call fails, reports the 13 it needs and writes nothing, as
        // path[0] still being 'x' shows.
        EXPECT_EQ(c.make(device.get(), c.interfaceNumber, path, &length), DEVIO_RET_BUFFER_TOO_SMALL);
        EXPECT_EQ(length, 13u);
        EXPECT_EQ(path[0], 'x');
        // length still holds 13 from the failed call, so the same variable now requests the exact
        // size.
        EXPECT_EQ(c.make(device.get(), c.interfaceNumber, path, &length), DEVIO_RET_OK);
        EXPECT_EQ(std::string(path, 13), UsbPath(4, 0x1B, c.interfaceNumber) + std::string(1, '\0'));
        // A null length is rejected even when a buffer is given.
        EXPECT_EQ(c.make(device.get(), c.interfaceNumber, path, nullptr), DEVIO_RET_ARGUMENTBAD);
    }
}

}  // namespace
