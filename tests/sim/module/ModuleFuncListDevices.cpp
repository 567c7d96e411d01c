/*
 * Puts ModuleModel-backed devices behind the function-list transport. The shared base hides every
 * path and refuses connects while the model is vanished, and each device class forwards its
 * transfers to its own pipe. HID and serial devices share one transfer that writes and reads
 * according to the block's direction, leaving the read half to the subclass. WBF and mass-storage
 * devices hand each request to their pipe's exchange. Vanishing is checked again after each write
 * or exchange, so a module that vanishes while handling a request fails that same transfer.
 */
#include "module/ModuleFuncListDevices.h"

#include <algorithm>

namespace modsim {

ModuleFuncListBase::ModuleFuncListBase(ModuleModel &model, std::vector<std::string> paths)
    : sim::FuncListDevice(std::move(paths)), model_(model)
{}

int32_t ModuleFuncListBase::enumerate(std::vector<std::string> &paths)
{
    // A vanished module lists no path, yet the call still succeeds, as for a bus with nothing
    // attached.
    if (model_.vanished()) {
        paths.clear();
        return DEVIO_RET_OK;
    }
    return sim::FuncListDevice::enumerate(paths);
}

int32_t ModuleFuncListBase::connect(const std::string &path, const _deviceContext *context)
{
    if (model_.vanished())
        return DEVIO_RET_CONNECT_FAIL;
    return sim::FuncListDevice::connect(path, context);
}

// ---------------------------------------------------------------------------

int32_t ModuleStreamDevice::transfer(const _deviceContext *context, const uint8_t *data, uint64_t dataLength,
                                     uint64_t answerCapacity, Bytes &answer)
{
    if (model_.vanished())
        return DEVIO_RET_COMMUNICATE_FAIL;
    const uint32_t dir = directionOf(context);
    // Without data or length nothing is written, so such a send-receive transfer only reads.
    if (dir != DEVCTX_RECEIVE_ONLY && data && dataLength) {
        hostWrite(data, dataLength);
        // The write itself may leave the model vanished; the transfer then fails instead of
        // reading.
        if (model_.vanished())
            return DEVIO_RET_COMMUNICATE_FAIL;
    }
    if (dir == DEVCTX_SEND_ONLY)
        return DEVIO_RET_OK;
    return hostRead(dir, answerCapacity, answer) ? DEVIO_RET_OK : DEVIO_RET_DEV_TIMEOUT;
}

HidModuleDevice::HidModuleDevice(ModuleModel &model, std::vector<std::string> paths)
    : ModuleStreamDevice(model, std::move(paths)), pipe_(model)
{}

bool HidModuleDevice::hostRead(uint32_t, uint64_t capacity, Bytes &answer)
{
    std::optional<Report> r = pipe_.hostReads();
    if (!r)
        return false;
    // The direction is ignored. A capacity below the report size delivers only that many leading
    // bytes.
    answer.assign(r->begin(), r->begin() + std::min<uint64_t>(capacity, r->size()));
    return true;
}

// ---------------------------------------------------------------------------

SerialModuleDevice::SerialModuleDevice(ModuleModel &model, std::vector<std::string> paths)
    : ModuleStreamDevice(model, std::move(paths)), pipe_(model)
{}

int32_t SerialModuleDevice::reset()
{
    // Drops the unread bytes of a partial answer so the next read starts from fresh output.
    pipe_.dropUnread();
    return DEVIO_RET_OK;
}

bool SerialModuleDevice::hostRead(uint32_t direction, uint64_t capacity, Bytes &answer)
{
    // A receive-only read fails unless exactly capacity bytes can be delivered; other reads take
    // whatever is there, up to capacity.
    if (direction == DEVCTX_RECEIVE_ONLY)
        return pipe_.readExact(capacity, answer);
    answer = pipe_.readSome(capacity);
    return !answer.empty();
}

// ---------------------------------------------------------------------------

WbfModuleDevice::WbfModuleDevice(ModuleModel &model, std::vector<std::string> paths)
    : ModuleFuncListBase(model, std::move(paths)), pipe_(model)
{}

int32_t WbfModuleDevice::transfer(const _deviceContext *context, const uint8_t *data, uint64_t dataLength,
                                  uint64_t answerCapacity, Bytes &answer)
{
    // Vanishing is checked before the argument, so a gone device reports COMMUNICATE_FAIL even for
    // null data. The block's direction is never consulted here.
    if (pipe_.vanished() || !data)
        return pipe_.vanished() ? DEVIO_RET_COMMUNICATE_FAIL : DEVIO_RET_ARGUMENTBAD;
    std::optional<Bytes> a = pipe_.exchange(data, dataLength);
    if (pipe_.vanished())
        return DEVIO_RET_COMMUNICATE_FAIL;
    if (!a)
        return DEVIO_RET_DEV_TIMEOUT;
    answer = std::move(*a);
    if (answer.size() > answerCapacity)
        answer.resize(answerCapacity);  // a transport delivers what fits
    return DEVIO_RET_OK;
}

// ---------------------------------------------------------------------------

BHolmModuleDevice::BHolmModuleDevice(ModuleModel &model, std::vector<std::string> paths)
    : ModuleFuncListBase(model, std::move(paths)), pipe_(model)
{}

int32_t BHolmModuleDevice::transfer(const _deviceContext *context, const uint8_t *data, uint64_t dataLength,
                                    uint64_t answerCapacity, Bytes &answer)
{
    if (pipe_.vanished())
        return DEVIO_RET_COMMUNICATE_FAIL;
    if (!data)
        return DEVIO_RET_ARGUMENTBAD;
    // The exchange runs for every direction; for a send-only transfer its answer is discarded
    // below.
    const bool ok = pipe_.exchange(data, dataLength, answerCapacity, answer);
    if (pipe_.vanished())
        return DEVIO_RET_COMMUNICATE_FAIL;
    if (!ok)
        return DEVIO_RET_DEV_TIMEOUT;
    // A write delivers nothing back.
    if (directionOf(context) == DEVCTX_SEND_ONLY)
        answer.clear();
    return DEVIO_RET_OK;
}

}  // namespace modsim
