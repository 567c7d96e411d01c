/*
 * Test-only parts of the connection factory.
 */
#include "FlatTestParts.h"

#include "flat/COSInstance.h"

namespace flattest {

// A function-local static: every caller in the process shares one World, built on the first call.
World &world()
{
    static World instance;
    return instance;
}

void resetWorld()
{
    // Assigning a fresh World clears calls, events and cores, sets live to 0 and nextCode back to
    // 0x7A000001; an object still alive at this point later takes live below zero when it is
    // destroyed.
    world() = World();
}

TestSender::TestSender()
{
    ++world().live;
}

// The "free:sender" event lets a test place each sender's release in order among the other
// objects' releases.
TestSender::~TestSender()
{
    --world().live;
    world().events.push_back("free:sender");
}

RecBase::RecBase(const char *member, BaseAPIEx *sender) : member_(member), sender_(sender)
{
    ++world().live;
}

// Logs "free:" plus the member name, e.g. "free:devAPI" or "free:plain"; the sender given to the
// constructor is not deleted here.
RecBase::~RecBase()
{
    --world().live;
    world().events.push_back("free:" + member_);
}

uint32_t RecBase::supportedDevInfo(uint32_t *mask)
{
    if (mask == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    *mask = world().supportedMask;
    return COSAPI_RET_OK;
}

// The event is logged before the throw check, so "initdevice" shows up in events even when
// initThrows makes the call throw.
uint32_t RecBase::initDevice(void *, _deviceContext *)
{
    world().events.push_back("initdevice");
    if (world().initThrows)
        throw std::bad_alloc();
    return world().initResult;
}

uint32_t RecBase::uninitDevice(void *, _deviceContext *)
{
    world().events.push_back("uninitdevice");
    return COSAPI_RET_OK;
}

TestCore::TestCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType)
{
    ++world().live;
}

TestCore::~TestCore()
{
    --world().live;
    world().events.push_back("free:core");
}

// A COS type with no entry in cores gets a default CoreConfig: no families and no fault.
const CoreConfig &TestCore::config() const
{
    static const CoreConfig none;
    auto it = world().cores.find(cosType);
    return it == world().cores.end() ? none : it->second;
}

uint32_t TestCore::getUserBaseAPI(BaseAPIEx **out)
{
    const CoreConfig &cfg = config();
    // A null out is rejected before any configured throw or failure; with leaveObject the failing
    // call still leaves a new TestSender in *out.
    if (out == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    if (cfg.throwAt == G_BASE)
        throw std::bad_alloc();
    if (cfg.failAt == G_BASE) {
        if (cfg.leaveObject)
            *out = new TestSender();
        return cfg.failCode;
    }
    *out = new TestSender();
    return COSAPI_RET_OK;
}

uint32_t TestCore::getEWalletAPI(EWalletAPI **out)
{
    const CoreConfig &cfg = config();
    if (cfg.throwAt == G_EWALLET)
        throw std::bad_alloc();
    if (cfg.failAt == G_EWALLET)
        return cfg.failCode;
    return CommonCore::getEWalletAPI(out);
}

void *openWithoutTransport(void *devHandle, _COSAPI_COSTYPE cosType)
{
    _COSAPIContext *context = nullptr;
    if (COSAPI_Inner_InitContext(&context, devHandle, cosType) != COSAPI_RET_OK)
        return nullptr;
    return adoptContext(context);
}

void *adoptContext(_COSAPIContext *context)
{
    void *handle = nullptr;
    // On failure the context is freed here, so the caller must not free it again.
    if (COSAPI_Inner_OpenHandle(context, &handle) != COSAPI_RET_OK) {
        COSAPI_Inner_FreeContext(context);
        return nullptr;
    }
    return handle;
}

}  // namespace flattest
