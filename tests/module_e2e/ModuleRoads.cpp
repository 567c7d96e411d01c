/*
 * Puts one simulated fingerprint module model behind one of four transports for end-to-end tests:
 * a pseudo-terminal for serial, or a simulated USB bus for HID, WBF and mass storage. The test
 * then reads the resulting enumeration element and connects through the public API. Fault switches
 * (unplugging, split answers, unasked bytes, refused writes, a hook on answer fetch) act only on
 * the transport that was built, and each returns false on any other road. NoUsbPauses swaps in a
 * hook that returns at once for the lifetime of the object. The free helpers start enrollment or
 * verification, poll until a code that is not a progress code, and record every code seen.
 */
#include "ModuleRoads.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <utility>

#include "UsbCommon.h"
#include "module/ModulePtyAdapter.h"
#include "module/ModuleUsbAdapters.h"
#include "proto/ProtoCodecs.h"
#include "serial/PtyDevice.h"
#include "usb/ListedElement.h"
#include "usb/UsbSim.h"
#include "ReturnCodeAssert.h"

namespace moduleroad {

namespace {

constexpr uint16_t kWbfMocProductId = 0x0F09;  // vendor-bulk match-on-chip module

// Bus positions, one per road, so that a failure names the device plainly.
constexpr int kBus = 1;
constexpr int kHidAddress = 5;
constexpr int kWbfAddress = 6;
constexpr int kMassAddress = 7;

// Returns success at once, so USB waits cost no time in tests.
int32_t noPause(uint32_t)
{
    return DEVIO_RET_OK;
}

// Codes a poll answers while the module is still waiting for the finger.
bool isEnrollProgress(uint32_t rc)
{
    return rc == COSAPI_RET_DEV_WAITING || rc == COSAPI_RET_DEV_FP_GOOG_FINGER || rc == COSAPI_RET_DEV_FP_REDUNDANT ||
           rc == COSAPI_RET_DEV_FP_BAD_IMAGE || rc == COSAPI_RET_DEV_FP_NO_FINGER ||
           rc == COSAPI_RET_DEV_FP_NOT_FULL_FINGER || rc == COSAPI_RET_DEV_FP_WAIT_FINGEROFF;
}

// Narrower than the enrollment set: good-finger, redundant and bad-image codes end a verification
// poll.
bool isVerifyProgress(uint32_t rc)
{
    return rc == COSAPI_RET_DEV_WAITING || rc == COSAPI_RET_DEV_FP_NO_FINGER ||
           rc == COSAPI_RET_DEV_FP_NOT_FULL_FINGER || rc == COSAPI_RET_DEV_FP_WAIT_FINGEROFF;
}

}  // namespace

// The serial module, with a switch that makes the line hang up instead of
// answering the next bytes the host writes.
class SimulatedModule::UnpluggablePtyModule : public cosapi_sim::ByteStreamModel {
public:
    // Wraps the plain pseudo-terminal module and forwards split answers to it.
    explicit UnpluggablePtyModule(modsim::ModuleModel &model) : module_(model) {}
    void pullOutOnNextInput() { pullOut_ = true; }
    void splitAnswers(std::vector<size_t> offsets, int pauseMs) { module_.splitAnswers(std::move(offsets), pauseMs); }
    // Once pullOut_ is set, every later input makes the line vanish; the flag is never reset.
    void onInput(const cosapi_sim::Bytes &input, cosapi_sim::SerialScript &reply) override
    {
        if (pullOut_) {
            reply.vanish();
            return;
        }
        module_.onInput(input, reply);
    }

private:
    modsim::PtyModule module_;
    std::atomic<bool> pullOut_{false};
};

const RoadCase kHidRoad{"Hid", modsim::ModuleLink::UsbHid, COSTYPE_HID_FP_MODULE, COSTYPE_HID_FP_MODULE, false};
const RoadCase kSerialRoad{"Serial", modsim::ModuleLink::Serial, COSTYPE_SERIAL_MOC_FP_MODULE,
                           COSTYPE_SERIAL_MOC_FP_MODULE, true};
// The WBF element is looked up as one type and connected as another; the other roads use the same
// type for both.
const RoadCase kWbfRoad{"Wbf", modsim::ModuleLink::Wbf, COSTYPE_USBWBF_MOCH_QRV, COSTYPE_USBWBF_MOCH_QRV_MOC, false};
const RoadCase kMassStorageRoad{"MassStorage", modsim::ModuleLink::MassStorage, COSTYPE_MASS_BHOLM_R562,
                                COSTYPE_MASS_BHOLM_R562, true};

std::ostream &operator<<(std::ostream &os, const RoadCase &c)
{
    return os << c.name;
}

// Each road builds the transport it needs and returns; the transport members of the other roads
// stay empty, which is what the fault switches test for.
SimulatedModule::SimulatedModule(const RoadCase &road) : road_(road)
{
    modsim::ModuleConfig cfg;
    cfg.link = road.link;
    model_ = std::make_unique<modsim::ModuleModel>(cfg);

    switch (road.link) {
    case modsim::ModuleLink::Serial: {
        ptyModule_ = std::make_shared<UnpluggablePtyModule>(*model_);
        pty_ = std::make_unique<cosapi_sim::PtyDevice>(ptyModule_);
        path_ = pty_->path();
        // 57600 baud, which is code 3 in the module's baud table.
        line_.baudRate = 57600;
        line_.dataBits = 3;  // eight data bits
        line_.timeoutValid = 1;
        line_.timeoutMs = 3000;  // an upper bound only: the module answers at once
        return;
    }
    case modsim::ModuleLink::UsbHid:
        putOnBus(kHidAddress, modsim::usbHidModuleSpec(), modsim::makeUsbHidModule(*model_).adapter);
        return;
    case modsim::ModuleLink::Wbf:
        putOnBus(kWbfAddress, modsim::usbWbfModuleSpec(kWbfMocProductId), modsim::makeUsbWbfModule(*model_).adapter);
        return;
    // The mass-storage target is kept so that refuseNextWrite and onNextAnswerFetched can reach it
    // later.
    case modsim::ModuleLink::MassStorage: {
        modsim::UsbMassStorageModule mass = modsim::makeUsbMassStorageModule(*model_);
        massTarget_ = mass.target;
        putOnBus(kMassAddress, modsim::usbMassStorageModuleSpec(), mass.adapter);
        return;
    }
    }
}

// Each module gets its own testbed. usbDevice_ points into bed_ and is valid only while bed_
// lives. The path is bus, address, 0.
void SimulatedModule::putOnBus(int address, const usbsim::DeviceSpec &spec,
                               std::shared_ptr<usbsim::UsbDeviceModel> device)
{
    bed_ = std::make_unique<usbsim::UsbSimTestbed>();
    usbDevice_ = &bed_->AddDevice(kBus, address, spec, std::move(device));
    path_ = usbsim::UsbPath(kBus, address, 0);
}

SimulatedModule::~SimulatedModule()
{
    // The transport side first: it calls into the model.
    pty_.reset();
    bed_.reset();
}

::testing::AssertionResult SimulatedModule::element(_COSAPI_ENUM_ELEMENT &out) const
{
    // Zeroing first, plus strncpy of at most size minus 1, keeps the path null-terminated even if
    // it is cut short.
    std::memset(&out, 0, sizeof out);
    if (road_.link == modsim::ModuleLink::Serial) {
        if (!pty_ || !pty_->ok())
            return ::testing::AssertionFailure() << "no pseudo-terminal";
        out.cosType = road_.connectAs;
        std::strncpy(out.path, path_.c_str(), sizeof out.path - 1);
        return ::testing::AssertionSuccess();
    }

    // findListedElement returns an empty string on success and a reason otherwise.
    const std::string why = sim::findListedElement(path_, road_.listedAs, out);
    if (!why.empty())
        return ::testing::AssertionFailure() << why;
    // The listed type only finds the element; connectAs replaces it for the connection.
    out.cosType = road_.connectAs;
    return ::testing::AssertionSuccess();
}

// Plays bytes from the module side with no host request, then waits up to 5000 ms until the host
// has that many bytes pending. Returns false on roads without a pseudo-terminal.
bool SimulatedModule::sendUnasked(const modsim::Bytes &bytes)
{
    if (!pty_ || !pty_->ok())
        return false;
    cosapi_sim::SerialScript script;
    script.send(bytes);
    pty_->play(script);
    return pty_->waitHostPending(bytes.size(), 5000);
}

bool SimulatedModule::waitAnswersOnLine(int timeoutMs)
{
    // True only once the terminal is idle and at least one answer byte waits on the host side.
    return pty_ && pty_->waitIdle(timeoutMs) && pty_->waitHostPending(1, timeoutMs);
}

bool SimulatedModule::splitAnswers(std::vector<size_t> offsets, int pauseMs)
{
    if (!ptyModule_)
        return false;
    ptyModule_->splitAnswers(std::move(offsets), pauseMs);
    return true;
}

bool SimulatedModule::refuseNextWrite()
{
    if (!massTarget_)
        return false;
    massTarget_->refuseNextWrite();
    return true;
}

bool SimulatedModule::onNextAnswerFetched(std::function<void()> hook)
{
    if (!massTarget_)
        return false;
    massTarget_->pipe().onNextAnswerFetched(std::move(hook));
    return true;
}

// A USB device drops at once. The serial line hangs up only at the host's next write.
void SimulatedModule::unplug()
{
    if (usbDevice_)
        usbDevice_->Unplug();
    if (ptyModule_)
        ptyModule_->pullOutOnNextInput();
}

// ---------------------------------------------------------------------------

NoUsbPauses::NoUsbPauses()
{
    UsbCommon_SetPauseHook(noPause);
}
NoUsbPauses::~NoUsbPauses()
{
    // Restores the library's default pause behaviour.
    UsbCommon_SetPauseHook(nullptr);
}

// ---------------------------------------------------------------------------

std::vector<uint32_t> pollEnrollment(void *connection, _deviceContext *ctx, _COSAPI_FPRecord *newFP, int maxPolls)
{
    std::vector<uint32_t> codes;
    // The first code that is not a progress code is kept as the last entry. If every poll shows
    // progress, the vector holds maxPolls progress codes.
    for (int i = 0; i < maxPolls; ++i) {
        const uint32_t rc = COSAPI_GetEnrollFPState(connection, ctx, newFP);
        codes.push_back(rc);
        if (!isEnrollProgress(rc))
            break;
    }
    return codes;
}

std::vector<uint32_t> pollVerification(void *connection, _deviceContext *ctx, _COSAPI_VerifyFPResult *result,
                                       uint64_t *count, int maxPolls)
{
    std::vector<uint32_t> codes;
    for (int i = 0; i < maxPolls; ++i) {
        const uint32_t rc = COSAPI_GetVerifyFPState(connection, ctx, result, count);
        codes.push_back(rc);
        if (!isVerifyProgress(rc))
            break;
    }
    return codes;
}

uint32_t startEnrollment(void *connection, _deviceContext *ctx, uint64_t slot, uint64_t presses)
{
    _COSAPI_EnrollFPMessage msg;
    COSAPI_InitEnrollFPMessage(&msg);
    COSAPI_InitFPRecord_Index(&msg.record, slot);
    msg.enrollCount = presses;
    const uint32_t rc = COSAPI_EnrollFP(connection, ctx, &msg);
    // The message is freed whether or not the call succeeded.
    COSAPI_FreeEnrollFPMessage(&msg);
    return rc;
}

// Verifies against count records starting at slot first.
uint32_t startVerificationByRange(void *connection, _deviceContext *ctx, uint64_t first, uint64_t count)
{
    _COSAPI_VerifyFPMessage msg;
    COSAPI_InitVerifyFPMessage(&msg);
    msg.type = VERIFY_BY_RANGE;
    COSAPI_InitFPRecord_Index(&msg.startRecord, first);
    msg.searchCount = count;
    return COSAPI_VerifyFP(connection, ctx, &msg);
}

void *connectTo(SimulatedModule &module)
{
    _COSAPI_ENUM_ELEMENT element;
    EXPECT_TRUE(module.element(element));
    // EXPECT rather than ASSERT: on failure the test continues, and h may come back null.
    void *h = nullptr;
    EXPECT_RC(COSAPI_RET_OK, COSAPI_Connect(&element, module.context(), &h));
    return h;
}

uint64_t enrolledSlot(void *connection, _deviceContext *ctx, std::vector<uint32_t> *codes)
{
    _COSAPI_FPRecord newFP;
    COSAPI_InitFPRecord(&newFP);
    *codes = pollEnrollment(connection, ctx, &newFP);
    // ~0ull marks a result that is not an index record.
    const uint64_t slot = newFP.type == FP_RECORD_INDEX ? newFP.value : ~0ull;
    COSAPI_FreeFPRecord(&newFP);
    return slot;
}

std::vector<uint64_t> listSlots(void *connection, _deviceContext *ctx)
{
    uint64_t count = 0;
    uint32_t rc = COSAPI_GetFPList(connection, ctx, nullptr, &count);
    EXPECT_RC(COSAPI_RET_OK, rc) << "count query of the fingerprint list";
    if (rc != COSAPI_RET_OK)
        return {};
    // One spare record, so a list longer than the counted total would show up as a count mismatch.
    std::vector<_COSAPI_FPRecord> records(count + 1);  // one spare: the count must come back exact
    uint64_t capacity = records.size();
    rc = COSAPI_GetFPList(connection, ctx, records.data(), &capacity);
    EXPECT_RC(COSAPI_RET_OK, rc) << "fingerprint list";
    EXPECT_EQ(capacity, count) << "the list and the count query disagree";
    std::vector<uint64_t> slots;
    // The loop is bounded by both the reported count and the buffer size, and is skipped if the
    // fetch failed.
    for (uint64_t i = 0; rc == COSAPI_RET_OK && i < capacity && i < records.size(); ++i) {
        EXPECT_EQ(records[i].type, FP_RECORD_INDEX);
        slots.push_back(records[i].value);
    }
    return slots;
}

}  // namespace moduleroad
