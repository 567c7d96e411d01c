/*
 * Record lists that a caller hands over with their count, each at its edge:
 * the deletion lists of every family that takes one and the verification
 * list of the match-on-chip modules. The records end at a guard page, so a
 * count compared only after the records are read faults on it.
 *
 * Per family: one record more than it takes is refused with ARGUMENTBAD,
 * nothing sent and no record read; so are hostile counts over a list of
 * two records; a list of exactly what it takes is sent. A deletion list
 * takes as many records as there are slots to name (one byte on the disks
 * and the WBF key, 16 bits on the modules), on the SKF key as many slots as
 * its one command carries, one on the module key; the verification list
 * one byte a slot in one module command, as many as the carrier's frame
 * holds.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "CallerLengthStations.h"
#include "GuardedBytes.h"
#include "protocol/CmdSet.h"
#include "senders/BaseAPIEx_USBKey.h"

namespace {

using Bytes = std::vector<uint8_t>;
using callerlengths::Observed;
using callerlengths::Station;

/* The slot that record i of a list names. */
using SlotOf = std::function<uint64_t(uint64_t i)>;

/* count index records that end at a guard page. */
class GuardedRecords {
public:
    GuardedRecords(uint64_t count, const SlotOf &slotOf) : bytes_(count * sizeof(_COSAPI_FPRecord), 0)
    {
        for (uint64_t i = 0; i < count && bytes_.data() != nullptr; ++i) {
            COSAPI_InitFPRecord(&records()[i]);
            COSAPI_InitFPRecord_Index(&records()[i], slotOf(i));
        }
    }
    _COSAPI_FPRecord *records() { return reinterpret_cast<_COSAPI_FPRecord *>(bytes_.data()); }

private:
    cosapitest::GuardedBytes bytes_;
};

uint32_t deleteList(void *h, const _COSAPI_FPRecord *list, uint64_t n)
{
    return COSAPI_DeleteFP(h, nullptr, list, n);
}

uint32_t verifyList(void *h, const _COSAPI_FPRecord *list, uint64_t n)
{
    _COSAPI_VerifyFPMessage m;
    COSAPI_InitVerifyFPMessage(&m);
    m.type = VERIFY_BY_LIST;
    m.records = const_cast<_COSAPI_FPRecord *>(list);
    m.recordCount = n;
    return COSAPI_VerifyFP(h, nullptr, &m);
}

/* The slots of n records as one byte each: what the verification list and
   the SKF key's deletion list put into their command. */
Bytes slotBytes(const SlotOf &slotOf, uint64_t n)
{
    Bytes b(n);
    for (uint64_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(slotOf(i));
    return b;
}

struct ListCapacity {
    const char *name;
    _COSAPI_COSTYPE cosType;
    std::function<Observed()> device;
    uint64_t capacity;
    std::function<uint32_t(void *h, const _COSAPI_FPRecord *list, uint64_t n)> call;
    SlotOf slot;
    /* The list's slot bytes are to stand in the device's last command
       (false: the list is only to be sent). */
    bool slotsSeen = false;
    std::function<uint32_t(void *h)> prepare = nullptr;
};

/* A device side whose commands are only counted. */
Observed counted(const Station::Make &make)
{
    return {make, [] { return std::optional<Bytes>(); }};
}

std::vector<ListCapacity> listCapacities()
{
    using callerlengths::moduleLog;
    using disksim::DiskKind;
    using moduledev::Link;
    const auto disk = [](DiskKind kind) { return [kind] { return counted(callerlengths::disk(kind)); }; };
    const auto module = [](Link link) { return [link] { return moduleLog(link, false); }; };
    const auto wbfKey = [] {
        return callerlengths::modelLog<keysim::KeyScript, keysim::WbfKeyDevice>(callerlengths::lastMessage);
    };
    const auto skfKey = [] { return callerlengths::hidLog(true); };
    const auto moduleKey = [] {
        return callerlengths::modelLog<keysim::KeyScript, keysim::HidKeyDevice>(callerlengths::lastMessage);
    };
    const auto openChannel = [](void *h) {
        const Bytes key = moduledev::ModuleConnection::sessionKey();
        return COSAPI_SetCommCryptKey(h, nullptr, key.data(), key.size());
    };
    /* Slots that each family can name, so that the records are sent as
       they are: the modules' 16-bit slots in order (the module deletes up
       to its last slot, 255, then refuses the next), one byte on the disks,
       the SKF key, the module key (one slot a call) and in verification,
       and the WBF key's slots 0 to 254. */
    const SlotOf asIs = [](uint64_t i) { return i; };
    const SlotOf byte = [](uint64_t i) { return i % 0x100; };
    const SlotOf wbfSlot = [](uint64_t i) { return i % 0xFF; };
    /* One module command: the frame's 16-bit payload length holds the
       command byte and the data (0xFFFE bytes); one HID message and one
       WBF envelope body take the whole frame (0xFFFF bytes with its 10
       bytes of header and CRC); in the channel the payload is padded to
       whole blocks and stays below 0xFFF0 bytes. */
    const uint64_t moduleFrameData = 0xFFFE;
    const uint64_t carrierFrameData = 0xFFFF - 10 - 1;
    const uint64_t channelData = 0xFFF0 - 1 - 1;
    return {
        {"Delete_SageDisk13", COSTYPE_MASS_SAGE_3639, disk(DiskKind::Sage), 256, deleteList, asIs},
        {"Delete_QlmnDisk17", COSTYPE_MASS_SAGEMULTIDISK, disk(DiskKind::QLMN), 256, deleteList, asIs},
        {"Delete_Type1Disk22", COSTYPE_MASS_OBRELDISK, disk(DiskKind::Type1), 256, deleteList, asIs},
        {"Delete_Type2Disk29", COSTYPE_MASS_OBRELDISK2, disk(DiskKind::Type2), 256, deleteList, asIs},
        {"Delete_Type3Disk30", COSTYPE_MASS_OBRELDISK3, disk(DiskKind::Type3), 256, deleteList, asIs},
        {"Delete_WbfKey25", COSTYPE_USBWBF_KEY, wbfKey, 255, deleteList, wbfSlot},
        {"Delete_SkfKey9", COSTYPE_HID_SKF_KEY, skfKey, BaseAPIEx_USBKey::kApduDataMax, deleteList, byte, true},
        {"Delete_ModuleKey16", COSTYPE_HID_FPMODULE_KEY, moduleKey, 1, deleteList, byte, true},
        {"Delete_UsbModule24", COSTYPE_HID_FP_MODULE, module(Link::Hid), 0x10000, deleteList, asIs},
        {"Delete_HomeModule7", COSTYPE_HID_BHHOME, module(Link::Hid), 0x10000, deleteList, asIs},
        {"Delete_WbfModule56", COSTYPE_USBWBF_MOCH_QRV_MOC, module(Link::Wbf), 0x10000, deleteList, asIs},
        {"Delete_BHolmModule33", COSTYPE_MASS_BHOLM_R562, module(Link::Mass), 0x10000, deleteList, asIs},
        {"Delete_SerialModule20", COSTYPE_SERIAL_MOC_FP_MODULE, module(Link::Serial), 0x10000, deleteList, asIs},
        {"Verify_UsbModule24", COSTYPE_HID_FP_MODULE, module(Link::Hid), carrierFrameData, verifyList, byte, true},
        {"Verify_HomeModule7", COSTYPE_HID_BHHOME, module(Link::Hid), carrierFrameData, verifyList, byte, true},
        {"Verify_WbfModule56", COSTYPE_USBWBF_MOCH_QRV_MOC, module(Link::Wbf), carrierFrameData, verifyList, byte,
         true},
        {"Verify_BHolmModule33", COSTYPE_MASS_BHOLM_R562, module(Link::Mass), moduleFrameData, verifyList, byte, true},
        {"Verify_SerialModule20", COSTYPE_SERIAL_MOC_FP_MODULE, module(Link::Serial), moduleFrameData, verifyList, byte,
         true},
        {"Verify_Channel_UsbModule24", COSTYPE_HID_FP_MODULE, module(Link::Hid), channelData, verifyList, byte, true,
         openChannel},
        {"Verify_Channel_SerialModule20", COSTYPE_SERIAL_MOC_FP_MODULE, module(Link::Serial), channelData, verifyList,
         byte, true, openChannel},
    };
}

class RecordListCapacity : public ::testing::TestWithParam<ListCapacity> {};

TEST_P(RecordListCapacity, OneRecordMoreIsRefusedUnreadAndUnsentAndTheCapacityIsSent)
{
    const ListCapacity &c = GetParam();
    GuardedRecords full(c.capacity, c.slot);
    GuardedRecords two(2, c.slot);
    ASSERT_NE(full.records(), nullptr);
    ASSERT_NE(two.records(), nullptr);
    const Observed device = c.device();
    Station st(c.name, c.cosType, device.make);
    ASSERT_NE(st.handle, nullptr);
    if (c.prepare) {
        ASSERT_EQ(c.prepare(st.handle), COSAPI_RET_OK);
    }

    const size_t before = st.transfers();
    EXPECT_EQ(c.call(st.handle, full.records(), c.capacity + 1), COSAPI_RET_ARGUMENTBAD);
    for (const uint64_t hostile :
         {c.capacity + 1, uint64_t(65545), uint64_t(CMDSET_BUFFER_SIZE) - 1, (uint64_t(1) << 32) + 2, UINT64_MAX}) {
        EXPECT_EQ(c.call(st.handle, two.records(), hostile), COSAPI_RET_ARGUMENTBAD) << hostile;
    }
    EXPECT_EQ(st.transfers(), before) << "a list longer than the family takes reached the transport";

    c.call(st.handle, full.records(), c.capacity);
    EXPECT_GT(st.transfers(), before) << "the list at its capacity was not sent";
    if (c.slotsSeen) {
        const std::optional<Bytes> seen = device.last();
        ASSERT_TRUE(seen.has_value()) << "the device took no command";
        const Bytes slots = slotBytes(c.slot, c.capacity);
        EXPECT_NE(std::search(seen->begin(), seen->end(), slots.begin(), slots.end()), seen->end())
            << "the " << c.capacity << " slots are not in the " << seen->size() << " bytes the device took";
    }
}

INSTANTIATE_TEST_SUITE_P(Lists, RecordListCapacity, ::testing::ValuesIn(listCapacities()),
                         [](const ::testing::TestParamInfo<ListCapacity> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
