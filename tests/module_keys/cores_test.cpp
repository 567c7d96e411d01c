// The three key cores wire one sender into every object of a connection, and
// the BHHome USB key's pass-through device object over HID reports.
#include <gtest/gtest.h>

#include "KeyRig.h"
#include "senders/BaseAPIEx_USBKey.h"
#include "senders/BaseAPIEx_WBFKey.h"
#include "api/device/DevAPI_ModuleKey.h"
#include "api/device/DevAPI_USBKey.h"
#include "api/device/DevAPI_WBFKey.h"
#include "api/fingerprint/FPAPI_ModuleKey.h"
#include "api/fingerprint/FPAPI_USBMOCFPModule.h"
#include "api/fingerprint/FPAPI_WBFKey.h"
#include "module/ModuleFuncListDevices.h"
#include "module/ModuleModel.h"

namespace keytest {
namespace {

// For each of the three key COS types, the fingerprint and device objects must hold the very
// sender stored as the instance's baseAPI. The casts bring each sender pointer to BaseAPIEx so the
// pointers compare equal.
TEST(KeyCores, EveryObjectOfAConnectionSharesItsSender)
{
    {
        KeyConnection key(COSTYPE_HID_FPMODULE_KEY, Carrier::Hid);
        COSInstance *inst = key.instance();
        ASSERT_NE(inst->baseAPI, nullptr);
        EXPECT_EQ(static_cast<BaseAPIEx *>(dynamic_cast<FPAPI_ModuleKey &>(*inst->fpAPI).baseAPI), inst->baseAPI);
        EXPECT_EQ(static_cast<BaseAPIEx *>(dynamic_cast<DevAPI_ModuleKey &>(*inst->devAPI).baseAPI), inst->baseAPI);
        // The module key's connection builds no test object.
        EXPECT_EQ(inst->testAPI, nullptr);
    }
    {
        KeyConnection key(COSTYPE_USBWBF_KEY, Carrier::Wbf);
        COSInstance *inst = key.instance();
        EXPECT_EQ(static_cast<BaseAPIEx *>(dynamic_cast<FPAPI_WBFKey &>(*inst->fpAPI).baseAPI), inst->baseAPI);
        EXPECT_EQ(static_cast<BaseAPIEx *>(dynamic_cast<DevAPI_WBFKey &>(*inst->devAPI).baseAPI), inst->baseAPI);
    }
    {
        KeyConnection key(COSTYPE_HID_BHHOME_UKEY, Carrier::Hid);
        COSInstance *inst = key.instance();
        // The home key's fingerprint object is the USB match-on-chip module's.
        EXPECT_NE(dynamic_cast<FPAPI_USBMOCFPModule *>(inst->fpAPI), nullptr);
        EXPECT_EQ(static_cast<BaseAPIEx *>(dynamic_cast<DevAPI_USBKey &>(*inst->devAPI).baseAPI), inst->baseAPI);
    }
}

TEST(KeyCores, HomeKeyPassesRawCommandsAndOffersNoDeviceInfo)
{
    KeyConnection key(COSTYPE_HID_BHHOME_UKEY, Carrier::Hid);
    _COSAPI_DevInfo info{};
    // Both an empty mask and a COS-version request are refused without any command reaching the
    // key.
    EXPECT_EQ(COSAPI_GetDeviceInfo(key.handle, nullptr, 0, &info), COSAPI_RET_NOT_SUPPORTED);
    EXPECT_EQ(COSAPI_GetDeviceInfo(key.handle, nullptr, DEVINFO_COS_VERSION, &info), COSAPI_RET_NOT_SUPPORTED);
    EXPECT_TRUE(key.sent().empty());

    const Bytes cmd{0x80, 0xCA, 0x00, 0x00, 0x00, 0x00, 0x00};
    // The scripted answer is data 12 34 with status 6D00. Pass-through hands back data followed by
    // the status word (12 34 6D 00, len 4) with OK, not an error code for 6D00.
    key.script.next(keysim::answer(Bytes{0x12, 0x34}, 0x6D00));
    Bytes out(16);
    uint64_t len = out.size();
    ASSERT_EQ(COSAPI_SendCommand(key.handle, nullptr, cmd.data(), cmd.size(), out.data(), &len), COSAPI_RET_OK);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + len), (Bytes{0x12, 0x34, 0x6D, 0x00}));
    EXPECT_EQ(key.sent(), std::vector<std::string>{"80CA0000000000"});
    // The command travelled in a HID report marked 0xC0.
    EXPECT_EQ(key.hid().lastMarker(), 0xC0);
    // A null command with length 0 is refused as BASEAPI_INVALID.
    EXPECT_EQ(COSAPI_SendCommand(key.handle, nullptr, nullptr, 0, out.data(), &len), COSAPI_RET_BASEAPI_INVALID);
}

// The home key's fingerprints are a match-on-chip module's: module frames in
// HID reports, over a plain channel (its device object sets up none).
TEST(KeyCores, HomeKeyFingerprintsSpeakTheModuleProtocol)
{
    // Two slots are enrolled (3 and 9) in a module model behind HID reports, so a count query
    // through the home key must answer 2.
    modsim::ModuleModel model;
    model.setEnrolled(3);
    model.setEnrolled(9);
    modsim::HidModuleDevice dev(model);
    KeyConnection key(COSTYPE_HID_BHHOME_UKEY, dev);
    uint64_t count = 0;
    ASSERT_EQ(COSAPI_GetFPList(key.handle, nullptr, nullptr, &count), COSAPI_RET_OK);
    EXPECT_EQ(count, 2u);
}

// Every operation of the keys' fingerprint objects checks its sender before
// it builds a command: without one each answers BASEAPI_INVALID.
TEST(KeyCores, FingerprintObjectsWithoutASenderSendNothing)
{
    FPAPI_ModuleKey moduleKey(nullptr);
    FPAPI_WBFKey wbfKey(nullptr);
    // Each fingerprint operation shared by both key objects is checked against every null
    // argument; the sender check must come first for BASEAPI_INVALID to be the answer.
    for (FPAPI *fp : {static_cast<FPAPI *>(&moduleKey), static_cast<FPAPI *>(&wbfKey)}) {
        SCOPED_TRACE(fp == &moduleKey ? "module key" : "WBF key");
        Records list(2);
        Results results(2);
        uint64_t count = 2;
        uint8_t out[64];
        uint64_t len = sizeof(out);
        _COSAPI_FPRecord newFP;
        COSAPI_InitFPRecord(&newFP);
        EXPECT_EQ(fp->enrollFP(nullptr, nullptr, nullptr), COSAPI_RET_BASEAPI_INVALID);
        EXPECT_EQ(fp->getEnrollFPState(nullptr, nullptr, nullptr, &newFP), COSAPI_RET_BASEAPI_INVALID);
        EXPECT_EQ(fp->verifyFP(nullptr, nullptr, static_cast<const _COSAPI_VerifyFPMessage *>(nullptr)),
                  COSAPI_RET_BASEAPI_INVALID);
        EXPECT_EQ(fp->getVerifyFPState(nullptr, nullptr, nullptr, results.list, &count), COSAPI_RET_BASEAPI_INVALID);
        EXPECT_EQ(fp->abortFP(nullptr, nullptr), COSAPI_RET_BASEAPI_INVALID);
        EXPECT_EQ(fp->getFPList(nullptr, nullptr, list.list, &count), COSAPI_RET_BASEAPI_INVALID);
        EXPECT_EQ(fp->deleteFP(nullptr, nullptr, nullptr, 0), COSAPI_RET_BASEAPI_INVALID);
        EXPECT_EQ(fp->getSensorImage(nullptr, nullptr, 1, out, &len), COSAPI_RET_BASEAPI_INVALID);
    }
    // Operations that only one of the two objects offers get the same check.
    uint8_t out[64];
    uint64_t len = sizeof(out);
    const uint8_t data[4] = {1, 2, 3, 4};
    EXPECT_EQ(moduleKey.enrollImage(nullptr, nullptr), COSAPI_RET_BASEAPI_INVALID);
    EXPECT_EQ(moduleKey.getEnrollFPData(nullptr, nullptr, out, &len), COSAPI_RET_BASEAPI_INVALID);
    EXPECT_EQ(moduleKey.importFPModule(nullptr, nullptr, data, sizeof(data)), COSAPI_RET_BASEAPI_INVALID);
    EXPECT_EQ(wbfKey.calibrateFP(nullptr, nullptr), COSAPI_RET_BASEAPI_INVALID);
    EXPECT_EQ(wbfKey.getUserID(nullptr, nullptr, 0, out, &len), COSAPI_RET_BASEAPI_INVALID);
    Records pair(2);
    EXPECT_EQ(wbfKey.isFPRecordsEqual(nullptr, nullptr, &pair[0], &pair[1]), COSAPI_RET_BASEAPI_INVALID);
}

// The opening checks of the keys' device-information requests, in their
// order: sender, parser object, record, then the bits the key serves; none
// of them reaches the device (no sender is connected to one).
TEST(KeyCores, DeviceObjectsCheckAnInformationRequestBeforeSending)
{
    // The senders are default-constructed and reach no device, so these checks can only pass if
    // they return before sending.
    BaseAPIEx_USBKey usbSender;
    BaseAPIEx_WBFKey wbfSender;
    DevAPI_ModuleKey moduleKey(&usbSender);
    DevAPI_WBFKey wbfKey(&wbfSender);
    struct Row {
        DevAPI *dev;
        uint32_t mask;
    };
    // Expected supported masks: the WBF key also serves the maximum enroll count.
    const Row rows[] = {
        {&moduleKey, DEVINFO_SERIAL_NUMBER | DEVINFO_COS_VERSION},
        {&wbfKey, DEVINFO_SERIAL_NUMBER | DEVINFO_COS_VERSION | DEVINFO_MAX_ENROLL_COUNT},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.dev == &moduleKey ? "module key" : "WBF key");
        uint32_t mask = 0;
        ASSERT_EQ(row.dev->getSupportedDevInfo(&mask), COSAPI_RET_OK);
        EXPECT_EQ(mask, row.mask);
        EXPECT_EQ(row.dev->getSupportedDevInfo(nullptr), COSAPI_RET_ARGUMENTBAD);
        _COSAPI_DevInfo info{};
        // A null info pointer is refused as ARGUMENTBAD even for a served bit.
        EXPECT_EQ(row.dev->getDeviceInfo(nullptr, nullptr, DEVINFO_COS_VERSION, nullptr, nullptr),
                  COSAPI_RET_ARGUMENTBAD);
        // Any bit beyond the served ones, here PIN_STATE, makes the whole request NOT_SUPPORTED.
        EXPECT_EQ(row.dev->getDeviceInfo(nullptr, nullptr, row.mask | DEVINFO_PIN_STATE, nullptr, &info),
                  COSAPI_RET_NOT_SUPPORTED);
    }

    // Without a sender, BASEAPI_INVALID wins even over the null info pointer, so the sender is
    // checked first.
    DevAPI_ModuleKey noSender(nullptr);
    _COSAPI_DevInfo info{};
    EXPECT_EQ(noSender.getDeviceInfo(nullptr, nullptr, DEVINFO_COS_VERSION, nullptr, nullptr),
              COSAPI_RET_BASEAPI_INVALID);
    // With the parser deleted, even an unserved PIN_STATE request answers RECVPARSER_INVALID, so
    // the parser is checked before the served bits.
    DevAPI_WBFKey noParser(&wbfSender);
    delete noParser.recvParser;
    noParser.recvParser = nullptr;
    EXPECT_EQ(noParser.getDeviceInfo(nullptr, nullptr, DEVINFO_PIN_STATE, nullptr, &info),
              COSAPI_RET_RECVPARSER_INVALID);
    // toLoader checks the parser too, and answers BASEAPI_INVALID when the sender is missing.
    EXPECT_EQ(noParser.toLoader(nullptr, nullptr), COSAPI_RET_RECVPARSER_INVALID);
    DevAPI_WBFKey wbfNoSender(nullptr);
    EXPECT_EQ(wbfNoSender.toLoader(nullptr, nullptr), COSAPI_RET_BASEAPI_INVALID);
}

}  // namespace
}  // namespace keytest
