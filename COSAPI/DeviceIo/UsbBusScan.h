/*
 * One read of the USB bus: a libusb context, its device list and the
 * descriptors of every device, read once and shared by every USB row of an
 * enumeration.
 */
#ifndef COSAPI_USBBUSSCAN_H
#define COSAPI_USBBUSSCAN_H

#include <libusb-1.0/libusb.h>

#include <atomic>
#include <cstddef>
#include <vector>

/*
 * Results are kept as libusb codes: each transport maps them with its own
 * table. The configuration descriptor of a device is read the first time a
 * row asks for it and kept. A scan is used by one thread at a time.
 */
class UsbBusScan {
public:
    struct Device {
        libusb_device *device;
        int descriptorResult; /* LIBUSB_SUCCESS: descriptor holds the device descriptor */
        libusb_device_descriptor descriptor;
        bool configRead;
        int configResult;
        libusb_config_descriptor *config;
    };

    UsbBusScan();
    ~UsbBusScan();
    UsbBusScan(const UsbBusScan &) = delete;
    UsbBusScan &operator=(const UsbBusScan &) = delete;

    /* LIBUSB_SUCCESS, or the failure of setting up the context. */
    int InitResult() const { return initResult_; }
    /* The device list could not be read. */
    bool ListFailed() const { return listFailed_; }
    size_t DeviceCount() const { return devices_.size(); }
    const Device &DeviceAt(size_t index) const { return devices_[index]; }
    /* The configuration descriptor at index 0 of a device; null with *result set when it cannot be read. */
    const libusb_config_descriptor *Config(size_t index, int *result);

    /* Scans made in this process so far (each is one libusb set-up and bus read). */
    static unsigned long ScansMade() { return scansMade_.load(); }

private:
    libusb_context *context_ = nullptr;
    libusb_device **list_ = nullptr;
    int initResult_ = LIBUSB_SUCCESS;
    bool listFailed_ = false;
    std::vector<Device> devices_;
    static std::atomic<unsigned long> scansMade_;
};

#endif
