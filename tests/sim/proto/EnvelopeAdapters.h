// Puts a device that takes transport envelopes (command block length,
// command block, data-out payload) behind the real SCSI paths: SG_IO on the
// umockdev SCSI testbed, and bulk-only mass storage on the umockdev USB
// testbed. The device sees exactly what the function-list seam would give
// it: the envelope and a transfer block whose direction tells data-out from
// data-in; a refused command becomes CHECK CONDITION / a failed CSW, and one
// the device lets time out (DEVIO_RET_DEV_TIMEOUT) a SCSI request that the
// kernel ended timed out.
#pragma once

#include "funclist/FuncListDevice.h"
#include "scsi/ScsiTestbed.h"
#include "usb/BulkOnly.h"

#include <memory>

namespace protosim {

class EnvelopeScsiModel : public cosapi_sim::ScsiDiskModel {
public:
    explicit EnvelopeScsiModel(sim::FuncListDevice &device) : device_(device) {}
    cosapi_sim::ScsiResult onCommand(const cosapi_sim::ScsiCommand &command) override;

private:
    sim::FuncListDevice &device_;
};

class EnvelopeUsbTarget : public usbsim::ScsiTarget {
public:
    explicit EnvelopeUsbTarget(sim::FuncListDevice &device) : device_(device) {}
    int OnCommand(uint8_t lun, const std::vector<uint8_t> &cdb, const std::vector<uint8_t> &dataOut,
                  uint32_t dataInLength, std::vector<uint8_t> &dataIn) override;

private:
    sim::FuncListDevice &device_;
};

// The device behind bulk-only mass storage: USB vendor:product with one
// mass-storage interface, at bus, address of the testbed.
std::shared_ptr<usbsim::BulkOnlyAdapter> plugBulkOnly(usbsim::UsbSimTestbed &bed, uint8_t bus, uint8_t address,
                                                      uint16_t vendorId, uint16_t productId,
                                                      sim::FuncListDevice &device);

}  // namespace protosim
