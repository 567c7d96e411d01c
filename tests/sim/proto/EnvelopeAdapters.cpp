/*
 * Wraps each SCSI command from either simulated transport in a transport envelope, hands it to a
 * function-list device, and maps the device's return code back to that transport. The helper run
 * builds the envelope, sets the transfer block's direction and copies the answer out only for a
 * successful data-in command. EnvelopeScsiModel turns a device time-out into a host-timed-out
 * result and any other failure into CHECK CONDITION, while EnvelopeUsbTarget reduces the outcome
 * to 0 or 1. plugBulkOnly describes the USB device and adds a bulk-only adapter around an
 * EnvelopeUsbTarget to the testbed.
 */
#include "proto/EnvelopeAdapters.h"

#include <scsi/sg.h>

#include "proto/ProtoCodecs.h"

namespace protosim {

namespace {
// One command: the device's code (DEVIO_RET_OK when it accepted it); dataIn
// receives its answer.
int32_t run(sim::FuncListDevice &device, const std::vector<uint8_t> &cdb, const std::vector<uint8_t> &dataOut,
            bool toHost, uint32_t dataInLength, std::vector<uint8_t> &dataIn)
{
    Bytes env = buildScsiEnvelope(cdb, dataOut);
    _deviceContext ctx{};
    ctx.direction = toHost ? DEVCTX_RECEIVE_ONLY : DEVCTX_SEND_ONLY;
    sim::Bytes answer;
    // The answer capacity is dataInLength only for a data-in command; data-out commands ask for 0
    // bytes.
    int32_t rc = device.transfer(&ctx, env.data(), env.size(), toHost ? dataInLength : 0, answer);
    // On failure or for data-out, dataIn is left as the caller passed it.
    if (rc == DEVIO_RET_OK && toHost)
        dataIn.assign(answer.begin(), answer.end());
    return rc;
}
}  // namespace

cosapi_sim::ScsiResult EnvelopeScsiModel::onCommand(const cosapi_sim::ScsiCommand &command)
{
    std::vector<uint8_t> dataIn;
    // Only SG_DXFER_FROM_DEV counts as data-in; every other direction is sent as send-only.
    bool toHost = command.direction == SG_DXFER_FROM_DEV;
    const int32_t rc = run(device_, command.cdb, command.dataOut, toHost, command.dataInLength, dataIn);
    if (rc == DEVIO_RET_DEV_TIMEOUT) {
        // A command the device let time out: the kernel ends the request.
        cosapi_sim::ScsiResult timedOut;
        timedOut.hostStatus = cosapi_sim::HoldingDiskModel::kHostTimedOut;
        return timedOut;
    }
    if (rc != DEVIO_RET_OK)
        return cosapi_sim::ScsiResult::checkCondition(0x05, 0x24);  // ILLEGAL REQUEST, invalid field in CDB
    return cosapi_sim::ScsiResult::good(dataIn);
}

int EnvelopeUsbTarget::OnCommand(uint8_t, const std::vector<uint8_t> &cdb, const std::vector<uint8_t> &dataOut,
                                 uint32_t dataInLength, std::vector<uint8_t> &dataIn)
{
    // The direction is taken from the requested length, so a data-in request of length 0 goes out
    // as send-only.
    bool toHost = dataInLength > 0;
    return run(device_, cdb, dataOut, toHost, dataInLength, dataIn) == DEVIO_RET_OK ? 0 : 1;
}

std::shared_ptr<usbsim::BulkOnlyAdapter> plugBulkOnly(usbsim::UsbSimTestbed &bed, uint8_t bus, uint8_t address,
                                                      uint16_t vendorId, uint16_t productId,
                                                      sim::FuncListDevice &device)
{
    usbsim::DeviceSpec spec;
    spec.vendorId = vendorId;
    spec.productId = productId;
    spec.interfaces.push_back(usbsim::MassStorageInterface(0));
    // The target keeps the device by reference, so the device must outlive the returned adapter.
    auto adapter = std::make_shared<usbsim::BulkOnlyAdapter>(std::make_shared<EnvelopeUsbTarget>(device));
    bed.AddDevice(bus, address, spec, adapter);
    return adapter;
}

}  // namespace protosim
