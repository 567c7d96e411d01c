/*
 * Builds the binary USB descriptors of a simulated device (device,
 * configuration, interfaces with their class descriptors, endpoints), as the
 * kernel exposes them in the sysfs "descriptors" attribute.
 */
#ifndef COSAPI_SIM_USB_DESCRIPTORS_H
#define COSAPI_SIM_USB_DESCRIPTORS_H

#include <cstdint>
#include <vector>

namespace usbsim {

enum : uint8_t { kXferControl = 0, kXferIsochronous = 1, kXferBulk = 2, kXferInterrupt = 3 };

struct EndpointSpec {
    uint8_t address;      /* bit 7 set: IN */
    uint8_t transferType; /* kXfer* */
    uint16_t maxPacketSize = 64;
    uint8_t interval = 1;
};

struct InterfaceSpec {
    uint8_t number = 0;
    uint8_t alternate = 0;
    uint8_t interfaceClass = 0;
    uint8_t subClass = 0;
    uint8_t protocol = 0;
    std::vector<uint8_t> classDescriptor; /* written between the interface and its endpoints */
    std::vector<EndpointSpec> endpoints;
};

struct DeviceSpec {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t bcdDevice = 0x0100;
    std::vector<InterfaceSpec> interfaces;
};

/* Device descriptor followed by configuration 1 with every interface setting. */
std::vector<uint8_t> BuildDescriptors(const DeviceSpec &device);

/* Number of distinct interface numbers of the device. */
int CountInterfaces(const DeviceSpec &device);

/* Ready-made interface settings of the classes that the transports drive. */
InterfaceSpec HidInterface(uint8_t number, uint8_t inEp = 0x81, uint8_t outEp = 0x02);
InterfaceSpec VendorBulkInterface(uint8_t number, uint8_t inEp = 0x81, uint8_t outEp = 0x02);
InterfaceSpec CcidInterface(uint8_t number, uint8_t inEp = 0x82, uint8_t outEp = 0x01, uint8_t interruptEp = 0x83);
InterfaceSpec MassStorageInterface(uint8_t number, uint8_t subClass = 0x06, uint8_t inEp = 0x81, uint8_t outEp = 0x02);

}  // namespace usbsim

#endif
