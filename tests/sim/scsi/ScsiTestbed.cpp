/*
 * Mocks SCSI devices on a umockdev testbed: add() writes the sysfs records of a device and its
 * generic and block class entries, then attach() hooks an ioctl handler to each /dev node it
 * named. HandleIoctl reads the SG_IO header and its command, data and sense buffers out of the
 * client's memory and builds a ScsiCommand. serve() logs the command under the testbed's mutex and
 * lets the node's model answer. The handler then writes data-in, sense, residual and status fields
 * back into the header. HoldingDiskModel wraps another model and can park one command until
 * release() or its time-out.
 */
#include "scsi/ScsiTestbed.h"

#include <umockdev.h>

#include <scsi/sg.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>

namespace cosapi_sim {

ScsiResult ScsiResult::good(std::vector<uint8_t> dataIn)
{
    ScsiResult result;
    result.dataIn = std::move(dataIn);
    return result;
}

// Fixed-format sense is 18 bytes: byte 7 holds the 10 bytes after byte 7, and checkCondition(0x05,
// 0x24) puts 05 in byte 2 and 24 in byte 12.
ScsiResult ScsiResult::checkCondition(uint8_t senseKey, uint8_t asc, uint8_t ascq)
{
    ScsiResult result;
    result.status = 0x02;
    result.sense.assign(18, 0);
    result.sense[0] = 0x70; /* current error, fixed format */
    result.sense[2] = senseKey & 0x0F;
    result.sense[7] = 10; /* additional length */
    result.sense[12] = asc;
    result.sense[13] = ascq;
    return result;
}

// Clearing release_ keeps an earlier release() from letting the new held command straight through.
void HoldingDiskModel::holdNext()
{
    std::lock_guard<std::mutex> lock(mutex_);
    holdNext_ = true;
    release_ = false;
}

// The flag is set under the lock before notifying, so the predicate in onCommand cannot miss it.
void HoldingDiskModel::release()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        release_ = true;
    }
    released_.notify_all();
}

bool HoldingDiskModel::waitHeld(int64_t limitMs)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return held_.wait_for(lock, std::chrono::milliseconds(limitMs), [this] { return holding_; });
}

// Only one command consumes holdNext_. holding_ is set and held_ notified before waiting, so
// waitHeld() returns while the command is parked. The lock ends before disk_ is called, so the
// inner model runs without mutex_.
ScsiResult HoldingDiskModel::onCommand(const ScsiCommand &command)
{
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (holdNext_) {
            holdNext_ = false;
            holding_ = true;
            held_.notify_all();
            const auto released = [this] { return release_; };
            /* A request without a time-out waits for the device for ever. */
            bool inTime = true;
            if (command.timeoutMs == 0)
                released_.wait(lock, released);
            else
                inTime = released_.wait_for(lock, std::chrono::milliseconds(command.timeoutMs), released);
            holding_ = false;
            // A command with timeoutMs 100 and no release ends after about 100 ms with host status
            // 0x03 and never reaches disk_.
            if (!inTime) {
                ScsiResult result;
                result.hostStatus = kHostTimedOut;
                return result;
            }
        }
    }
    return disk_ ? disk_->onCommand(command) : ScsiResult::good();
}

// Each Node lives on the heap behind a unique_ptr, so the pointer given to the signal stays valid
// as nodes_ grows.
struct ScsiTestbed::Node {
    ScsiTestbed *owner;
    std::shared_ptr<ScsiDiskModel> model;
    UMockdevIoctlBase *handler = nullptr;
};

namespace {

gboolean HandleIoctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer userData);

}  // namespace

ScsiTestbed::ScsiTestbed() : testbed_(umockdev_testbed_new()) {}

ScsiTestbed::~ScsiTestbed()
{
    for (auto &node : nodes_)
        if (node->handler)
            g_object_unref(node->handler);
    if (testbed_)
        g_object_unref(testbed_);
}

// The model is called outside mutex_, so a held command does not block commands() in the test
// thread.
ScsiResult ScsiTestbed::serve(const std::shared_ptr<ScsiDiskModel> &model, const ScsiCommand &command)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        log_.push_back(command);
    }
    return model ? model->onCommand(command) : ScsiResult::good();
}

std::vector<ScsiCommand> ScsiTestbed::commands() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
}

// On failure the handler reference is dropped, the node is freed and error_ takes umockdev's
// message.
bool ScsiTestbed::attach(const std::string &devPath, const std::shared_ptr<ScsiDiskModel> &model)
{
    auto node = std::make_unique<Node>();
    node->owner = this;
    node->model = model;
    node->handler = umockdev_ioctl_base_new();
    g_signal_connect(node->handler, "handle-ioctl", G_CALLBACK(HandleIoctl), node.get());
    GError *error = nullptr;
    if (!umockdev_testbed_attach_ioctl(testbed_, devPath.c_str(), node->handler, &error)) {
        error_ = error ? error->message : "attach failed";
        g_clear_error(&error);
        g_object_unref(node->handler);
        return false;
    }
    nodes_.push_back(std::move(node));
    return true;
}

bool ScsiTestbed::add(const ScsiDeviceSpec &device)
{
    // Address 2:0:0:0 yields host2/target2:0:0/2:0:0:0, with find() cutting at the first colon and
    // rfind() at the last.
    const std::string base = "/devices/pci0000:00/0000:00:14.0/usb2/scsihost/host" +
                             device.address.substr(0, device.address.find(':')) + "/target" +
                             device.address.substr(0, device.address.rfind(':')) + "/" + device.address;
    // Each record uses umockdev's text form: P for path, N for node, E for properties, A for
    // attributes, and a blank line between records.
    std::string text = "P: " + base + "\nE: SUBSYSTEM=scsi\nE: DEVTYPE=scsi_device\n" +
                       "A: type=" + (device.typeText.empty() ? std::to_string(device.type) : device.typeText) +
                       "\nA: vendor=" + device.vendor + "\nA: model=" + device.product + "\n\n";
    if (!device.genericName.empty()) {
        text += "P: " + base + "/scsi_generic/" + device.genericName + "\nN: " + device.genericName +
                "\nE: SUBSYSTEM=scsi_generic\nE: DEVNAME=/dev/" + device.genericName +
                "\nE: MAJOR=21\nE: MINOR=" + std::to_string(device.genericMinor) +
                "\nA: dev=21:" + std::to_string(device.genericMinor) + "\n\n";
    }
    if (!device.blockName.empty()) {
        const std::string dev = std::to_string(device.blockMajor) + ":" + std::to_string(device.blockMinor);
        text += "P: " + base + "/block/" + device.blockName + "\nN: " + device.blockName +
                "\nE: SUBSYSTEM=block\nE: DEVTYPE=disk\nE: DEVNAME=/dev/" + device.blockName +
                "\nE: MAJOR=" + std::to_string(device.blockMajor) + "\nE: MINOR=" + std::to_string(device.blockMinor) +
                "\nA: dev=" + dev + "\n\n";
    }
    GError *error = nullptr;
    if (!umockdev_testbed_add_from_string(testbed_, text.c_str(), &error)) {
        error_ = error ? error->message : "add failed";
        g_clear_error(&error);
        return false;
    }
    // Both nodes share one model; a failed attach leaves the records already added.
    if (device.disk) {
        if (!device.genericName.empty() && !attach("/dev/" + device.genericName, device.disk))
            return false;
        if (!device.blockName.empty() && !attach("/dev/" + device.blockName, device.disk))
            return false;
    }
    return true;
}

namespace {

gboolean HandleIoctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer userData)
{
    auto *node = static_cast<ScsiTestbed::Node *>(userData);
    // Any request other than SG_IO fails with ENOTTY.
    if (umockdev_ioctl_client_get_request(client) != SG_IO) {
        umockdev_ioctl_client_complete(client, -1, ENOTTY);
        return TRUE;
    }
    GError *error = nullptr;
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
    UMockdevIoctlData *hdr = umockdev_ioctl_data_resolve(arg, 0, sizeof(sg_io_hdr_t), &error);
    if (!hdr) {
        g_clear_error(&error);
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return TRUE;
    }
    auto *io = reinterpret_cast<sg_io_hdr_t *>(hdr->data);
    // Requires interface_id 'S' and a non-empty command block, otherwise EINVAL.
    if (io->interface_id != 'S' || io->cmd_len == 0 || io->cmdp == nullptr) {
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return TRUE;
    }

    ScsiCommand command;
    UMockdevIoctlData *cdb = umockdev_ioctl_data_resolve(hdr, offsetof(sg_io_hdr_t, cmdp), io->cmd_len, &error);
    if (!cdb) {
        g_clear_error(&error);
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return TRUE;
    }
    command.cdb.assign(cdb->data, cdb->data + io->cmd_len);
    command.direction = io->dxfer_direction;
    command.timeoutMs = io->timeout;

    UMockdevIoctlData *data = nullptr;
    // Only to-device or from-device transfers with a length and a buffer are mapped; any other
    // direction leaves dataOut empty and dataInLength 0.
    if (io->dxfer_len > 0 && io->dxferp != nullptr &&
        (io->dxfer_direction == SG_DXFER_TO_DEV || io->dxfer_direction == SG_DXFER_FROM_DEV)) {
        data = umockdev_ioctl_data_resolve(hdr, offsetof(sg_io_hdr_t, dxferp), io->dxfer_len, &error);
        if (!data) {
            g_clear_error(&error);
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return TRUE;
        }
        if (io->dxfer_direction == SG_DXFER_TO_DEV)
            command.dataOut.assign(data->data, data->data + io->dxfer_len);
        else
            command.dataInLength = io->dxfer_len;
    }

    // A non-zero ioctlErrno fails the call and leaves every header field unwritten.
    ScsiResult result = node->owner->serve(node->model, command);
    if (result.ioctlErrno != 0) {
        umockdev_ioctl_client_complete(client, -1, result.ioctlErrno);
        return TRUE;
    }

    // With dataInLength 512 and 36 bytes of dataIn, 36 are copied and resid becomes 476; extra
    // bytes beyond the capacity are dropped.
    int resid = static_cast<int>(command.dataInLength);
    if (command.dataInLength > 0 && data) {
        size_t n = std::min<size_t>(result.dataIn.size(), command.dataInLength);
        if (n > 0)
            umockdev_ioctl_data_update(data, 0, result.dataIn.data(), n);
        resid = static_cast<int>(command.dataInLength - n);
    } else {
        resid = 0;
    }
    io->resid = result.resid ? *result.resid : resid;

    io->sb_len_wr = 0;
    // Sense is cut to mx_sb_len; if the buffer cannot be resolved, sb_len_wr stays 0.
    if (!result.sense.empty() && io->sbp != nullptr && io->mx_sb_len > 0) {
        size_t n = std::min<size_t>(result.sense.size(), io->mx_sb_len);
        UMockdevIoctlData *sense = umockdev_ioctl_data_resolve(hdr, offsetof(sg_io_hdr_t, sbp), io->mx_sb_len, &error);
        if (sense) {
            umockdev_ioctl_data_update(sense, 0, result.sense.data(), n);
            io->sb_len_wr = static_cast<unsigned char>(n);
        } else {
            g_clear_error(&error);
        }
    }
    io->status = result.status;
    // masked_status is the status shifted right once: CHECK CONDITION 0x02 gives 0x01, BUSY 0x08
    // gives 0x04.
    io->masked_status = static_cast<unsigned char>((result.status >> 1) & 0x7F);
    io->host_status = result.hostStatus;
    io->driver_status = result.driverStatus;
    io->info = (result.status != 0 || result.hostStatus != 0 || result.driverStatus != 0) ? SG_INFO_CHECK : SG_INFO_OK;
    io->duration = 1;
    umockdev_ioctl_client_complete(client, 0, 0);
    return TRUE;
}

}  // namespace

}  // namespace cosapi_sim
