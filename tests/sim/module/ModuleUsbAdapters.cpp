/*
 * Bridges host USB transfers to the simulated module's pipes over a shared ModuleModel. The spec
 * helpers put one interface, numbered 0, under the module vendor ID. Each make function builds the
 * handler or SCSI target first, then the adapter bound to it, which the test adds to the testbed.
 * The HID handler passes raw reports through, the vendor-bulk handler does one request-answer
 * exchange, and the mass-storage target wraps each command into one envelope.
 */
#include "module/ModuleUsbAdapters.h"

#include "proto/ProtoCodecs.h"

namespace modsim {

namespace {

usbsim::DeviceSpec moduleSpec(uint16_t productId, usbsim::InterfaceSpec interface)
{
    usbsim::DeviceSpec spec;
    spec.vendorId = kModuleVendorId;
    spec.productId = productId;
    spec.interfaces.push_back(std::move(interface));
    return spec;
}

}  // namespace

usbsim::DeviceSpec usbHidModuleSpec(uint16_t productId)
{
    return moduleSpec(productId, usbsim::HidInterface(0));
}

usbsim::DeviceSpec usbWbfModuleSpec(uint16_t productId)
{
    return moduleSpec(productId, usbsim::VendorBulkInterface(0));
}

usbsim::DeviceSpec usbMassStorageModuleSpec(uint16_t productId)
{
    return moduleSpec(productId, usbsim::MassStorageInterface(0));
}

void UsbHidModuleHandler::OnPacket(const std::vector<uint8_t> &data, usbsim::PacketPipeAdapter &adapter)
{
    // The bytes go in before the vanished check, so a module that vanishes on this very request
    // fails it with a transfer error and queues none of its reports.
    pipe_.hostWrites(data.data(), data.size());
    if (pipe_.vanished()) {
        adapter.QueueTransferError();
        return;
    }
    // Drains every report the pipe has ready, so a multi-report answer is queued whole in one
    // call.
    while (std::optional<Report> r = pipe_.hostReads())
        adapter.QueueAnswer(std::vector<uint8_t>(r->begin(), r->end()));
}

void UsbWbfModuleHandler::OnPacket(const std::vector<uint8_t> &data, usbsim::PacketPipeAdapter &adapter)
{
    std::optional<Bytes> answer = pipe_.exchange(data.data(), data.size());
    if (pipe_.vanished())
        adapter.QueueTransferError();
    else if (answer)
        adapter.QueueAnswer(std::move(*answer), true);
}

int UsbMassStorageModuleTarget::OnCommand(uint8_t, const std::vector<uint8_t> &cdb, const std::vector<uint8_t> &dataOut,
                                          uint32_t dataInLength, std::vector<uint8_t> &dataIn)
{
    // Only a write block clears the refusal flag, so read blocks in between leave it armed for the
    // next write.
    if (protosim::classifyBHolmBlock(cdb) == protosim::BHolmBlock::Write && refuseNextWrite_.exchange(false))
        return 1;
    // Envelope layout: one byte of CDB length, the CDB, then the data-out bytes; a 16-byte CDB
    // with 10 data bytes gives a 27-byte envelope.
    Bytes envelope{static_cast<uint8_t>(cdb.size())};
    envelope.insert(envelope.end(), cdb.begin(), cdb.end());
    envelope.insert(envelope.end(), dataOut.begin(), dataOut.end());
    const bool ok = pipe_.exchange(envelope.data(), envelope.size(), dataInLength, dataIn);
    return ok && !pipe_.vanished() ? 0 : 1;
}

UsbModule<UsbHidModuleHandler> makeUsbHidModule(ModuleModel &model)
{
    UsbModule<UsbHidModuleHandler> m;
    m.handler = std::make_shared<UsbHidModuleHandler>(model);
    // The IN endpoint 0x81 and OUT endpoint 0x02 match usbHidModuleSpec, and packets are
    // kReportSize (64) bytes.
    m.adapter = std::make_shared<usbsim::PacketPipeAdapter>(0x81, 0x02, kReportSize, m.handler);
    return m;
}

UsbModule<UsbWbfModuleHandler> makeUsbWbfModule(ModuleModel &model)
{
    UsbModule<UsbWbfModuleHandler> m;
    m.handler = std::make_shared<UsbWbfModuleHandler>(model);
    m.adapter = std::make_shared<usbsim::PacketPipeAdapter>(0x81, 0x02, 0, m.handler);
    return m;
}

UsbMassStorageModule makeUsbMassStorageModule(ModuleModel &model)
{
    UsbMassStorageModule m;
    m.target = std::make_shared<UsbMassStorageModuleTarget>(model);
    m.adapter = std::make_shared<usbsim::BulkOnlyAdapter>(m.target);
    return m;
}

}  // namespace modsim
