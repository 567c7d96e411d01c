// The loaders' roads: a HID loader on a umockdev testbed, a serial loader on
// a pseudo-terminal, the images of each family.
#include "LoaderRoads.h"

#include <cstring>

#include "UsbCommon.h"
#include "module/ModuleFrameCodec.h"
#include "loader/LoaderAdapters.h"
#include "serial/PtyDevice.h"
#include "usb/ListedElement.h"
#include "usb/UsbSim.h"

namespace loaderroad {

namespace {

// The HID loader sits at this bus and address on the testbed, which path_ turns into the USB path
// enumeration is searched for.
constexpr int kBus = 1;
constexpr int kAddress = 9;

// Installed by NoUsbPauses as the USB pause hook: it answers at once without waiting, whatever
// pause is asked.
int32_t noPause(uint32_t)
{
    return DEVIO_RET_OK;
}

// Only the HID family goes over USB; the constructor puts every other family on a pseudo-terminal.
bool overUsb(Family f)
{
    return f == Family::HidApduRecords;
}

}  // namespace

// listedAs is checked against enumeration and connectAs is written into the element afterwards, so
// the e-wallet loader is found as the solo e-wallet but connected as its loader; the serial cases
// carry product 0.
const LoaderCase kEWalletLoader{"EWalletLoader", Family::HidApduRecords, COSTYPE_HID_EWALLET_SOLO,
                                COSTYPE_HID_EWALLET_LOADER, loadersim::kEWalletLoaderProductId};
const LoaderCase kModuleLoader{"ModuleLoader", Family::HidApduRecords, COSTYPE_HID_HALCYQ2_LOADER,
                               COSTYPE_HID_HALCYQ2_LOADER, loadersim::kModuleLoaderProductId};
const LoaderCase kWbfLoader{"WbfLoader", Family::HidApduRecords, COSTYPE_HID_WBF_LOADER, COSTYPE_HID_WBF_LOADER,
                            loadersim::kWbfLoaderProductId};
const LoaderCase kSerialLoader{"SerialLoader", Family::SerialApduRecords, COSTYPE_SERIAL_FP_LOADER,
                               COSTYPE_SERIAL_FP_LOADER, 0};
const LoaderCase kR874Update{"R874Update", Family::R874Frames, COSTYPE_SERIAL_R874_LOADER, COSTYPE_SERIAL_R874_LOADER,
                             0};
const LoaderCase kR874Download{"R874Download", Family::R874Text, COSTYPE_SERIAL_R874_LOADER, COSTYPE_SERIAL_R874_LOADER,
                               0};

std::ostream &operator<<(std::ostream &os, const LoaderCase &c)
{
    return os << c.name;
}

// Each image's record count matches recordsOf in the road tests: 5 + 1 APDU records, 6 stored
// frames, 8 text lines.
Bytes goodImage(Family family)
{
    switch (family) {
    case Family::HidApduRecords:
    case Family::SerialApduRecords:
        // Records of several HID reports each, one of them without data.
        return loadertest::concat({loadersim::makeApduImage(5, 300), loadersim::makeApduImage(1, 0)});
    case Family::R874Frames:
        return loadersim::makeStoredFrameImage(6, 200);
    case Family::R874Text:
        return loadersim::makeTextImage(8, 60);
    }
    return {};
}

std::vector<std::pair<std::string, Bytes>> damagedImages(Family family)
{
    const Bytes good = goodImage(family);
    // Every family's list starts with the empty file.
    std::vector<std::pair<std::string, Bytes>> images{{"EmptyFile", {}}};
    switch (family) {
    case Family::HidApduRecords:
    case Family::SerialApduRecords: {
        // Two records of 40 data bytes: the second starts at offset 47, and its length byte at +5
        // is raised to 41.
        Bytes pastEnd = loadersim::makeApduImage(2, 40);
        pastEnd[47 + 5] = 41;  // the second record claims one byte more than the file has
        images.push_back({"LengthPastTheEnd", pastEnd});
        images.push_back({"TruncatedHeader", Bytes(good.begin(), good.end() - 3)});  // the empty last record cut
        // Keeps the first 300-byte record whole (307 bytes) and cuts the file 150 bytes into the
        // second record's data.
        images.push_back({"TruncatedData", Bytes(good.begin(), good.begin() + 307 + 150)});
        break;
    }
    case Family::R874Frames: {
        // A whole frame of length 0 (no command byte) between good ones: the
        // rest of the file is consistent, only that record is impossible.
        const Bytes zeroFrame = modsim::buildRawFrame(nullptr, 0, false);
        // Each 200-byte frame takes 211 bytes in the file, as the size() - 211 offset below also
        // assumes, so the zero frame goes in right after the first frame.
        images.push_back({"ZeroLengthFrame", loadertest::concat({Bytes(good.begin(), good.begin() + 211), zeroFrame,
                                                                 Bytes(good.begin() + 211, good.end())})});
        Bytes pastEnd = good;
        pastEnd[pastEnd.size() - 211 + 6] = 0x01;  // the last frame claims 256 more bytes
        images.push_back({"LengthPastTheEnd", pastEnd});
        images.push_back({"TruncatedFrame", Bytes(good.begin(), good.end() - 1)});
        // The good image followed by three bytes that begin a frame header and never complete it.
        images.push_back({"TrailingHalfHeader", loadertest::concat({good, Bytes{0xEF, 0x01, 0xFF}})});
        break;
    }
    case Family::R874Text:
        // Drops the final line feed.
        images.push_back({"LastLineWithoutLineFeed", Bytes(good.begin(), good.end() - 1)});
        images.push_back({"NoLineAtAll", Bytes{0x00, 'U', '1', '\n'}});
        break;
    }
    return images;
}

SimulatedLoader::SimulatedLoader(const LoaderCase &c) : case_(c)
{
    if (overUsb(c.family)) {
        bed_ = std::make_unique<usbsim::UsbSimTestbed>();
        protosim::UsbHidMessageDevice dev = loadersim::makeUsbHidLoader(hid);
        hidAdapter_ = dev.adapter;
        bed_->AddDevice(kBus, kAddress, loadersim::hidLoaderSpec(c.productId), dev.adapter);
        path_ = usbsim::UsbPath(kBus, kAddress, 0);
        return;
    }
    // The serial APDU family uses the serial model, and both R874 families share the r874 model
    // behind one pty.
    loadersim::StreamLoader &loader = c.family == Family::SerialApduRecords
                                          ? static_cast<loadersim::StreamLoader &>(serial)
                                          : static_cast<loadersim::StreamLoader &>(r874);
    pty_ = std::make_unique<cosapi_sim::PtyDevice>(std::make_shared<loadersim::StreamLoaderPty>(loader));
    path_ = pty_->path();
    // These line settings are what context() hands to every flat call on the serial road.
    line_.baudRate = 57600;
    line_.dataBits = 3;  // eight data bits
}

SimulatedLoader::~SimulatedLoader()
{
    // The transport side first: it calls into the models.
    pty_.reset();
    bed_.reset();
}

::testing::AssertionResult SimulatedLoader::element(_COSAPI_ENUM_ELEMENT &out) const
{
    // Zeroing the element first leaves every field the code does not set at 0, and strncpy copies
    // at most one byte less than the path field, so the pty path always ends in a terminating
    // zero.
    std::memset(&out, 0, sizeof out);
    if (pty_) {
        if (!pty_->ok())
            return ::testing::AssertionFailure() << "no pseudo-terminal";
        out.cosType = case_.connectAs;
        std::strncpy(out.path, path_.c_str(), sizeof out.path - 1);
        return ::testing::AssertionSuccess();
    }
    // findListedElement answers an empty string when the element is found, otherwise the reason it
    // is not.
    const std::string why = sim::findListedElement(path_, case_.listedAs, out);
    if (!why.empty())
        return ::testing::AssertionFailure() << why;
    out.cosType = case_.connectAs;
    return ::testing::AssertionSuccess();
}

_deviceContext *SimulatedLoader::context()
{
    // Null on USB, where no line settings are passed.
    return pty_ ? &line_ : nullptr;
}

uint32_t SimulatedLoader::send(void *connection, const Bytes &image, loadertest::ProgressLog *log)
{
    return send(connection, image.data(), image.size(), log);
}

uint32_t SimulatedLoader::send(void *connection, const uint8_t *image, uint64_t len, loadertest::ProgressLog *log)
{
    // The log itself is the callback's user pointer, which record casts back to a ProgressLog.
    COSAPI_PROGRESS_CALLBACK cb = log ? &loadertest::ProgressLog::record : nullptr;
    // Only the R874 text family uses the download function; every other family goes through the
    // update function.
    if (case_.family == Family::R874Text)
        return COSAPI_FPModule_DownloadCOS(connection, context(), image, len, cb, log);
    return COSAPI_FPModule_UpdateCOS(connection, context(), image, len, cb, log);
}

Bytes SimulatedLoader::deviceImage() const
{
    switch (case_.family) {
    case Family::HidApduRecords:
        return hid.image();
    case Family::SerialApduRecords:
        return serial.image();
    case Family::R874Frames:
        return r874.frameImage();
    case Family::R874Text:
        return r874.textImage();
    }
    return {};
}

bool SimulatedLoader::heardAnything() const
{
    return heard() != 0;
}

size_t SimulatedLoader::heard() const
{
    // pty_ is set only on the serial road and hidAdapter_ only on USB, so exactly one of them is
    // consulted.
    if (pty_)
        return pty_->received().size();
    return hidAdapter_->Received().size();
}

loadersim::LoaderModel &SimulatedLoader::model()
{
    switch (case_.family) {
    case Family::HidApduRecords:
        return hid;
    case Family::SerialApduRecords:
        return serial;
    default:
        // Covers both R874 families, which share one model.
        return r874;
    }
}

// The hook stays installed until the destructor puts back null, so one NoUsbPauses should span
// every USB connect a test makes.
NoUsbPauses::NoUsbPauses()
{
    UsbCommon_SetPauseHook(noPause);
}
NoUsbPauses::~NoUsbPauses()
{
    UsbCommon_SetPauseHook(nullptr);
}

}  // namespace loaderroad
