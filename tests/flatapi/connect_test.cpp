/*
 * COSAPI_Connect and COSAPI_DisConnect over a counting device behind the
 * transport function list: on every path the channel is opened at most once
 * and closed exactly once when it was opened, the caller's handle variable
 * is written only on success, and nothing is left alive.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "flat/COSAPI_Connect.h"
#include "FlatTestParts.h"
#include "funclist/FuncListDevice.h"

using namespace flattest;

namespace {

/* Counts opens and closes; a close can be made to fail. */
class CountingDevice : public sim::FuncListDevice {
public:
    int32_t connect(const std::string &path, const _deviceContext *context) override
    {
        ++opens;
        return FuncListDevice::connect(path, context);
    }
    int32_t disconnect(const _deviceContext *context) override
    {
        ++closes;
        if (closeResult != DEVIO_RET_OK)
            return closeResult;
        return FuncListDevice::disconnect(context);
    }
    int opens = 0;
    int closes = 0;
    int32_t closeResult = DEVIO_RET_OK;
};

/* COS types whose device types have no built-in transport row, so that a
   test device can stand in for them: 43 (0x28, has a core in the product)
   and 10 (0x0E, no core). */
const _COSAPI_COSTYPE kWithCore = 43;
const _DEV_DEVTYPE kWithCoreDevType = DEVTYPE_CCORE_TFCARD;
const _COSAPI_COSTYPE kWithoutCore = 10;
const _DEV_DEVTYPE kWithoutCoreDevType = DEVTYPE_BLUETOOTH_EWALLET_BIO;

_COSAPI_ENUM_ELEMENT elementOf(_COSAPI_COSTYPE cosType)
{
    _COSAPI_ENUM_ELEMENT e;
    std::memset(&e, 0, sizeof(e));
    e.cosType = cosType;
    std::strcpy(e.path, "sim0");
    return e;
}

using ConnectTest = WorldTest;

struct FailureCase {
    const char *name;
    _COSAPI_COSTYPE cosType;
    unsigned families;      // of the test core for kWithCore
    int32_t connectResult;  // of the device
    int failAt;             // factory getter that fails
    int throwAt;            // factory getter that throws
    uint32_t initResult;
    bool initThrows;
    uint32_t expected;
    int opens;
};

TEST_F(ConnectTest, EveryFailureClosesWhatItOpened)
{
    const uint32_t kInitCode = 0x8000002Eu;
    const std::vector<FailureCase> cases = {
        {"type without transport type", 2, FAM_ALL, 0, -1, -1, 0, false, COSAPI_RET_DEV_TYPE_UNSUPPORT, 0},
        {"channel cannot be opened", kWithCore, FAM_ALL, DEVIO_RET_CONNECT_FAIL, -1, -1, 0, false,
         COSAPI_RET_CONNECT_FAIL, 1},
        {"no core", kWithoutCore, FAM_ALL, 0, -1, -1, 0, false, COSAPI_RET_COSTYPE_UNSUPPORT, 1},
        // The device is opened before the family is chosen: a type without a
        // core whose device cannot be opened answers the open's error.
        {"no core, channel cannot be opened", kWithoutCore, FAM_ALL, DEVIO_RET_CONNECT_FAIL, -1, -1, 0, false,
         COSAPI_RET_CONNECT_FAIL, 1},
        {"no device API", kWithCore, FAM_FP, 0, -1, -1, 0, false, COSAPI_RET_NOT_SUPPORTED, 1},
        {"initdevice fails", kWithCore, FAM_ALL, 0, -1, -1, kInitCode, false, kInitCode, 1},
        {"initdevice throws", kWithCore, FAM_ALL, 0, -1, -1, 0, true, COSAPI_RET_HOST_MEMORY, 1},
        {"a getter fails", kWithCore, FAM_ALL, 0, G_TEST, -1, 0, false, 0x80000033u, 1},
        {"allocation fails in the factory", kWithCore, FAM_ALL, 0, -1, G_FP, 0, false, COSAPI_RET_HOST_MEMORY, 1},
    };
    COSCoreRegistration reg(&COSFactory::makeCore<TestCore>, {kWithCore});
    COSCoreRegistration none(nullptr, {kWithoutCore});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        resetWorld();
        CoreConfig &cfg = world().cores[kWithCore];
        cfg.families = c.families;
        cfg.failAt = c.failAt;
        cfg.failCode = 0x80000033u;
        cfg.throwAt = c.throwAt;
        world().initResult = c.initResult;
        world().initThrows = c.initThrows;

        CountingDevice dev;
        dev.setConnectResult(c.connectResult);
        sim::FuncListRegistration withCore(dev, kWithCoreDevType);
        sim::FuncListRegistration withoutCore(dev, kWithoutCoreDevType);
        ASSERT_TRUE(withCore.ok());
        ASSERT_TRUE(withoutCore.ok());

        _COSAPI_ENUM_ELEMENT element = elementOf(c.cosType);
        void *handle = reinterpret_cast<void *>(0x5A5A);
        EXPECT_EQ(COSAPI_Connect(&element, nullptr, &handle), c.expected);
        EXPECT_EQ(handle, reinterpret_cast<void *>(0x5A5A)) << "handle variable untouched";
        EXPECT_EQ(dev.opens, c.opens);
        EXPECT_EQ(dev.closes, c.connectResult == DEVIO_RET_OK ? c.opens : 0);
        EXPECT_EQ(dev.openHandles(), 0);
        for (const auto &e : world().events)
            EXPECT_NE(e, "uninitdevice") << "uninitdevice is not part of a failed connection";
        EXPECT_EQ(world().live, 0);
    }
}

/* Device types 0x28 and 0x29 have no transport of their own: without a
   test device behind them the transport layer refuses them. */
TEST_F(ConnectTest, TypesWithoutTransportRowFailInTheTransportLayer)
{
    for (_COSAPI_COSTYPE cosType : {43u, 44u}) {
        SCOPED_TRACE(cosType);
        _COSAPI_ENUM_ELEMENT element = elementOf(cosType);
        void *handle = reinterpret_cast<void *>(0x5A5A);
        EXPECT_EQ(COSAPI_Connect(&element, nullptr, &handle), COSAPI_RET_DEVTYPE_INVALID);
        EXPECT_EQ(handle, reinterpret_cast<void *>(0x5A5A));
        EXPECT_EQ(world().live, 0);
    }
}

TEST_F(ConnectTest, ConnectThenDisconnectOpensAndClosesOnce)
{
    COSCoreRegistration reg(&COSFactory::makeCore<TestCore>, {kWithCore});
    world().cores[kWithCore].families = FAM_DEV | FAM_FP;
    CountingDevice dev;
    sim::FuncListRegistration r(dev, kWithCoreDevType);
    ASSERT_TRUE(r.ok());

    _deviceContext ctx;
    std::memset(&ctx, 0, sizeof(ctx));
    ctx.baudRate = 57600;
    _COSAPI_ENUM_ELEMENT element = elementOf(kWithCore);
    void *handle = nullptr;
    ASSERT_EQ(COSAPI_Connect(&element, &ctx, &handle), COSAPI_RET_OK);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(dev.lastConnectPath(), "sim0");
    EXPECT_EQ(dev.lastConnectContext().baudRate, 57600u) << "the caller's context reaches the transport";
    auto *context = COSAPI_Inner_Context(handle);
    EXPECT_EQ(context->cosType, kWithCore);
    ASSERT_NE(context->instance, nullptr);
    EXPECT_NE(context->instance->fpAPI, nullptr);
    EXPECT_EQ(world().events, std::vector<std::string>{"initdevice"});

    EXPECT_EQ(COSAPI_DisConnect(handle, nullptr), COSAPI_RET_OK);
    EXPECT_EQ(dev.opens, 1);
    EXPECT_EQ(dev.closes, 1);
    EXPECT_EQ(dev.openHandles(), 0);
    EXPECT_EQ(world().events.at(1), "uninitdevice");

    EXPECT_EQ(COSAPI_DisConnect(nullptr, nullptr), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(COSAPI_Connect(nullptr, nullptr, &handle), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(COSAPI_Connect(&element, nullptr, nullptr), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(dev.opens, 1);
}

TEST_F(ConnectTest, FailedCloseIsReportedAndTheHandleIsGoneAllTheSame)
{
    COSCoreRegistration reg(&COSFactory::makeCore<TestCore>, {kWithCore});
    world().cores[kWithCore].families = FAM_ALL;
    CountingDevice dev;
    sim::FuncListRegistration r(dev, kWithCoreDevType);
    ASSERT_TRUE(r.ok());
    _COSAPI_ENUM_ELEMENT element = elementOf(kWithCore);
    void *handle = nullptr;
    ASSERT_EQ(COSAPI_Connect(&element, nullptr, &handle), COSAPI_RET_OK);
    void *devHandle = COSAPI_Inner_Context(handle)->devHandle;

    dev.closeResult = DEVIO_RET_COMMUNICATE_FAIL;
    EXPECT_EQ(COSAPI_DisConnect(handle, nullptr), COSAPI_RET_COMMUNICATE_FAIL);
    EXPECT_EQ(world().live, 0) << "the connection's objects are freed whatever the result";

    /* The transport keeps a handle whose close failed; release it here. */
    dev.closeResult = DEVIO_RET_OK;
    EXPECT_EQ(DeviceIo_DisConnect_Ex(devHandle, nullptr), DEVIO_RET_OK);
    EXPECT_EQ(dev.openHandles(), 0);
}

}  // namespace
