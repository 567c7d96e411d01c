// Serial maintenance operations, the pass-through module classes and the
// factory wiring of the module cores.
#include <gtest/gtest.h>

#include <string>
#include <typeinfo>
#include <vector>

#include "senders/BaseAPIEx_BHolmModule.h"
#include "senders/BaseAPIEx_SerialFPModule.h"
#include "senders/BaseAPIEx_USBKey.h"
#include "senders/BaseAPIEx_WBFKey.h"
#include "flat/COSFactory.h"
#include "api/device/DevAPI_BHolmModule.h"
#include "api/device/DevAPI_SerialMOCFPModule.h"
#include "api/device/DevAPI_SerialMOHFPModule.h"
#include "api/device/DevAPI_USBMOCFPModule.h"
#include "api/device/DevAPI_WBFMOCFPModule.h"
#include "api/device/DevAPI_WBFMOHFPModule.h"
#include "api/fingerprint/FPAPI_BHolmModule.h"
#include "api/fingerprint/FPAPI_SerialMOCFPModule.h"
#include "api/fingerprint/FPAPI_SerialMOHFPModule.h"
#include "api/fingerprint/FPAPI_USBMOCFPModule.h"
#include "api/fingerprint/FPAPI_WBFMOCFPModule.h"
#include "api/fingerprint/FPAPI_WBFMOHFPModule.h"
#include "api/test/TestAPI_BHolmModule.h"
#include "api/test/TestAPI_SerialFPModule.h"
#include "api/test/TestAPI_USBFPModule.h"
#include "api/test/TestAPI_WBFFPModule.h"
#include "ModuleDevFixture.h"

namespace {

using modsim::Bytes;
using moduledev::Link;
using moduledev::ModuleConnection;
namespace cmd = modsim::cmd;

// ---- Serial maintenance (both serial families) ----------------------------------

class SerialTest : public ::testing::TestWithParam<_COSAPI_COSTYPE> {
protected:
    // GetParam can already be used in the constructor, so the connection is built for the serial
    // family under test before SetUp runs.
    SerialTest() : conn(GetParam(), Link::Serial) {}
    void SetUp() override
    {
        // Connecting already sends commands, such as the line calibration. Clearing the log
        // afterwards leaves each test only the traffic it causes.
        ASSERT_EQ(conn.connect(), COSAPI_RET_OK);
        conn.model.clearCommands();
    }
    void setKey()
    {
        // Setting the session key turns on the encrypted channel. The key exchange is then dropped
        // from the log so that last() is the command under test.
        const Bytes key = ModuleConnection::sessionKey();
        ASSERT_EQ(COSAPI_SetCommCryptKey(conn.handle, nullptr, key.data(), key.size()), COSAPI_RET_OK);
        conn.model.clearCommands();
    }
    ModuleConnection conn;
};

// Only the five rates from 9600 to 115200 map to codes 0 to 4. Every other rate, including 0 and
// 115201, is refused before anything is sent.
TEST_P(SerialTest, BaudRatesMapToModuleCodesOthersAreRefusedUnsent)
{
    const struct {
        uint32_t rate;
        int code;  // -1: refused
    } cases[] = {{9600, 0},  {19200, 1},   {38400, 2}, {57600, 3},  {115200, 4},
                 {4800, -1}, {230400, -1}, {0, -1},    {115201, -1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rate);
        // Cleared for each rate, so an empty codes() proves that the refused rate itself sent
        // nothing.
        conn.model.clearCommands();
        const uint32_t rc = COSAPI_SwitchSerialParameter(conn.handle, nullptr, c.rate, 1, 3, 2, 1);
        if (c.code < 0) {
            EXPECT_EQ(rc, COSAPI_RET_ARGUMENTBAD);
            EXPECT_TRUE(conn.codes().empty());
        } else {
            EXPECT_EQ(rc, COSAPI_RET_OK);
            EXPECT_EQ(conn.model.baudCode(), c.code);
            // The module receives only the single code byte; for example, 57600 goes out as 3.
            EXPECT_EQ(conn.last().data, Bytes{static_cast<uint8_t>(c.code)});
        }
    }
}

// The serial number is written as a plain command, even though ClearCOS on the same keyed
// connection travels encrypted.
TEST_P(SerialTest, SerialNumberGoesPlainEvenOnAnEncryptedChannel)
{
    // A null buffer is refused before anything reaches the module.
    EXPECT_EQ(COSAPI_FPModule_WriteSN(conn.handle, nullptr, nullptr, 16), COSAPI_RET_ARGUMENTBAD);
    EXPECT_TRUE(conn.codes().empty());
    setKey();
    const Bytes sn = {'S', 'N', '-', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C'};
    ASSERT_EQ(COSAPI_FPModule_WriteSN(conn.handle, nullptr, sn.data(), sn.size()), COSAPI_RET_OK);
    EXPECT_EQ(conn.last().code, cmd::WriteSn);
    EXPECT_FALSE(conn.last().encrypted);
    // The model stores exactly the 16 bytes that were sent.
    EXPECT_EQ(conn.model.writtenSerialNumber(), sn);
}

// Clearing the firmware goes out as the self-test command over the encrypted channel and delivers
// a 128-byte block to the model.
TEST_P(SerialTest, ClearingTheFirmwareUsesTheChannel)
{
    setKey();
    ASSERT_EQ(COSAPI_FPModule_ClearCOS(conn.handle, nullptr), COSAPI_RET_OK);
    EXPECT_EQ(conn.last().code, cmd::SelfTest);
    EXPECT_TRUE(conn.last().encrypted);
    EXPECT_EQ(conn.model.clearFirmwareBlock().size(), 128u);
}

// Activation succeeds with or without data, yet puts nothing on the line.
TEST_P(SerialTest, ActivationSendsNothing)
{
    const uint8_t data[] = {1, 2, 3};
    EXPECT_EQ(COSAPI_FPModule_Activate(conn.handle, nullptr, data, sizeof(data)), COSAPI_RET_OK);
    EXPECT_EQ(COSAPI_FPModule_Activate(conn.handle, nullptr, nullptr, 0), COSAPI_RET_OK);
    EXPECT_TRUE(conn.codes().empty());
}

// Both serial families, MOC and MOH, must keep these maintenance rules.
INSTANTIATE_TEST_SUITE_P(SerialFamilies, SerialTest,
                         ::testing::Values(COSTYPE_SERIAL_MOC_FP_MODULE, COSTYPE_SERIAL_MOH_FP_MODULE));

// Connecting to the serial module sends a line calibration. The status code in its reply is
// ignored, but no reply at all fails the connection.
TEST(SerialCalibration, OnlyATransportFailureStopsTheConnection)
{
    {
        // Each block owns its own connection, so the second starts from a fresh model.
        ModuleConnection conn(COSTYPE_SERIAL_MOC_FP_MODULE, Link::Serial);
        conn.model.queueCommandReply(cmd::LineCalibration, {modsim::code::Error});
        EXPECT_EQ(conn.connect(), COSAPI_RET_OK) << "the module's error code is not looked at";
    }
    {
        ModuleConnection conn(COSTYPE_SERIAL_MOC_FP_MODULE, Link::Serial);
        // Silence on the calibration is a transport failure. connect stops there, so the
        // calibration is the only command logged.
        conn.model.queueFault({modsim::FaultKind::Silence, cmd::LineCalibration});
        EXPECT_NE(conn.connect(), COSAPI_RET_OK);
        EXPECT_EQ(conn.codes(), std::vector<uint8_t>{cmd::LineCalibration}) << "nothing after the failed burst";
    }
}

// An HID module refuses every serial maintenance call as not supported and sends no command.
TEST(SerialOnly, MaintenanceIsAbsentElsewhere)
{
    ModuleConnection conn(COSTYPE_HID_FP_MODULE, Link::Hid);
    ASSERT_EQ(conn.connect(), COSAPI_RET_OK);
    conn.model.clearCommands();
    const uint8_t sn[16] = {};
    EXPECT_EQ(COSAPI_FPModule_ClearCOS(conn.handle, nullptr), COSAPI_RET_NOT_SUPPORTED);
    EXPECT_EQ(COSAPI_FPModule_WriteSN(conn.handle, nullptr, sn, sizeof(sn)), COSAPI_RET_NOT_SUPPORTED);
    EXPECT_EQ(COSAPI_FPModule_Activate(conn.handle, nullptr, sn, sizeof(sn)), COSAPI_RET_NOT_SUPPORTED);
    EXPECT_EQ(COSAPI_SwitchSerialParameter(conn.handle, nullptr, 9600, 0, 3, 0, 0), COSAPI_RET_NOT_SUPPORTED);
    EXPECT_TRUE(conn.codes().empty());
}

// ---- Pass-through classes -----------------------------------------------------

struct PureCase {
    // name labels the test instance; cosType and link choose the pass-through module type and the
    // transport it is reached over.
    const char *name;
    _COSAPI_COSTYPE cosType;
    Link link;
};

class PureTest : public ::testing::TestWithParam<PureCase> {
protected:
    PureTest() : conn(GetParam().cosType, GetParam().link) {}
    // A module frame as the caller builds it: without its CRC.
    static Bytes frameWithoutCrc(const Bytes &payload)
    {
        // buildFrame yields a complete frame. Its last two bytes, the CRC, are dropped because the
        // caller hands frames over without it.
        Bytes f = modsim::buildFrame(payload);
        f.resize(f.size() - 2);
        return f;
    }
    ModuleConnection conn;
};

// A pass-through module exchanges nothing on connect. It refuses device info (with and without a
// mask), the session key and signing as not supported, and none of these calls sends a command.
TEST_P(PureTest, OnlyRawFramesAreServed)
{
    ASSERT_EQ(conn.connect(), COSAPI_RET_OK);
    EXPECT_TRUE(conn.codes().empty()) << "nothing is exchanged at connection";
    _COSAPI_DevInfo info;
    EXPECT_EQ(COSAPI_GetDeviceInfo(conn.handle, nullptr, 0, &info), COSAPI_RET_NOT_SUPPORTED);
    EXPECT_EQ(COSAPI_GetDeviceInfo(conn.handle, nullptr, DEVINFO_COS_VERSION, &info), COSAPI_RET_NOT_SUPPORTED);
    const Bytes key = ModuleConnection::sessionKey();
    EXPECT_EQ(COSAPI_SetCommCryptKey(conn.handle, nullptr, key.data(), key.size()), COSAPI_RET_NOT_SUPPORTED);
    uint64_t len = 64;
    uint8_t sig[64];
    EXPECT_EQ(COSAPI_SignWithSM2(conn.handle, nullptr, key.data(), key.size(), sig, &len), COSAPI_RET_NOT_SUPPORTED);
    EXPECT_TRUE(conn.codes().empty());
}

TEST_P(PureTest, RawFrameRoundTrip)
{
    ASSERT_EQ(conn.connect(), COSAPI_RET_OK);
    const Bytes request = frameWithoutCrc({cmd::SysParam});
    // 8 bytes come before the status byte at index 8, then the status byte itself, then 38 bytes
    // starting at index 9 with the first version byte: 47 in all.
    const size_t answerLen = 8 + 1 + 38;

    uint64_t len = 0;
    // A null answer buffer acts as a size query: the call succeeds and writes the needed length
    // into len.
    ASSERT_EQ(COSAPI_SendCommand(conn.handle, nullptr, request.data(), request.size(), nullptr, &len), COSAPI_RET_OK);
    EXPECT_EQ(len, answerLen);
    Bytes answer(answerLen, 0);
    // One byte short: the call returns BUFFER_TOO_SMALL and leaves len at the caller's 46 instead
    // of writing the needed 47.
    len = answerLen - 1;
    EXPECT_EQ(COSAPI_SendCommand(conn.handle, nullptr, request.data(), request.size(), answer.data(), &len),
              COSAPI_RET_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, answerLen - 1);
    len = answer.size();
    ASSERT_EQ(COSAPI_SendCommand(conn.handle, nullptr, request.data(), request.size(), answer.data(), &len),
              COSAPI_RET_OK);
    // The answer is the raw module frame and begins with the two header bytes 0xEF 0x01.
    EXPECT_EQ(Bytes(answer.begin(), answer.begin() + 2), (Bytes{0xEF, 0x01}));
    EXPECT_EQ(answer[8], modsim::code::Ok);
    const modsim::ModuleConfig cfg = conn.model.config();
    EXPECT_EQ(answer[9], cfg.version[0]);

    // The module's refusal is the caller's to read.
    len = answer.size();
    // For a command the model does not know, the library still returns OK and leaves the module's
    // CommandInvalid status in byte 8 for the caller to read.
    const Bytes unknown = frameWithoutCrc({0xC7});
    ASSERT_EQ(COSAPI_SendCommand(conn.handle, nullptr, unknown.data(), unknown.size(), answer.data(), &len),
              COSAPI_RET_OK);
    EXPECT_EQ(answer[8], modsim::code::CommandInvalid);
    // No pass-through command in the log is encrypted.
    for (const auto &c : conn.model.commands())
        EXPECT_FALSE(c.encrypted);
}

TEST_P(PureTest, RawFrameArgumentsAndDamagedAnswers)
{
    ASSERT_EQ(conn.connect(), COSAPI_RET_OK);
    const Bytes request = frameWithoutCrc({cmd::SysParam});
    uint8_t answer[128];
    uint64_t len = sizeof(answer);
    // A null request or a null length pointer is reported as BASEAPI_INVALID, and an 8-byte
    // request as ARGUMENTBAD. None of the three reaches the module.
    EXPECT_EQ(COSAPI_SendCommand(conn.handle, nullptr, nullptr, 9, answer, &len), COSAPI_RET_BASEAPI_INVALID);
    EXPECT_EQ(COSAPI_SendCommand(conn.handle, nullptr, request.data(), request.size(), answer, nullptr),
              COSAPI_RET_BASEAPI_INVALID);
    EXPECT_EQ(COSAPI_SendCommand(conn.handle, nullptr, request.data(), 8, answer, &len), COSAPI_RET_ARGUMENTBAD);
    EXPECT_TRUE(conn.codes().empty());

    // A bad CRC on the answer gives RECEIVE_DATA_INVALID, and len is left as passed in because no
    // bytes are handed back.
    conn.model.queueFault({modsim::FaultKind::BadCrc});
    len = sizeof(answer);
    EXPECT_EQ(COSAPI_SendCommand(conn.handle, nullptr, request.data(), request.size(), answer, &len),
              COSAPI_RET_RECEIVE_DATA_INVALID);
    EXPECT_EQ(len, sizeof(answer)) << "nothing handed back";
}

// One instance for each pass-through type, each on its own link. The name generator turns the case
// name into the instance name.
INSTANTIATE_TEST_SUITE_P(PureFamilies, PureTest,
                         ::testing::Values(PureCase{"UsbHid", COSTYPE_HID_HALCYQ2_PURE, Link::Hid},
                                           PureCase{"MassStorage", COSTYPE_MASS_BHOLM_R562_PURE, Link::Mass},
                                           PureCase{"Serial", COSTYPE_SERIAL_FP_MODULE_PURE, Link::Serial}),
                         [](const ::testing::TestParamInfo<PureCase> &i) { return std::string(i.param.name); });

// ---- Objects of the sender-less and parser-less cases ---------------------------------

TEST(ModuleObjects, MissingSenderOrParserIsReportedBeforeAnyArgument)
{
    // Built with a null sender. Each call returns BASEAPI_INVALID even though its other arguments
    // are null too, so the sender is checked first.
    DevAPI_USBMOCFPModule noSender(nullptr);
    _COSAPI_DevInfo info;
    uint64_t len = 0;
    const uint8_t key[16] = {};
    EXPECT_EQ(noSender.getDeviceInfo(nullptr, nullptr, 0x10, nullptr, nullptr), COSAPI_RET_BASEAPI_INVALID);
    EXPECT_EQ(noSender.initdevice(nullptr, nullptr), COSAPI_RET_BASEAPI_INVALID);
    EXPECT_EQ(noSender.setCommCryptKey(nullptr, nullptr, nullptr, 0), COSAPI_RET_BASEAPI_INVALID);
    EXPECT_EQ(noSender.signWithSM2(nullptr, nullptr, nullptr, 0, nullptr, nullptr), COSAPI_RET_BASEAPI_INVALID);
    EXPECT_EQ(noSender.formatDevice(nullptr, nullptr, 0, nullptr, 0), COSAPI_RET_BASEAPI_INVALID);
    EXPECT_EQ(noSender.toLoader(nullptr, nullptr), COSAPI_RET_BASEAPI_INVALID);

    BaseAPIEx_SerialFPModule sender;
    DevAPI_SerialMOCFPModule noParser(&sender);
    // The parser is deleted and the pointer nulled so that the object holds no dangling pointer.
    // With valid arguments, each call that needs the parser then returns RECVPARSER_INVALID.
    delete noParser.recvParser;
    noParser.recvParser = nullptr;
    EXPECT_EQ(noParser.getDeviceInfo(nullptr, nullptr, 0x10, nullptr, &info), COSAPI_RET_RECVPARSER_INVALID);
    EXPECT_EQ(noParser.setCommCryptKey(nullptr, nullptr, key, sizeof(key)), COSAPI_RET_RECVPARSER_INVALID);
    EXPECT_EQ(noParser.signWithSM2(nullptr, nullptr, key, sizeof(key), nullptr, &len), COSAPI_RET_RECVPARSER_INVALID);
    EXPECT_EQ(noParser.writeSN(nullptr, nullptr, key, sizeof(key)), COSAPI_RET_RECVPARSER_INVALID);
    EXPECT_EQ(noParser.activate(nullptr, nullptr, key, sizeof(key)), COSAPI_RET_RECVPARSER_INVALID);
    EXPECT_EQ(noParser.clearCOS(nullptr, nullptr), COSAPI_RET_RECVPARSER_INVALID);
    EXPECT_EQ(noParser.switchSerialParameter(nullptr, nullptr, 9600, 0, 0, 0, 0), COSAPI_RET_RECVPARSER_INVALID);
    // The refused setCommCryptKey left the shared sender without a session cipher.
    EXPECT_EQ(sender.sessionCrypt, nullptr) << "nothing changed";

    uint32_t mask = 0;
    // getSupportedDevInfo needs neither sender nor parser: it rejects only a null out-pointer and
    // otherwise reports a fixed mask.
    EXPECT_EQ(noParser.getSupportedDevInfo(nullptr), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(noParser.getSupportedDevInfo(&mask), COSAPI_RET_OK);
    EXPECT_EQ(mask, 0x21818u);
}

// The connection's sender borrows the module's feature record once the
// connection is set up; the mass-storage sender has none.
TEST(ModuleObjects, FeatureRecordIsLentToTheSharedSender)
{
    {
        // After connect, the HID sender points at the same feature record that the device object
        // holds, not at a copy.
        ModuleConnection conn(COSTYPE_HID_FP_MODULE, Link::Hid);
        ASSERT_EQ(conn.connect(), COSAPI_RET_OK);
        auto *dev = dynamic_cast<DevAPI_USBMOCFPModule *>(conn.instance()->devAPI);
        auto *sender = dynamic_cast<BaseAPIEx_USBKey *>(conn.instance()->baseAPI);
        ASSERT_NE(dev, nullptr);
        ASSERT_NE(sender, nullptr);
        EXPECT_EQ(sender->feature, dev->feature);
        EXPECT_EQ(dev->feature->commCryptEnabled, 1) << "default module: family 1, level 8, id '2'";
        EXPECT_EQ(dev->feature->advancedFeatures, 1);
    }
    {
        // The mass-storage device object has no feature record at all.
        ModuleConnection conn(COSTYPE_MASS_BHOLM_R562, Link::Mass);
        ASSERT_EQ(conn.connect(), COSAPI_RET_OK);
        auto *dev = dynamic_cast<DevAPI_BHolmModule *>(conn.instance()->devAPI);
        ASSERT_NE(dev, nullptr);
        EXPECT_EQ(dev->feature, nullptr);
    }
}

// ---- Factory wiring ----------------------------------------------------------------

struct Wiring {
    // sender and dev are references because every type has both. fp and test are pointers, so that
    // a null row entry can require the object to be absent.
    _COSAPI_COSTYPE cosType;
    const std::type_info &sender;
    const std::type_info &dev;
    const std::type_info *fp;    // null: no fingerprint object
    const std::type_info *test;  // null: no self-test object
};

TEST(CoreWiring, EachModuleTypeGetsItsObjectsOverOneSender)
{
    const std::type_info *usbFp = &typeid(FPAPI_USBMOCFPModule), *usbTest = &typeid(TestAPI_USBFPModule);
    const std::type_info *wbfTest = &typeid(TestAPI_WBFFPModule), *serialTest = &typeid(TestAPI_SerialFPModule);
    // Pure types reuse their family's sender but get their own device class and neither a
    // fingerprint nor a self-test object. The HID_BHHOME row has a fingerprint object but no
    // self-test object.
    const Wiring table[] = {
        {COSTYPE_HID_BHHOME, typeid(BaseAPIEx_USBKey), typeid(DevAPI_USBMOCFPModule), usbFp, nullptr},
        {COSTYPE_HID_FP_MODULE, typeid(BaseAPIEx_USBKey), typeid(DevAPI_USBMOCFPModule), usbFp, usbTest},
        {COSTYPE_HID_HALCYQ2, typeid(BaseAPIEx_USBKey), typeid(DevAPI_USBMOCFPModule), usbFp, usbTest},
        {COSTYPE_HID_HALCYQ2_QRV, typeid(BaseAPIEx_USBKey), typeid(DevAPI_USBMOCFPModule), usbFp, usbTest},
        {COSTYPE_HID_HALCYQ2_MERLAN, typeid(BaseAPIEx_USBKey), typeid(DevAPI_USBMOCFPModule), usbFp, usbTest},
        {COSTYPE_HID_DAVLOK, typeid(BaseAPIEx_USBKey), typeid(DevAPI_USBMOCFPModule), usbFp, usbTest},
        {COSTYPE_HID_MOCH_QRV_MOC, typeid(BaseAPIEx_USBKey), typeid(DevAPI_USBMOCFPModule), usbFp, usbTest},
        {COSTYPE_HID_HALCYQ2_PURE, typeid(BaseAPIEx_USBKey), typeid(DevAPI_USBMOCFPModulePure), nullptr, nullptr},
        {COSTYPE_SERIAL_MOC_FP_MODULE, typeid(BaseAPIEx_SerialFPModule), typeid(DevAPI_SerialMOCFPModule),
         &typeid(FPAPI_SerialMOCFPModule), serialTest},
        {COSTYPE_SERIAL_FP_MODULE_PURE, typeid(BaseAPIEx_SerialFPModule), typeid(DevAPI_SerialMOCFPModulePure), nullptr,
         nullptr},
        {COSTYPE_SERIAL_MOH_FP_MODULE, typeid(BaseAPIEx_SerialFPModule), typeid(DevAPI_SerialMOHFPModule),
         &typeid(FPAPI_SerialMOHFPModule), serialTest},
        {COSTYPE_MASS_BHOLM_R562, typeid(BaseAPIEx_BHolmModule), typeid(DevAPI_BHolmModule), &typeid(FPAPI_BHolmModule),
         &typeid(TestAPI_BHolmModule)},
        {COSTYPE_MASS_BHOLM_R562_PURE, typeid(BaseAPIEx_BHolmModule), typeid(DevAPI_BHolmModulePure), nullptr, nullptr},
        {COSTYPE_HID_HALCYQ2_MOH, typeid(BaseAPIEx_WBFKey), typeid(DevAPI_WBFMOHFPModule),
         &typeid(FPAPI_WBFMOHFPModule), wbfTest},
        {COSTYPE_USBWBF_MOH_QRV, typeid(BaseAPIEx_WBFKey), typeid(DevAPI_WBFMOHFPModule), &typeid(FPAPI_WBFMOHFPModule),
         wbfTest},
        {COSTYPE_USBWBF_MOCH_QRV, typeid(BaseAPIEx_WBFKey), typeid(DevAPI_WBFMOHFPModule),
         &typeid(FPAPI_WBFMOHFPModule), wbfTest},
        {COSTYPE_USBWBF_MOCH_QRV_MOC, typeid(BaseAPIEx_WBFKey), typeid(DevAPI_WBFMOCFPModule),
         &typeid(FPAPI_WBFMOCFPModule), wbfTest},
    };
    for (const auto &w : table) {
        SCOPED_TRACE(w.cosType);
        COSInstance *instance = nullptr;
        // An ASSERT inside the loop ends the whole test at the first failing type; SCOPED_TRACE
        // names that type in the message.
        ASSERT_EQ(COSFactory::getCOSInstance(nullptr, w.cosType, &instance), COSAPI_RET_OK);
        ASSERT_NE(instance->baseAPI, nullptr);
        ASSERT_NE(instance->devAPI, nullptr);
        // typeid on a dereferenced polymorphic pointer gives the dynamic type, so an instance of a
        // subclass of the expected class would fail the comparison.
        EXPECT_EQ(typeid(*instance->baseAPI), w.sender);
        EXPECT_EQ(typeid(*instance->devAPI), w.dev);
        if (w.fp != nullptr) {
            ASSERT_NE(instance->fpAPI, nullptr);
            EXPECT_EQ(typeid(*instance->fpAPI), *w.fp);
        } else {
            EXPECT_EQ(instance->fpAPI, nullptr);
        }
        if (w.test != nullptr) {
            ASSERT_NE(instance->testAPI, nullptr);
            EXPECT_EQ(typeid(*instance->testAPI), *w.test);
        } else {
            EXPECT_EQ(instance->testAPI, nullptr);
        }
        // None of the other API slots is filled for any module type in the table.
        EXPECT_EQ(instance->authAPI, nullptr);
        EXPECT_EQ(instance->skfAPI, nullptr);
        EXPECT_EQ(instance->diskAPI, nullptr);
        EXPECT_EQ(instance->readerAPI, nullptr);
        EXPECT_EQ(instance->prodCtrlAPI, nullptr);
        EXPECT_EQ(instance->rtvbAPI, nullptr);
        EXPECT_EQ(instance->ewalletAPI, nullptr);
        // Each instance is released before the next type is built.
        EXPECT_EQ(COSFactory::releaseCOSInstance(instance), COSAPI_RET_OK);
    }
}

// The fingerprint object of a connection uses the channel that the device
// object set up: after the session key, its commands travel encrypted.
TEST(CoreWiring, FingerprintObjectSharesTheChannel)
{
    // The session key is set through the device object, and the fingerprint call that follows
    // arrives encrypted, so both objects use one channel.
    ModuleConnection conn(COSTYPE_HID_FP_MODULE, Link::Hid);
    ASSERT_EQ(conn.connect(), COSAPI_RET_OK);
    const Bytes key = ModuleConnection::sessionKey();
    ASSERT_EQ(COSAPI_SetCommCryptKey(conn.handle, nullptr, key.data(), key.size()), COSAPI_RET_OK);
    conn.model.clearCommands();
    EXPECT_EQ(COSAPI_AbortFP(conn.handle, nullptr), COSAPI_RET_OK);
    ASSERT_FALSE(conn.codes().empty());
    EXPECT_TRUE(conn.last().encrypted);
}

TEST(CoreWiring, TypesWithoutACoreFindNone)
{
    // These two types have no core. The factory answers COSTYPE_UNSUPPORT and leaves the
    // out-pointer null.
    for (_COSAPI_COSTYPE type : {COSTYPE_HID_MOCH_QRV, COSTYPE_SERIAL_FP_MODULE}) {
        COSInstance *instance = nullptr;
        EXPECT_EQ(COSFactory::getCOSInstance(nullptr, type, &instance), COSAPI_RET_COSTYPE_UNSUPPORT) << type;
        EXPECT_EQ(instance, nullptr);
    }
}

}  // namespace
