/*
 * Puts any ApduResponder behind a simulated USB HID device. UsbHidKeyHandler collects OUT packets
 * in a ReportAssembler until a whole message has arrived, hands it to the responder, and queues
 * the answer as reports plus one trailing report. makeUsbHidKey connects that handler to a
 * PacketPipeAdapter, and usbHidKeySpec describes the device.
 */
#include "keys/KeyUsb.h"

#include <cstring>

namespace keysim {

usbsim::DeviceSpec usbHidKeySpec(uint16_t productId) {
    usbsim::DeviceSpec spec;
    spec.vendorId = kKeyVendorId;
    spec.productId = productId;
    spec.interfaces.push_back(usbsim::HidInterface(0));
    return spec;
}

void UsbHidKeyHandler::OnPacket(const std::vector<uint8_t>& data, usbsim::PacketPipeAdapter& adapter) {
    const modsim::ReportAssembler::State s = in_.feed(data.data(), data.size());
    // A malformed packet drops the partial message, so the next packet starts a new message
    // instead of being appended to bad data.
    if (s == modsim::ReportAssembler::State::BadTag || s == modsim::ReportAssembler::State::BadLength) {
        in_.reset();
        return;
    }
    if (s != modsim::ReportAssembler::State::Complete)
        return;
    const Bytes msg = in_.message();
    in_.reset();
    const Answer a = responder_.handle(msg.data(), msg.size());
    if (a.silent)
        return;
    for (const modsim::Report& r : modsim::splitIntoReports(answerBytes(a), 0x80))
        adapter.QueueAnswer(std::vector<uint8_t>(r.begin(), r.end()));
    modsim::Report trailing{};
    std::memcpy(trailing.data(), "TQRN", 4);
    adapter.QueueAnswer(std::vector<uint8_t>(trailing.begin(), trailing.end()));
}

UsbHidKey makeUsbHidKey(ApduResponder& responder) {
    UsbHidKey k;
    k.handler = std::make_shared<UsbHidKeyHandler>(responder);
    k.adapter = std::make_shared<usbsim::PacketPipeAdapter>(0x81, 0x02, modsim::kReportSize, k.handler);
    return k;
}

}  // namespace keysim
