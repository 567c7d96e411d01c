// Test bench of the module test console: a program directory of its own with
// the console in it, simulated modules (a USB module under umockdev, a serial
// module on a pseudo-terminal whose port goes into the console's
// configuration file) and runs of the real program in a pseudo-terminal with
// scripted input.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "module/ModuleModel.h"

namespace keysim {
class KeyScript;
}
namespace usbsim {
class UsbSimTestbed;
}
namespace cosapi_sim {
class PtyDevice;
class ByteStreamModel;
}  // namespace cosapi_sim
namespace usbsim {
struct DeviceSpec;
class UsbDeviceModel;
}  // namespace usbsim

namespace consoletest {

struct ConsoleRun {
    int status = -1;     // exit status; -1 when the program did not end by itself
    std::string output;  // everything the program wrote to its terminal
    std::string errors;  // its standard error
};

class ConsoleBench {
public:
    // `mockedBus`: the program's libusb and sysfs are served by a umockdev
    // testbed of this process (the test runs under umockdev-wrapper), so
    // that no device of the host is seen.
    explicit ConsoleBench(bool mockedBus);
    ~ConsoleBench();
    ConsoleBench(const ConsoleBench &) = delete;
    ConsoleBench &operator=(const ConsoleBench &) = delete;

    // The program directory, with its trailing '/'.
    const std::string &dir() const { return dir_; }
    std::string path(const std::string &name) const { return dir_ + name; }

    // A HID match-on-chip module (COS type 24) at 0001:<address>:00.
    modsim::ModuleModel &addUsbModule(int address = 5);
    // The USB module key (COS type 16), answering from a script, at 0001:0008:00.
    keysim::KeyScript &addUsbModuleKey();
    // A serial match-on-chip module; its port is written to "fpconfig".
    modsim::ModuleModel &addSerialModule();
    const std::string &serialPort() const { return serialPort_; }
    // Waits (up to timeoutMs) until the serial devices have taken what was
    // written to them and played their replies (PtyDevice::waitIdle).
    bool waitSerialIdle(int timeoutMs) const;
    // Any serial device on a pseudo-terminal of its own; returns its port
    // (not written to the configuration).
    std::string addSerialDevice(std::shared_ptr<cosapi_sim::ByteStreamModel> device);
    // A HID device of the maker under the mocked bus, at 0001:<address>:00.
    void addUsbDevice(int address, const usbsim::DeviceSpec &spec, std::shared_ptr<usbsim::UsbDeviceModel> device);
    void writeConfig(const std::string &serialPath, size_t fileSize = 1025);

    // Runs the program with `args` and `input`; end of input follows the
    // input unless `endInput` is false. A program that has not ended after
    // `limitSeconds` is killed (a hang, not a measurement). The serial
    // devices hold the program while they work on what it wrote, from its
    // write on (SerialWriteHold.cpp): its read time-outs measure the devices,
    // not how late the machine runs them.
    ConsoleRun run(const std::vector<std::string> &args, const std::string &input, bool endInput = true,
                   int limitSeconds = 120);
    // The same, but the program is killed as soon as its output holds
    // `killWhen` (an operator pulling the plug); status is then -1.
    ConsoleRun runUntil(const std::vector<std::string> &args, const std::string &input, const std::string &killWhen,
                        int limitSeconds = 120);
    // The modules' channel key pair (private half) and public key as the
    // library setting wants it.
    const modsim::Bytes &privateKey() const { return privateKey_; }
    // Closes every serial device (before the models they call into go).
    void dropSerialDevices();
    // The modules' channel public key as the library setting wants it.
    std::string publicKeyHex() const;
    // Starts the program by its bare name (argv[0] without a directory), as
    // a shell does when it is found through PATH; the working directory is
    // the bench's directory either way.
    void startByBareName(bool bare) { bareName_ = bare; }
    // Environment entries for the program, on top of the bench's own.
    void setEnv(const std::string &name, const std::string &value) { env_.emplace_back(name, value); }

    std::vector<uint8_t> readFile(const std::string &name) const;
    void writeFile(const std::string &name, const std::vector<uint8_t> &data) const;
    bool exists(const std::string &name) const;

private:
    ConsoleRun runProgram(const std::vector<std::string> &args, const std::string &input, bool endInput,
                          int limitSeconds, const std::string &killWhen);

    std::string dir_;
    std::string program_;
    modsim::Bytes privateKey_;
    std::unique_ptr<usbsim::UsbSimTestbed> bed_;
    std::vector<std::unique_ptr<modsim::ModuleModel>> models_;
    std::vector<std::unique_ptr<cosapi_sim::PtyDevice>> ptys_;
    std::vector<std::unique_ptr<keysim::KeyScript>> keys_;
    std::string serialPort_;
    std::vector<std::pair<std::string, std::string>> env_;
    bool bareName_ = false;
};

// True when the fragments occur in `text` in this order (each after the end
// of the one before); otherwise a message naming the first one missing.
::testing::AssertionResult inOrder(const std::string &text, const std::vector<std::string> &fragments);

// The menu line of a text as the console prints it.
std::string menuLine(const std::string &text);

}  // namespace consoletest
