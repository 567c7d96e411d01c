/* Every USB row of the device-type table finds its own devices, through the dispatcher. */
#include <map>
#include <set>

#include "DeviceIo.h"
#include "UsbTestSupport.h"

using namespace usbsim;
using namespace usbtest;

namespace {

struct Row {
    _DEV_DEVTYPE type;
    uint16_t vid, pid;
    enum Kind { Hid, Ccid, Vendor, Mass } kind;
};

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

TEST_F(UsbRowsTest, EachRowListsExactlyItsIdentities) {
    /* One device per identity, each on its own address; the interface kind decides the transport. */
    std::map<std::string, std::set<_DEV_DEVTYPE>> expected;
    int address = 1;
    for (const Row &row : kRows) {
        InterfaceSpec itf = row.kind == Row::Hid      ? HidInterface(0)
                            : row.kind == Row::Ccid   ? CcidInterface(0)
                            : row.kind == Row::Vendor ? VendorBulkInterface(0)
                                                      : MassStorageInterface(0);
        bed_->AddDevice(7, address, Spec(row.vid, row.pid, {itf}), nullptr);
        expected[UsbPath(7, address, 0)].insert(row.type);
        ++address;
    }
    /* The multi-card reader shares its identity with the Y4 key. */
    for (auto &entry : expected)
        if (entry.second.count(DEVTYPE_HID_Y4)) entry.second.insert(DEVTYPE_HID_MULTICARD_READER);
    /* The mass-storage loader's identity is also that of one SCSI-side validator, which stands in no row. */

    uint64_t count = 0;
    ASSERT_EQ(DeviceIo_EnumDevice_Ex(nullptr, nullptr, &count), DEVIO_RET_OK);
    std::vector<_DEV_ENUM_ELEMENT> elements(count);
    ASSERT_EQ(DeviceIo_EnumDevice_Ex(nullptr, elements.data(), &count), DEVIO_RET_OK);
    std::map<std::string, std::set<_DEV_DEVTYPE>> found;
    for (const auto &e : elements) found[e.path].insert(e.devType);
    EXPECT_EQ(found, expected);
}

}  // namespace
