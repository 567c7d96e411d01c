/*
 * Serializes a DeviceSpec into the byte stream a USB device reports: an 18-byte device descriptor,
 * then one configuration whose header carries the total length of itself and every interface
 * record that follows. Each interface record is followed by its raw class descriptor bytes and
 * then by one 7-byte record per endpoint. Multi-byte fields go out little-endian through Put16.
 * The remaining functions fill InterfaceSpec presets with a fixed class code and endpoint list
 * that callers pass in DeviceSpec::interfaces.
 */
#include "usb/UsbDescriptors.h"

#include <set>

namespace usbsim {

namespace {

// Writes the value little-endian, low byte first; 0x0200 becomes 0x00, 0x02.
void Put16(std::vector<uint8_t> &out, uint16_t value)
{
    out.push_back(static_cast<uint8_t>(value & 0xFF));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

}  // namespace

int CountInterfaces(const DeviceSpec &device)
{
    // A set so that alternate settings sharing a number count once; interfaces numbered 0, 0
    // (alternate 1) and 1 give 2.
    std::set<uint8_t> numbers;
    for (const auto &itf : device.interfaces)
        numbers.insert(itf.number);
    return static_cast<int>(numbers.size());
}

std::vector<uint8_t> BuildDescriptors(const DeviceSpec &device)
{
    std::vector<uint8_t> out = {18, 0x01};
    Put16(out, 0x0200);                   /* bcdUSB */
    out.insert(out.end(), {0, 0, 0, 64}); /* class, subclass, protocol, max packet 0 */
    Put16(out, device.vendorId);
    Put16(out, device.productId);
    Put16(out, device.bcdDevice);
    out.insert(out.end(), {1, 2, 3, 1}); /* strings, one configuration */

    // Built apart from the output because the configuration header placed before it needs the
    // body's length.
    std::vector<uint8_t> body;
    for (const auto &itf : device.interfaces) {
        body.insert(body.end(), {9, 0x04, itf.number, itf.alternate, static_cast<uint8_t>(itf.endpoints.size()),
                                 itf.interfaceClass, itf.subClass, itf.protocol, 0});
        body.insert(body.end(), itf.classDescriptor.begin(), itf.classDescriptor.end());
        for (const auto &ep : itf.endpoints) {
            body.insert(body.end(), {7, 0x05, ep.address, ep.transferType});
            Put16(body, ep.maxPacketSize);
            body.push_back(ep.interval);
        }
    }
    // The 9-byte configuration header plus the body; one HID interface gives 9 + (9 + 9 + 7 + 7) =
    // 41.
    uint16_t total = static_cast<uint16_t>(9 + body.size());
    out.insert(out.end(), {9, 0x02});
    Put16(out, total);
    // The interface count is the distinct numbers, not the number of entries in device.interfaces.
    out.insert(out.end(), {static_cast<uint8_t>(CountInterfaces(device)), 1, 0, 0x80, 50});
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

InterfaceSpec HidInterface(uint8_t number, uint8_t inEp, uint8_t outEp)
{
    InterfaceSpec itf;
    itf.number = number;
    itf.interfaceClass = 0x03;
    itf.classDescriptor = {9, 0x21, 0x11, 0x01, 0, 1, 0x22, 0x22, 0};
    // Both endpoints are interrupt type, 64-byte packets, interval 1.
    itf.endpoints = {{inEp, kXferInterrupt, 64, 1}, {outEp, kXferInterrupt, 64, 1}};
    return itf;
}

InterfaceSpec VendorBulkInterface(uint8_t number, uint8_t inEp, uint8_t outEp)
{
    InterfaceSpec itf;
    itf.number = number;
    itf.interfaceClass = 0xFF;
    itf.endpoints = {{inEp, kXferBulk, 512, 0}, {outEp, kXferBulk, 512, 0}};
    return itf;
}

InterfaceSpec CcidInterface(uint8_t number, uint8_t inEp, uint8_t outEp, uint8_t interruptEp)
{
    InterfaceSpec itf;
    itf.number = number;
    itf.interfaceClass = 0x0B;
    /* Smart-card class descriptor: 54 bytes, one slot, short and extended APDU level exchange. */
    std::vector<uint8_t> cls(54, 0);
    // The first byte holds the record's own length, matching the 54-byte vector; every byte not
    // set below stays zero.
    cls[0] = 54;
    cls[1] = 0x21;
    cls[2] = 0x10;
    cls[3] = 0x01;
    cls[5] = 0x07; /* 5 V, 3 V, 1.8 V */
    cls[6] = 0x03; /* T=0, T=1 */
    cls[40] = 0xFE;
    cls[41] = 0x00;
    cls[42] = 0x04; /* dwFeatures: extended APDU level */
    cls[44] = 0x0F;
    cls[45] = 0x01; /* dwMaxCCIDMessageLength 271 */
    cls[52] = 0x01; /* bMaxCCIDBusySlots */
    itf.classDescriptor = cls;
    // Endpoint records are written in this order: OUT, IN, then the interrupt endpoint.
    itf.endpoints = {{outEp, kXferBulk, 64, 0}, {inEp, kXferBulk, 64, 0}, {interruptEp, kXferInterrupt, 8, 16}};
    return itf;
}

InterfaceSpec MassStorageInterface(uint8_t number, uint8_t subClass, uint8_t inEp, uint8_t outEp)
{
    InterfaceSpec itf;
    itf.number = number;
    itf.interfaceClass = 0x08;
    itf.subClass = subClass;
    // Only the subclass comes from the caller; the protocol is fixed.
    itf.protocol = 0x50;
    itf.endpoints = {{inEp, kXferBulk, 512, 0}, {outEp, kXferBulk, 512, 0}};
    return itf;
}

}  // namespace usbsim
