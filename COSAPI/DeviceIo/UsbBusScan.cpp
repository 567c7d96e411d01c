/*
 * One libusb set-up and read of the bus, with the descriptors of its
 * devices, for the USB rows of an enumeration.
 */
#include "UsbBusScan.h"

#include <new>

std::atomic<unsigned long> UsbBusScan::scansMade_{0};

UsbBusScan::UsbBusScan()
{
    // Counted before libusb_init, so a scan whose set-up fails is still counted.
    ++scansMade_;
    initResult_ = libusb_init(&context_);
    if (initResult_ != LIBUSB_SUCCESS) {
        // A null context keeps the destructor from calling libusb_exit.
        context_ = nullptr;
        return;
    }
    ssize_t n = libusb_get_device_list(context_, &list_);
    if (n < 0) {
        list_ = nullptr;
        listFailed_ = true;
        return;
    }
    try {
        // On allocation failure devices_ stays empty, so DeviceCount is 0, while list_ is still
        // freed by the destructor.
        devices_.reserve(static_cast<size_t>(n));
    } catch (const std::bad_alloc &) {
        listFailed_ = true;
        return;
    }
    for (ssize_t i = 0; i < n; ++i) {
        Device d{};
        d.device = list_[i];
        // A failed descriptor read keeps the device in the list, marked by its descriptorResult.
        d.descriptorResult = libusb_get_device_descriptor(list_[i], &d.descriptor);
        devices_.push_back(d);
    }
}

UsbBusScan::~UsbBusScan()
{
    for (Device &d : devices_)
        if (d.config)
            libusb_free_config_descriptor(d.config);
    if (list_)
        libusb_free_device_list(list_, 1);
    if (context_)
        libusb_exit(context_);
}

const libusb_config_descriptor *UsbBusScan::Config(size_t index, int *result)
{
    Device &d = devices_[index];
    // Read at most once: a failure is kept and returned again without retrying.
    if (!d.configRead) {
        d.configRead = true;
        d.configResult = libusb_get_config_descriptor(d.device, 0, &d.config);
        if (d.configResult != LIBUSB_SUCCESS)
            d.config = nullptr;
    }
    *result = d.configResult;
    return d.config;
}
