/*
 * SCSI devices on a umockdev testbed.
 *
 * ScsiTestbed mocks what the SCSI generic transport reads of a host: the
 * device directories under /sys/bus/scsi/devices (type, vendor, model, the
 * "block" and "scsi_generic" class entries with their "dev" numbers) and
 * the matching block and character nodes under /dev. Every node that a
 * device gets is served by an ioctl handler that answers SG_IO from the
 * device's disk model (ScsiDeviceSpec::disk). The test binary must run
 * under umockdev-wrapper (cosapi_add_test(... UMOCKDEV)).
 *
 * Disk model interface (ScsiDiskModel), the device side of one command:
 *   ScsiResult onCommand(const ScsiCommand &command)
 * is called on umockdev's handler thread (never concurrently for one
 * testbed) with
 *   cdb          the command block (cmd_len bytes of cmdp),
 *   direction    SG_DXFER_NONE, SG_DXFER_TO_DEV or SG_DXFER_FROM_DEV,
 *   dataOut      the data-out phase (empty unless SG_DXFER_TO_DEV),
 *   dataInLength the capacity of the data-in buffer (dxfer_len; 0 unless
 *                SG_DXFER_FROM_DEV),
 *   timeoutMs    the request's time-out;
 * and answers with a ScsiResult:
 *   dataIn       bytes of the data-in phase: fewer than dataInLength is a
 *                short data phase (resid = the bytes missing); more are cut,
 *   status       the SCSI status byte (0 GOOD, 2 CHECK CONDITION, 8 BUSY),
 *   sense        sense bytes, copied into the request's sense buffer,
 *   hostStatus, driverStatus  the transport's own verdicts,
 *   resid        when set, reported as is instead of the computed residual
 *                (to simulate drivers that report nonsense),
 *   ioctlErrno   when non-zero, SG_IO itself fails with this errno.
 * The handler fills status, host_status, driver_status, sb_len_wr, resid
 * and info (SG_INFO_CHECK whenever a status is not GOOD) as the kernel does.
 * ScsiResult::good(), ::checkCondition() make the common answers.
 *
 * Models are independent of this testbed: a disk family's model can serve
 * the transport function list or another adapter as well.
 */
#ifndef COSAPI_SIM_SCSI_SCSITESTBED_H
#define COSAPI_SIM_SCSI_SCSITESTBED_H

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;

namespace cosapi_sim {

struct ScsiCommand {
    std::vector<uint8_t> cdb;
    int direction = 0; /* SG_DXFER_* */
    std::vector<uint8_t> dataOut;
    uint32_t dataInLength = 0;
    uint32_t timeoutMs = 0;
};

struct ScsiResult {
    std::vector<uint8_t> dataIn;
    uint8_t status = 0;
    std::vector<uint8_t> sense;
    uint16_t hostStatus = 0;
    uint16_t driverStatus = 0;
    std::optional<int> resid;
    int ioctlErrno = 0;

    static ScsiResult good(std::vector<uint8_t> dataIn = {});
    /* CHECK CONDITION with fixed-format sense data of the given key. */
    static ScsiResult checkCondition(uint8_t senseKey, uint8_t asc = 0, uint8_t ascq = 0);
};

class ScsiDiskModel {
public:
    virtual ~ScsiDiskModel() = default;
    virtual ScsiResult onCommand(const ScsiCommand &command) = 0;
};

/* A model made of a function, for tests that answer inline. */
class LambdaDiskModel : public ScsiDiskModel {
public:
    explicit LambdaDiskModel(std::function<ScsiResult(const ScsiCommand &)> answer) : answer_(std::move(answer)) {}
    ScsiResult onCommand(const ScsiCommand &command) override { return answer_(command); }

private:
    std::function<ScsiResult(const ScsiCommand &)> answer_;
};

/* A disk that does not complete the commands it is told to hold: a held
 * command waits until release() or until its own time-out (timeoutMs) has
 * passed, as SG_IO waits for a device; a command whose time-out passed ends
 * as the kernel ends one (host status DID_TIME_OUT) and never reaches the
 * disk behind, a released one goes to it. Commands that are not held go
 * straight to the disk. */
class HoldingDiskModel : public ScsiDiskModel {
public:
    static constexpr uint16_t kHostTimedOut = 0x03; /* DID_TIME_OUT */

    explicit HoldingDiskModel(std::shared_ptr<ScsiDiskModel> disk) : disk_(std::move(disk)) {}
    /* The next command is held. */
    void holdNext();
    /* The held command goes to the disk. */
    void release();
    /* Waits until a command is held (at most limitMs of real time): false
     * when none reached the disk by then. */
    bool waitHeld(int64_t limitMs);
    ScsiResult onCommand(const ScsiCommand &command) override;

private:
    std::shared_ptr<ScsiDiskModel> disk_;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    std::condition_variable held_;
    bool holdNext_ = false;
    bool release_ = false;
    bool holding_ = false; /* a command is held now */
};

/* One SCSI device of the mocked host. */
struct ScsiDeviceSpec {
    std::string address = "2:0:0:0"; /* host:channel:target:LUN, the sysfs name */
    int type = 0;                    /* SCSI device type attribute */
    std::string typeText;            /* when set, written as the type attribute instead */
    std::string vendor = "TQRN    "; /* as the attribute reads, padding included */
    std::string product = "Disk";    /* model attribute */
    /* Class entries; an empty name leaves the entry out. */
    std::string genericName = "sg0"; /* scsi_generic/<name>, character node 21:<minor> */
    unsigned genericMinor = 0;
    std::string blockName; /* block/<name>, block node <major>:<minor> */
    unsigned blockMajor = 8;
    unsigned blockMinor = 0;
    std::shared_ptr<ScsiDiskModel> disk; /* answers SG_IO on every node of the device */
};

class ScsiTestbed {
public:
    ScsiTestbed();
    ~ScsiTestbed();
    ScsiTestbed(const ScsiTestbed &) = delete;
    ScsiTestbed &operator=(const ScsiTestbed &) = delete;

    /* Adds the device, its class entries and nodes; false with a message in
     * error() when umockdev refuses. */
    bool add(const ScsiDeviceSpec &device);
    const std::string &error() const { return error_; }

    /* Every command that reached a model, in order. */
    std::vector<ScsiCommand> commands() const;

    UMockdevTestbed *testbed() const { return testbed_; }

    /* One mocked node and the model behind it (used by the ioctl handler). */
    struct Node;
    /* Logs a command and lets the model answer it. */
    ScsiResult serve(const std::shared_ptr<ScsiDiskModel> &model, const ScsiCommand &command);

private:
    bool attach(const std::string &devPath, const std::shared_ptr<ScsiDiskModel> &model);

    UMockdevTestbed *testbed_ = nullptr;
    std::vector<std::unique_ptr<Node>> nodes_;
    std::string error_;
    mutable std::mutex mutex_;
    std::vector<ScsiCommand> log_;
};

}  // namespace cosapi_sim

#endif
