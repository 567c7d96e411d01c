// Function-list, pseudo-terminal and umockdev carriers of the loader models.
#include "loader/LoaderAdapters.h"

#include <algorithm>

namespace loadersim {

StreamLoaderDevice::StreamLoaderDevice(StreamLoader &loader, std::vector<std::string> paths)
    : sim::FuncListDevice(std::move(paths)), loader_(loader)
{}

// Written bytes go to the loader and its output waits in out_; reads take bytes from the front of
// out_.
int32_t StreamLoaderDevice::transfer(const _deviceContext *context, const uint8_t *data, uint64_t dataLength,
                                     uint64_t answerCapacity, Bytes &answer)
{
    // A loader that has already vanished fails the transfer before anything is recorded.
    if (loader_.vanished())
        return DEVIO_RET_COMMUNICATE_FAIL;
    // A null context is treated as send-and-receive.
    const uint32_t dir = context ? context->direction : DEVCTX_SEND_RECEIVE;
    std::lock_guard<std::mutex> lock(mutex_);
    if (dir != DEVCTX_RECEIVE_ONLY && data != nullptr && dataLength > 0) {
        written_.insert(written_.end(), data, data + dataLength);
        const Bytes out = loader_.onBytes(data, dataLength);
        out_.insert(out_.end(), out.begin(), out.end());
        // When these bytes make the loader vanish, they stay in written_ and any output stays
        // queued, but the transfer fails.
        if (loader_.vanished())
            return DEVIO_RET_COMMUNICATE_FAIL;
    }
    if (dir == DEVCTX_SEND_ONLY)
        return DEVIO_RET_OK;
    // A serial read asks for an exact count; what is not there yet never comes.
    const uint64_t n = dir == DEVCTX_RECEIVE_ONLY ? answerCapacity : std::min<uint64_t>(answerCapacity, out_.size());
    // A send-and-receive read with nothing queued also times out.
    if (n == 0 || out_.size() < n)
        return DEVIO_RET_DEV_TIMEOUT;
    answer.assign(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(n));
    out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(n));
    return DEVIO_RET_OK;
}

Bytes StreamLoaderDevice::hostBytes() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return written_;
}

void StreamLoaderPty::onInput(const cosapi_sim::Bytes &input, cosapi_sim::SerialScript &reply)
{
    const Bytes out = loader_.onBytes(input.data(), input.size());
    // When the loader vanishes, the pseudo-terminal hangs up and any output from this input is
    // dropped.
    if (loader_.vanished()) {
        reply.vanish();
        return;
    }
    if (!out.empty())
        reply.send(out);
}

// The lambdas hold a reference to the loader, so the loader must outlive this device.
HidLoaderDevice::HidLoaderDevice(HidApduLoader &loader, std::vector<std::string> paths)
    : protosim::HidMessageDevice([&loader](const Bytes &m) { return loader.onMessage(m); }, std::move(paths),
                                 [&loader] { return loader.vanished(); })
{}

protosim::UsbHidMessageDevice makeUsbHidLoader(HidApduLoader &loader)
{
    // Unlike HidLoaderDevice, this device is given no vanished callback.
    return protosim::makeUsbHidMessageDevice([&loader](const Bytes &m) { return loader.onMessage(m); });
}

usbsim::DeviceSpec hidLoaderSpec(uint16_t productId)
{
    return protosim::hidMessageDeviceSpec(kLoaderVendorId, productId);
}

}  // namespace loadersim
