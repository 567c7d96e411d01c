// The simulated fingerprint module behind the transport function list.
//
// Each class is a sim::FuncListDevice that computes its answers from a
// ModuleModel through one transport pipe, so the library's senders and
// framers run for real above it:
//
//   modsim::ModuleModel model;                     // the module
//   modsim::HidModuleDevice dev(model);            // "TQRN" reports
//   sim::FuncListRegistration reg(dev);            // a user device type
//   _DEV_ENUM_ELEMENT el = reg.element();
//   ... DeviceIo_Connect_Ex(&el, ...), then the library's USB-key sender ...
//
// Transfers follow the direction of the transfer block: send-only writes,
// receive-only reads, anything else (or no block) writes and then reads.
// A read with nothing to deliver answers DEVIO_RET_DEV_TIMEOUT at once (the
// test never waits for a silent module); a vanished module fails every
// transfer with DEVIO_RET_COMMUNICATE_FAIL, lists no path and refuses to
// connect until ModuleModel::reappear().
#pragma once

#include <string>
#include <vector>

#include "funclist/FuncListDevice.h"
#include "module/ModulePipes.h"

namespace modsim {

class ModuleFuncListBase : public sim::FuncListDevice {
public:
    ModuleFuncListBase(ModuleModel &model, std::vector<std::string> paths);
    int32_t enumerate(std::vector<std::string> &paths) override;
    int32_t connect(const std::string &path, const _deviceContext *context) override;
    ModuleModel &model() { return model_; }

protected:
    static uint32_t directionOf(const _deviceContext *ctx) { return ctx ? ctx->direction : DEVCTX_SEND_RECEIVE; }
    ModuleModel &model_;
};

// Devices whose writes and reads are separate transfers (reports, a line):
// the write half and the read half are told by the subclass.
class ModuleStreamDevice : public ModuleFuncListBase {
public:
    using ModuleFuncListBase::ModuleFuncListBase;
    int32_t transfer(const _deviceContext *context, const uint8_t *data, uint64_t dataLength, uint64_t answerCapacity,
                     Bytes &answer) override;

protected:
    virtual void hostWrite(const uint8_t *data, size_t len) = 0;
    // False when there is nothing (or not enough) to deliver.
    virtual bool hostRead(uint32_t direction, uint64_t capacity, Bytes &answer) = 0;
};

// USB HID module: one 64-byte report per transfer.
class HidModuleDevice : public ModuleStreamDevice {
public:
    explicit HidModuleDevice(ModuleModel &model, std::vector<std::string> paths = {"simfp-hid0"});
    HidReportPipe &pipe() { return pipe_; }

protected:
    void hostWrite(const uint8_t *data, size_t len) override { pipe_.hostWrites(data, len); }
    bool hostRead(uint32_t direction, uint64_t capacity, Bytes &answer) override;

private:
    HidReportPipe pipe_;
};

// Serial module: a byte stream; a receive-only read delivers exactly the
// bytes asked for, and bytes of a partial answer stay on the line until a
// reset of the line drops them.
class SerialModuleDevice : public ModuleStreamDevice {
public:
    explicit SerialModuleDevice(ModuleModel &model, std::vector<std::string> paths = {"/dev/ttySIMFP0"});
    SerialStreamPipe &pipe() { return pipe_; }
    int32_t reset() override;

protected:
    void hostWrite(const uint8_t *data, size_t len) override { pipe_.hostWrites(data, len); }
    bool hostRead(uint32_t direction, uint64_t capacity, Bytes &answer) override;

private:
    SerialStreamPipe pipe_;
};

// WBF module: one enveloped request and its answer per transfer.
class WbfModuleDevice : public ModuleFuncListBase {
public:
    explicit WbfModuleDevice(ModuleModel &model, std::vector<std::string> paths = {"simfp-wbf0"});
    int32_t transfer(const _deviceContext *context, const uint8_t *data, uint64_t dataLength, uint64_t answerCapacity,
                     Bytes &answer) override;
    WbfEnvelopePipe &pipe() { return pipe_; }

private:
    WbfEnvelopePipe pipe_;
};

// Module behind mass storage: the SCSI transport envelope with the vendor
// write or read block; reads deliver the full capacity.
class BHolmModuleDevice : public ModuleFuncListBase {
public:
    explicit BHolmModuleDevice(ModuleModel &model, std::vector<std::string> paths = {"/dev/sgSIMFP0"});
    int32_t transfer(const _deviceContext *context, const uint8_t *data, uint64_t dataLength, uint64_t answerCapacity,
                     Bytes &answer) override;
    BHolmBlockPipe &pipe() { return pipe_; }

private:
    BHolmBlockPipe pipe_;
};

}  // namespace modsim
