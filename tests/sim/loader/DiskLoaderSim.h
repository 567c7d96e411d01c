// Device side of the fingerprint disk's boot loader and of the disk's test
// firmware, written from the vendor command blocks (FC, command, parameters)
// that the SCSI transports carry:
//
//   C0 handshake   parameters: string length with its NUL (u16 LE), the
//                  product string; answer: the model string (read)
//   C3 erase       parameters 00 00 00 00 00 00 02 00 (write)
//   C5 download    parameters: block length (u16 LE), load address (u32 LE);
//                  the block as data (write); only after an erase
//   C1 start       parameter: target (u32 LE): 0 starts the user firmware
//                  from the loader, 0x10000 the loader from the test firmware
//
// The model keeps its flash (every block where it was written, erased bytes
// read FF) so that a test compares each image with its file, and what runs
// now. It sits behind the transport function list (DiskLoaderDevice), and
// through protosim::EnvelopeUsbTarget / EnvelopeScsiModel behind bulk-only
// mass storage and SG_IO under umockdev.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "funclist/FuncListDevice.h"

namespace loadersim {

using Bytes = std::vector<uint8_t>;

class DiskLoaderModel {
public:
    enum class Running { Loader, UserFirmware, TestFirmware };
    struct Block {
        uint32_t address;
        uint32_t length;
    };

    explicit DiskLoaderModel(Running start = Running::Loader) : running_(start) {}

    // One command: its transport envelope, whether data goes to the host and
    // how much the host asks for. False: the command is refused (a failed
    // SCSI command at the host).
    bool onCommand(const Bytes &envelope, bool toHost, uint64_t capacity, Bytes &answer);

    // ---- Script -----------------------------------------------------------------
    void setModelString(std::string model);  // the handshake's answer (default "RUV1")
    void refuseNext(uint8_t cmd);            // the next command with this byte fails

    // ---- Observation ------------------------------------------------------------
    Running running() const;
    std::string productSeen() const;  // product string of the last handshake
    size_t erases() const;
    std::vector<Block> blocks() const;  // every download block, in order
    // The flash from address on, len bytes (erased and never written: FF).
    Bytes flash(uint32_t address, size_t len) const;
    std::vector<uint8_t> commandBytes() const;  // command byte of every command, in order

private:
    mutable std::mutex mu_;
    Running running_;
    std::string model_ = "RUV1";
    std::string product_;
    std::set<uint8_t> refuse_;
    bool erased_ = false;
    size_t erases_ = 0;
    std::vector<Block> blocks_;
    std::vector<std::pair<uint32_t, Bytes>> flash_;  // writes since the last erase, in order
    std::vector<uint8_t> commands_;
};

class DiskLoaderDevice : public sim::FuncListDevice {
public:
    explicit DiskLoaderDevice(DiskLoaderModel &model, std::vector<std::string> paths = {"/dev/sgSIMLDR0"});
    int32_t transfer(const _deviceContext *context, const uint8_t *data, uint64_t dataLength, uint64_t answerCapacity,
                     Bytes &answer) override;

private:
    DiskLoaderModel &model_;
};

}  // namespace loadersim
