// HID devices that send every answer twice, through the flat interface (the
// real libusb and HID transport under umockdev): each call is answered by its
// own answer, so a refusal shows at the call the device refused and not at
// the next, unrelated one. Each row runs calls the device accepts, then one it
// refuses; the copy of the last accepted answer must not stand in for the
// refusal.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "COSAPI.h"
#include "UsbCommon.h"
#include "keys/KeySim.h"
#include "loader/LoaderAdapters.h"
#include "module/ModuleFrameCodec.h"
#include "module/ModuleModel.h"
#include "module/ModuleUsbAdapters.h"
#include "proto/HidMessage.h"
#include "skf/SkfCrypto.h"
#include "skf/SkfKeyModel.h"
#include "usb/ListedElement.h"
#include "usb/UsbSim.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kSm4Ecb = 0x401;  // the algorithm identifier of SM4 in ECB mode

int32_t noPause(uint32_t)
{
    return DEVIO_RET_OK;
}

// The first failing step's code, or the code of the last step.
uint32_t steps(std::initializer_list<std::function<uint32_t()>> calls)
{
    uint32_t rc = COSAPI_RET_OK;
    for (const auto &call : calls) {
        rc = call();
        if (rc != COSAPI_RET_OK)
            return rc;
    }
    return rc;
}

// The smart key: device authentication and an application, then a wrong PIN.
uint32_t wrongPinOnTheSmartKey(void *h, skfsim::SkfKeyModel &key)
{
    const std::string app = "twice";
    uint16_t openWord = 0;
    Bytes challenge(8);
    return steps({
        [&] { return COSAPI_SKF_GenRandom(h, nullptr, challenge.data(), challenge.size()); },
        [&] {
            Bytes block = challenge;
            block.resize(16, 0);
            const Bytes auth = skfsim::sm4(skfsim::Sm4Mode::Ecb, key.devAuthKey(), {}, block, false, true);
            return COSAPI_SKF_DevAuth(h, nullptr, kSm4Ecb, auth.data(), auth.size());
        },
        [&] {
            Struct_cosAPPLICATIONINFO info;
            std::memset(&info, 0, sizeof info);
            std::memcpy(info.nameAndAdminPin, app.data(), app.size());
            std::memcpy(info.nameAndAdminPin + 32, "admin-1111", 10);
            std::memcpy(info.userPin, "user-2222", 9);
            info.adminPinRetryCount = info.userPinRetryCount = 5;
            info.createFileRights = 0xFF;
            return COSAPI_SKF_CreateApplication(h, nullptr, &info);
        },
        [&] {
            _COSAPI_SKF_AppOpenInfo open;
            uint32_t rc = COSAPI_SKF_OpenApplication(h, nullptr, reinterpret_cast<const uint8_t *>(app.data()),
                                                     app.size(), &open);
            openWord = static_cast<uint16_t>(open.openWord);
            return rc;
        },
        [&] {
            return COSAPI_SKF_VerifyPin(h, nullptr, PIN_TYPE_USER, openWord,
                                        reinterpret_cast<const uint8_t *>("user-0000"), 9);
        },
    });
}

// An update whose last record the loader refuses.
uint32_t lastRecordRefused(void *h, loadersim::HidApduLoader &loader)
{
    Bytes image = loadersim::makeApduImage(5, 300);
    const Bytes last = loadersim::makeApduImage(1, 40);
    image.insert(image.end(), last.begin(), last.end());
    loader.refuseRecord(5, 0x6581);  // the device's storage failed
    const uint32_t rc = COSAPI_FPModule_UpdateCOS(h, nullptr, image.data(), image.size(), nullptr, nullptr);
    EXPECT_EQ(loader.recordsOffered(), 6u);
    return rc;
}

// A list of the templates the module holds, then an abort it refuses.
uint32_t abortRefused(void *h, modsim::ModuleModel &module)
{
    uint64_t count = 0;
    const uint32_t rc = COSAPI_GetFPList(h, nullptr, nullptr, &count);
    if (rc != COSAPI_RET_OK)
        return rc;
    EXPECT_EQ(count, 1u);
    module.queueFault(modsim::Fault(modsim::FaultKind::RawAnswer, modsim::cmd::Abort, 0,
                                    modsim::buildFrame(Bytes{modsim::code::Error})));
    return COSAPI_AbortFP(h, nullptr);
}

// The device models of one row, made afresh for it.
struct Models {
    skfsim::SkfKeyModel key;
    loadersim::HidApduLoader loader;
    modsim::ModuleModel module;
};

struct Row {
    const char *name;
    _COSAPI_COSTYPE listedAs;   // COS type the enumeration reports
    _COSAPI_COSTYPE connectAs;  // COS type the caller connects with
    usbsim::DeviceSpec spec;
    std::function<std::shared_ptr<usbsim::PacketPipeAdapter>(Models &)> device;
    // The calls the device accepts, then the one it refuses: that call's code.
    std::function<uint32_t(void *, Models &)> calls;
    uint32_t expected;
};

TEST(AnswersTwice, ARefusalAnswersTheCallThatWasRefused)
{
    auto smartKey = [](Models &m) {
        return protosim::makeUsbHidMessageDevice(keysim::messageHandlerOf(m.key)).adapter;
    };
    auto loader = [](Models &m) { return loadersim::makeUsbHidLoader(m.loader).adapter; };
    auto module = [](Models &m) {
        m.module.setEnrolled(3);
        return modsim::makeUsbHidModule(m.module).adapter;
    };
    auto wrongPin = [](void *h, Models &m) {
        const uint32_t rc = wrongPinOnTheSmartKey(h, m.key);
        EXPECT_EQ(m.key.pinRetries("twice", PIN_TYPE_USER), 4) << "the key saw the wrong PIN";
        return rc;
    };
    auto update = [](void *h, Models &m) { return lastRecordRefused(h, m.loader); };
    auto abort = [](void *h, Models &m) { return abortRefused(h, m.module); };
    const Row rows[] = {
        {"smart key, wrong PIN", COSTYPE_HID_SKF_KEY, COSTYPE_HID_SKF_KEY,
         protosim::hidMessageDeviceSpec(0x3A7C, 0x0009), smartKey, wrongPin, COSAPI_RET_DEV_PIN_VERIFY_FAIL},
        // The e-wallet loader is listed beside the e-wallet and connected as the loader.
        {"e-wallet loader, last record refused", COSTYPE_HID_EWALLET_SOLO, COSTYPE_HID_EWALLET_LOADER,
         loadersim::hidLoaderSpec(loadersim::kEWalletLoaderProductId), loader, update, COSAPI_RET_DEV_STORAGE_ERROR},
        {"module loader, last record refused", COSTYPE_HID_HALCYQ2_LOADER, COSTYPE_HID_HALCYQ2_LOADER,
         loadersim::hidLoaderSpec(loadersim::kModuleLoaderProductId), loader, update, COSAPI_RET_DEV_STORAGE_ERROR},
        {"WBF loader, last record refused", COSTYPE_HID_WBF_LOADER, COSTYPE_HID_WBF_LOADER,
         loadersim::hidLoaderSpec(loadersim::kWbfLoaderProductId), loader, update, COSAPI_RET_DEV_STORAGE_ERROR},
        {"fingerprint module, abort refused", COSTYPE_HID_FP_MODULE, COSTYPE_HID_FP_MODULE, modsim::usbHidModuleSpec(),
         module, abort, COSAPI_RET_DEV_FP_COMMON_ERROR},
    };

    UsbCommon_SetPauseHook(noPause);
    int address = 40;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Models models;
        usbsim::UsbSimTestbed bed;
        std::shared_ptr<usbsim::PacketPipeAdapter> adapter = row.device(models);
        adapter->SetAnswerTwice(true);
        bed.AddDevice(1, address, row.spec, adapter);
        _COSAPI_ENUM_ELEMENT element;
        ASSERT_EQ(sim::findListedElement(usbsim::UsbPath(1, address++, 0), row.listedAs, element), "");
        element.cosType = row.connectAs;
        void *h = nullptr;
        ASSERT_EQ(COSAPI_Connect(&element, nullptr, &h), COSAPI_RET_OK);
        EXPECT_EQ(row.calls(h, models), row.expected);
        EXPECT_EQ(COSAPI_DisConnect(h, nullptr), COSAPI_RET_OK);
    }
    UsbCommon_SetPauseHook(nullptr);
}

}  // namespace
