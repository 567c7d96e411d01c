/*
 * Emulates the kernel's usbfs for devices in a umockdev testbed: each UsbSimDevice registers a
 * sysfs entry carrying its descriptors and attaches an ioctl handler to its device node. Every
 * ioctl reaches OnIoctl on umockdev's handler thread and is handled under the device's recursive
 * mutex, which test-side calls also take. A submitted URB is served at once by the model or queued
 * in pending_; served ones move to completed_, from where a reap hands each back only to the
 * client that submitted it. Pending requests are retried after each OUT completion, on each reap
 * and on Kick, and the URBs of vanished or killed clients are dropped at the start of the next
 * request. UsbSimTestbed owns the devices and, when destroyed, runs OpenSSL's per-thread clean-up
 * on the handler thread once they are gone.
 */
#include "usb/UsbSim.h"

#include <errno.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <umockdev.h>

#include <openssl/crypto.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace usbsim {

// Zero-padded lowercase hex; bus 1, address 5, interface 2 gives "0001:0005:02".
std::string UsbPath(int bus, int address, int interfaceNumber)
{
    char text[32];
    snprintf(text, sizeof text, "%04x:%04x:%02x", bus, address, interfaceNumber);
    return text;
}

// Owns one reference to each of its client, URB data and buffer, taken in Submit; moving the
// unique_ptr between pending_ and completed_ moves that ownership.
struct UsbSimDevice::Urb {
    UMockdevIoctlClient *client = nullptr; /* the open device node that submitted it */
    UMockdevIoctlData *urb = nullptr;      /* the client's struct usbdevfs_urb */
    UMockdevIoctlData *buffer = nullptr;   /* its transfer buffer, null for an empty transfer */
    // The URB's address in the submitting process's memory; Discard matches requests by it.
    gulong address = 0;
    uint8_t endpoint = 0;
    // buffer_length clamped at zero, so a negative length counts as an empty transfer.
    size_t length = 0;
    bool control = false;    /* a control request: setup packet and data in the buffer */
    bool unanswered = false; /* a control request the model left unanswered */
    uint64_t killCount = 0;  /* HostsKilled calls before its submission */
    // Releases the references taken in Submit; each field may still be null when Submit returned
    // early.
    ~Urb()
    {
        if (buffer)
            g_object_unref(buffer);
        if (urb)
            g_object_unref(urb);
        if (client)
            g_object_unref(client);
    }
};

namespace {

// Two lowercase hex digits per byte; {0x12, 0x01} gives "1201", the form used by the "H:
// descriptors=" line.
std::string Hex(const std::vector<uint8_t> &bytes)
{
    std::string out;
    char two[3];
    for (uint8_t b : bytes) {
        snprintf(two, sizeof two, "%02x", b);
        out += two;
    }
    return out;
}

}  // namespace

// Builds the device node path from zero-padded decimal numbers; bus 1, address 5 gives
// /dev/bus/usb/001/005.
UsbSimDevice::UsbSimDevice(UMockdevTestbed *testbed, int bus, int address, const DeviceSpec &spec,
                           std::shared_ptr<UsbDeviceModel> model, HandlerThread *handlerThread)
    : testbed_(testbed), handlerThread_(handlerThread), model_(std::move(model)), spec_(spec)
{
    char node[64], busText[8], devText[8];
    snprintf(busText, sizeof busText, "%03d", bus);
    snprintf(devText, sizeof devText, "%03d", address);
    snprintf(node, sizeof node, "/dev/bus/usb/%s/%s", busText, devText);
    devNode_ = node;
    // Record lines: P is the sysfs path, N the node, E the uevent properties, A the text
    // attributes and H the binary descriptors in hex.
    char description[8192];
    snprintf(description, sizeof description,
             "P: /devices/pci0000:00/0000:00:14.0/usb%d/%d-%d\n"
             "N: bus/usb/%s/%s\n"
             "E: BUSNUM=%s\nE: DEVNUM=%s\nE: DEVNAME=%s\n"
             "E: DEVTYPE=usb_device\nE: DRIVER=usb\nE: PRODUCT=%x/%x/%x\nE: SUBSYSTEM=usb\n"
             "A: busnum=%d\nA: devnum=%d\nA: idVendor=%04x\nA: idProduct=%04x\nA: speed=480\n"
             "A: bConfigurationValue=1\nA: bNumConfigurations=1\nA: bNumInterfaces= %d\n"
             "H: descriptors=%s\n",
             bus, bus, address, busText, devText, busText, devText, node, spec.vendorId, spec.productId, spec.bcdDevice,
             bus, address, spec.vendorId, spec.productId, CountInterfaces(spec), Hex(BuildDescriptors(spec)).c_str());
    GError *error = nullptr;
    // Throws so that a device whose entry failed to register is never constructed.
    if (!umockdev_testbed_add_from_string(testbed_, description, &error)) {
        std::string message = error ? error->message : "unknown";
        g_clear_error(&error);
        throw std::runtime_error("umockdev add: " + message);
    }
    char sys[128];
    // Must equal the P path above under /sys, since Unplug removes the device by this path.
    snprintf(sys, sizeof sys, "/sys/devices/pci0000:00/0000:00:14.0/usb%d/%d-%d", bus, bus, address);
    sysPath_ = sys;
    // The signals carry this object as their data; the destructor disconnects them by that data
    // before releasing the handler.
    handler_ = umockdev_ioctl_base_new();
    g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(OnIoctlThunk), this);
    g_signal_connect(handler_, "client-vanished", G_CALLBACK(OnVanishedThunk), this);
    g_signal_connect(handler_, "client-connected", G_CALLBACK(OnConnectedThunk), this);
    // Attached after the signals are connected, so the first ioctl on the node already reaches
    // OnIoctl.
    if (!umockdev_testbed_attach_ioctl(testbed_, devNode_.c_str(), handler_, &error)) {
        std::string message = error ? error->message : "unknown";
        g_clear_error(&error);
        throw std::runtime_error("umockdev attach: " + message);
    }
}

// Skips the detach when the device was removed by Unplug or the handler already left in
// UnplugAndFreeAddress; disconnecting before the unref keeps late callbacks from reaching a
// destroyed object.
UsbSimDevice::~UsbSimDevice()
{
    if (handler_) {
        if (!gone_ && !detached_)
            umockdev_testbed_detach_ioctl(testbed_, devNode_.c_str(), nullptr);
        g_signal_handlers_disconnect_by_data(handler_, this);
        g_object_unref(handler_);
    }
}

// Changes only bound_; unlike the DISCONNECT and CONNECT ioctls it leaves the detach and attach
// counters alone.
void UsbSimDevice::SetKernelDriverBound(uint8_t interfaceNumber, bool bound)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (bound)
        bound_.insert(interfaceNumber);
    else
        bound_.erase(interfaceNumber);
}

bool UsbSimDevice::KernelDriverBound(uint8_t interfaceNumber) const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return bound_.count(interfaceNumber) != 0;
}

bool UsbSimDevice::Claimed(uint8_t interfaceNumber) const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return claimed_.count(interfaceNumber) != 0;
}

int UsbSimDevice::DetachCount() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return detachCount_;
}

int UsbSimDevice::AttachCount() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return attachCount_;
}

// Runs once thanks to gone_. Each pending URB ends with -ESHUTDOWN and moves to completed_ so the
// host can still reap it; the handler stays attached, so later requests get ENODEV.
void UsbSimDevice::Unplug()
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (gone_)
        return;
    gone_ = true;
    while (!pending_.empty()) {
        std::unique_ptr<Urb> urb = std::move(pending_.front());
        pending_.pop_front();
        FinishLocked(*urb, -ESHUTDOWN, nullptr, 0);
        completed_.push_back(std::move(urb));
    }
    umockdev_testbed_remove_device(testbed_, sysPath_.c_str());
}

// Unplug takes and releases the lock itself before it is taken here; detached_ keeps the handler
// from being detached a second time, here or in the destructor.
void UsbSimDevice::UnplugAndFreeAddress()
{
    Unplug();
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (detached_)
        return;
    detached_ = true;
    umockdev_testbed_detach_ioctl(testbed_, devNode_.c_str(), nullptr);
}

// Detaching first turns the node into a plain file in the testbed root; fopen with "w" creates or
// empties it before its mode is set to 0.
void UsbSimDevice::DenyOpen()
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    umockdev_testbed_detach_ioctl(testbed_, devNode_.c_str(), nullptr);
    /* With no handler behind it the node is a plain file; make it unreadable to everyone. */
    gchar *root = umockdev_testbed_get_root_dir(testbed_);
    std::string file = std::string(root ? root : "") + devNode_;
    g_free(root);
    FILE *f = fopen(file.c_str(), "w");
    if (f)
        fclose(f);
    if (chmod(file.c_str(), 0) != 0)
        perror("chmod");
}

int UsbSimDevice::OpenCount() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return openCount_;
}

size_t UsbSimDevice::PendingCount() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return pending_.size();
}

// Polls once per millisecond without holding the lock across the sleep, so the handler thread can
// queue requests meanwhile; timeoutMs counts iterations, and a final check runs after the loop.
bool UsbSimDevice::WaitPending(size_t n, int timeoutMs) const
{
    for (int waited = 0; waited < timeoutMs; ++waited) {
        if (PendingCount() >= n)
            return true;
        g_usleep(1000);
    }
    return PendingCount() >= n;
}

// Any URB the model now answers moves to completed_, ready for the next reap.
void UsbSimDevice::Kick()
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    ServePendingLocked();
}

std::vector<TransferRecord> UsbSimDevice::Transfers() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return log_;
}

// Bit 7 clear marks an OUT endpoint, as EndpointSpec's address comment states.
std::vector<TransferRecord> UsbSimDevice::OutTransfers() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::vector<TransferRecord> out;
    for (const auto &t : log_)
        if (!(t.endpoint & 0x80))
            out.push_back(t);
    return out;
}

void UsbSimDevice::ClearTransfers()
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    log_.clear();
}

// Returns the number of the first interface listing the address, or -1 when none does; reads only
// spec_, which is set in the constructor, so it takes no lock.
int UsbSimDevice::InterfaceOfEndpoint(uint8_t endpoint) const
{
    for (const auto &itf : spec_.interfaces)
        for (const auto &ep : itf.endpoints)
            if (ep.address == endpoint)
                return itf.number;
    return -1;
}

// Records the handler thread's main context the first time a request arrives on a thread owning
// it; ReleaseHandlerThreadState later queues OpenSSL's clean-up on that context.
int UsbSimDevice::OnIoctlThunk(UMockdevIoctlBase *, UMockdevIoctlClient *client, void *self)
{
    UsbSimDevice *device = static_cast<UsbSimDevice *>(self);
    if (device->handlerThread_ != nullptr) {
        /* The context this thread iterates, so that work put on it runs here. */
        std::lock_guard<std::mutex> lock(device->handlerThread_->mutex);
        GMainContext *context = g_main_context_get_thread_default();
        if (context == nullptr)
            context = g_main_context_default();
        if (device->handlerThread_->context == nullptr && g_main_context_is_owner(context))
            device->handlerThread_->context = g_main_context_ref(context);
    }
    // Returns TRUE whenever OnIoctl does, and every path there completes the client itself.
    return device->OnIoctl(client) ? TRUE : FALSE;
}

void UsbSimDevice::OnVanishedThunk(UMockdevIoctlBase *, UMockdevIoctlClient *client, void *self)
{
    static_cast<UsbSimDevice *>(self)->OnClientVanished(client);
}

void UsbSimDevice::OnConnectedThunk(UMockdevIoctlBase *, UMockdevIoctlClient *, void *self)
{
    // umockdev connects a client for every open of the device node.
    auto *device = static_cast<UsbSimDevice *>(self);
    std::lock_guard<std::recursive_mutex> lock(device->mutex_);
    ++device->openCount_;
}

// The client goes into killed_ and DropKilledLocked removes its URBs at once, then empties the
// set.
void UsbSimDevice::OnClientVanished(UMockdevIoctlClient *client)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Reported from the handler's loop, never in the middle of a request.
    killed_.insert(client);
    DropKilledLocked();
}

void UsbSimDevice::HostsKilled()
{
    // No lock: the handler may be held up inside a request with the device
    // locked. The transfers submitted until now go before the next request,
    // the one being served (whose host a hook killed) included.
    ++hostsKilled_;
}

// Marked clients are only dropped here, at the start of a request or when
// umockdev reports one gone, never while the lists are walked (a hook may
// mark them in the middle of a walk).
void UsbSimDevice::DropKilledLocked()
{
    // Returns early with no marked clients and no HostsKilled calls; once kills is nonzero, every
    // request scans both lists.
    const uint64_t kills = hostsKilled_.load();
    if (killed_.empty() && kills == 0)
        return;
    for (auto *list : {&pending_, &completed_})
        list->erase(std::remove_if(list->begin(), list->end(),
                                   [this, kills](const std::unique_ptr<Urb> &u) {
                                       // Drops a URB whose client is marked, or one submitted
                                       // before the latest HostsKilled; with kills 2, a URB
                                       // carrying 1 goes while one carrying 2 stays.
                                       return killed_.count(u->client) > 0 || u->killCount < kills;
                                   }),
                    list->end());
    // No transfer holds a reference to them any more, so their addresses may
    // come back for new clients.
    killed_.clear();
}

// Writes a changed copy of the whole usbdevfs_urb back through umockdev so the host process sees
// the status and actual length; IN data is copied to offset 0 of the buffer only when given and
// actual is nonzero.
void UsbSimDevice::FinishLocked(Urb &urb, int status, const std::vector<uint8_t> *inData, size_t actual)
{
    auto *u = reinterpret_cast<usbdevfs_urb *>(urb.urb->data);
    usbdevfs_urb copy = *u;
    copy.status = status;
    copy.actual_length = static_cast<int>(actual);
    umockdev_ioctl_data_update(urb.urb, 0, reinterpret_cast<guint8 *>(&copy), sizeof copy);
    if (inData && actual > 0 && urb.buffer)
        umockdev_ioctl_data_update(urb.buffer, 0, const_cast<guint8 *>(inData->data()), static_cast<gint>(actual));
}

/* A control request: the setup packet leads its buffer, the data stage
 * follows it; its actual length counts the data stage alone. */
bool UsbSimDevice::ServeControlLocked(Urb &urb)
{
    constexpr size_t kSetupSize = 8;
    // A control request the model left Pending stays in pending_ unanswered until it is discarded
    // or dropped; the model is not asked again.
    if (urb.unanswered)
        return false;
    // With no model, no buffer or a buffer shorter than the setup packet, the request succeeds
    // with no data.
    if (!model_ || !urb.buffer || urb.length < kSetupSize) {
        FinishLocked(urb, 0, nullptr, 0);
        return true;
    }
    const std::vector<uint8_t> setup(urb.buffer->data, urb.buffer->data + kSetupSize);
    // Bit 7 of the first setup byte selects the direction: set means data flows to the host.
    const bool toHost = (setup[0] & 0x80) != 0;
    std::vector<uint8_t> dataOut, dataIn;
    // The data stage is everything after the 8-byte setup packet up to the transfer length.
    if (!toHost)
        dataOut.assign(urb.buffer->data + kSetupSize, urb.buffer->data + urb.length);
    const Outcome outcome = model_->OnControl(setup, dataOut, dataIn);
    if (outcome == Outcome::Pending) {
        urb.unanswered = true;
        return false;
    }
    if (outcome == Outcome::Stall) {
        FinishLocked(urb, -EPIPE, nullptr, 0);
        return true;
    }
    if (outcome == Outcome::Error) {
        FinishLocked(urb, -EPROTO, nullptr, 0);
        return true;
    }
    if (!toHost) {
        FinishLocked(urb, 0, nullptr, dataOut.size());
        return true;
    }
    // Cut to the room after the setup packet; length 72 with 100 bytes answered writes 64 bytes at
    // offset 8 and reports 64.
    dataIn.resize(std::min(dataIn.size(), urb.length - kSetupSize));
    if (!dataIn.empty())
        umockdev_ioctl_data_update(urb.buffer, kSetupSize, dataIn.data(), static_cast<gint>(dataIn.size()));
    FinishLocked(urb, 0, nullptr, dataIn.size());
    return true;
}

/* Tries to answer one URB; false while the model keeps an IN request pending. */
bool UsbSimDevice::ServeLocked(Urb &urb)
{
    if (urb.control)
        return ServeControlLocked(urb);
    // A halted endpoint fails with -EPIPE without calling the model, until CLEAR_HALT removes it
    // from halted_.
    if (halted_.count(urb.endpoint)) {
        FinishLocked(urb, -EPIPE, nullptr, 0);
        return true;
    }
    // Without a model nothing but control requests and halted endpoints completes; the rest stay
    // pending.
    if (!model_)
        return false;
    if (urb.endpoint & 0x80) {
        std::vector<uint8_t> answer;
        // The model may answer at most the transfer's length, longer answers are cut below.
        Outcome outcome = model_->OnIn(urb.endpoint, urb.length, answer);
        if (outcome == Outcome::Pending)
            return false;
        if (outcome == Outcome::Error) {
            FinishLocked(urb, -EPROTO, nullptr, 0);
            return true;
        }
        if (answer.size() > urb.length)
            answer.resize(urb.length);
        if (outcome == Outcome::Stall) {
            /* What came before the halt arrives with it. */
            halted_.insert(urb.endpoint);
            // A stall with no bytes leaves no log record.
            if (!answer.empty())
                log_.push_back({urb.endpoint, answer, urb.length});
            FinishLocked(urb, -EPIPE, &answer, answer.size());
            return true;
        }
        if (answer.size() > urb.length)
            answer.resize(urb.length);
        log_.push_back({urb.endpoint, answer, urb.length});
        FinishLocked(urb, 0, &answer, answer.size());
        return true;
    }
    // OUT data is logged before the model sees it, so stalled and pending writes appear too; a
    // pending OUT retried later is logged and passed to OnOut again.
    std::vector<uint8_t> data;
    if (urb.buffer)
        data.assign(urb.buffer->data, urb.buffer->data + urb.length);
    log_.push_back({urb.endpoint, data, urb.length});
    Outcome outcome = model_->OnOut(urb.endpoint, data);
    if (outcome == Outcome::Stall) {
        halted_.insert(urb.endpoint);
        FinishLocked(urb, -EPIPE, nullptr, 0);
        return true;
    }
    if (outcome == Outcome::Pending)
        return false;
    if (outcome == Outcome::Error) {
        FinishLocked(urb, -EPROTO, nullptr, 0);
        return true;
    }
    // Nothing reports no bytes taken; any other remaining outcome reports the whole transfer
    // length.
    FinishLocked(urb, 0, nullptr, outcome == Outcome::Nothing ? 0 : urb.length);
    return true;
}

// URBs of marked clients are skipped, not removed, so a hook marking one during the walk cannot
// invalidate the iterator; served ones move to completed_ in submission order.
void UsbSimDevice::ServePendingLocked()
{
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (killed_.count((*it)->client)) {
            ++it;
        } else if (ServeLocked(**it)) {
            completed_.push_back(std::move(*it));
            it = pending_.erase(it);
        } else {
            ++it;
        }
    }
}

// The ioctl argument is the URB in the host's memory; failing to read it ends the ioctl with
// EFAULT.
void UsbSimDevice::Submit(UMockdevIoctlClient *client)
{
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
    GError *error = nullptr;
    UMockdevIoctlData *urbData = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), &error);
    if (!urbData) {
        g_clear_error(&error);
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    auto urb = std::make_unique<Urb>();
    urb->killCount = hostsKilled_.load();
    urb->client = static_cast<UMockdevIoctlClient *>(g_object_ref(client));
    urb->urb = static_cast<UMockdevIoctlData *>(g_object_ref(urbData));
    auto *u = reinterpret_cast<usbdevfs_urb *>(urbData->data);
    urb->address = urbData->client_addr;
    urb->endpoint = u->endpoint;
    urb->length = u->buffer_length > 0 ? static_cast<size_t>(u->buffer_length) : 0;
    // Checked after the references are taken; returning destroys the unique_ptr, which releases
    // them.
    if (gone_) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return;
    }
    int itf = InterfaceOfEndpoint(urb->endpoint);
    // A transfer on an interface with a kernel driver bound and not claimed fails with EBUSY;
    // endpoints outside spec_, such as endpoint 0, skip this check.
    if (itf >= 0 && bound_.count(static_cast<uint8_t>(itf)) && !claimed_.count(static_cast<uint8_t>(itf))) {
        umockdev_ioctl_client_complete(client, -1, EBUSY);
        return;
    }
    // The buffer is reached through the pointer field inside the URB; an empty transfer has no
    // buffer.
    if (urb->length > 0) {
        UMockdevIoctlData *buf =
            umockdev_ioctl_data_resolve(urbData, offsetof(usbdevfs_urb, buffer), urb->length, &error);
        if (!buf) {
            g_clear_error(&error);
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return;
        }
        urb->buffer = static_cast<UMockdevIoctlData *>(g_object_ref(buf));
    }
    urb->control = u->type == USBDEVFS_URB_TYPE_CONTROL;
    // An OUT completion retries pending INs, because the model may have prepared an answer from
    // the data just written.
    if (ServeLocked(*urb)) {
        bool wasOut = !(urb->endpoint & 0x80);
        completed_.push_back(std::move(urb));
        if (wasOut)
            ServePendingLocked();
    } else {
        pending_.push_back(std::move(urb));
    }
    // Success only means the URB was accepted; its own status and length are read after the reap.
    umockdev_ioctl_client_complete(client, 0, 0);
}

void UsbSimDevice::Reap(UMockdevIoctlClient *client)
{
    // Pending requests are retried first, so a reap can return an IN the model has just answered.
    if (!gone_)
        ServePendingLocked();
    // A process reaps only what it submitted itself.
    auto mine = std::find_if(completed_.begin(), completed_.end(),
                             [client](const std::unique_ptr<Urb> &u) { return u->client == client; });
    // Both reap ioctls land here, so the blocking one also returns EAGAIN instead of waiting.
    if (mine == completed_.end()) {
        umockdev_ioctl_client_complete(client, -1, gone_ ? ENODEV : EAGAIN);
        return;
    }
    std::unique_ptr<Urb> urb = std::move(*mine);
    completed_.erase(mine);
    GError *error = nullptr;
    UMockdevIoctlData *slot =
        umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(void *), &error);
    if (!slot) {
        g_clear_error(&error);
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    // The Urb is destroyed when this function returns, after its host-side address has been
    // written.
    umockdev_ioctl_data_set_ptr(slot, 0, urb->urb);
    umockdev_ioctl_client_complete(client, 0, 0);
}

void UsbSimDevice::Discard(UMockdevIoctlClient *client)
{
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
    gulong address = 0;
    // Copies at most sizeof(gulong) bytes of the argument, the URB address to match.
    memcpy(&address, arg->data, sizeof address < static_cast<size_t>(arg->data_len) ? sizeof address : arg->data_len);
    // Only a still pending URB of the same client can be discarded; it ends with -ENOENT and is
    // queued for a reap like any other.
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        if ((*it)->client != client || (*it)->address != address)
            continue;
        FinishLocked(**it, -ENOENT, nullptr, 0);
        completed_.push_back(std::move(*it));
        pending_.erase(it);
        umockdev_ioctl_client_complete(client, 0, 0);
        return;
    }
    // A URB already completed, or one not known, gives EINVAL.
    umockdev_ioctl_client_complete(client, -1, EINVAL);
}

bool UsbSimDevice::OnIoctl(UMockdevIoctlClient *client)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Runs before any request, so marked clients' URBs are gone before anything is served.
    DropKilledLocked();
    gulong request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
    GError *error = nullptr;

    if (request == USBDEVFS_SUBMITURB) {
        Submit(client);
        return true;
    }
    if (request == USBDEVFS_REAPURB || request == USBDEVFS_REAPURBNDELAY) {
        Reap(client);
        return true;
    }
    if (request == USBDEVFS_DISCARDURB) {
        Discard(client);
        return true;
    }
    // Submit, reap and discard are handled above with their own unplugged handling; every other
    // request fails here with ENODEV.
    if (gone_) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return true;
    }
    if (request == USBDEVFS_GET_CAPABILITIES) {
        UMockdevIoctlData *caps = umockdev_ioctl_data_resolve(arg, 0, sizeof(guint32), &error);
        g_clear_error(&error);
        guint32 value = USBDEVFS_CAP_NO_PACKET_SIZE_LIM;
        if (caps)
            umockdev_ioctl_data_update(caps, 0, reinterpret_cast<guint8 *>(&value), sizeof value);
        umockdev_ioctl_client_complete(client, 0, 0);
        return true;
    }
    if (request == USBDEVFS_CLAIMINTERFACE || request == USBDEVFS_RELEASEINTERFACE || request == USBDEVFS_CLEAR_HALT) {
        UMockdevIoctlData *value = umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned int), &error);
        g_clear_error(&error);
        if (!value) {
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return true;
        }
        // The same integer is an endpoint address for CLEAR_HALT and an interface number for claim
        // and release.
        unsigned int number = *reinterpret_cast<unsigned int *>(value->data);
        if (request == USBDEVFS_CLEAR_HALT) {
            halted_.erase(static_cast<uint8_t>(number));
            if (model_)
                model_->OnClearHalt(static_cast<uint8_t>(number));
            umockdev_ioctl_client_complete(client, 0, 0);
        } else if (request == USBDEVFS_CLAIMINTERFACE) {
            // Claiming an interface that is already claimed succeeds again; only a bound driver
            // refuses it.
            if (bound_.count(static_cast<uint8_t>(number))) {
                umockdev_ioctl_client_complete(client, -1, EBUSY);
            } else {
                claimed_.insert(static_cast<uint8_t>(number));
                umockdev_ioctl_client_complete(client, 0, 0);
            }
        } else {
            // Releasing an interface not claimed fails with EINVAL.
            bool was = claimed_.erase(static_cast<uint8_t>(number)) != 0;
            umockdev_ioctl_client_complete(client, was ? 0 : -1, was ? 0 : EINVAL);
        }
        return true;
    }
    if (request == USBDEVFS_GETDRIVER) {
        UMockdevIoctlData *value = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_getdriver), &error);
        g_clear_error(&error);
        if (!value) {
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return true;
        }
        usbdevfs_getdriver driver;
        memcpy(&driver, value->data, sizeof driver);
        if (!bound_.count(static_cast<uint8_t>(driver.interface))) {
            umockdev_ioctl_client_complete(client, -1, ENODATA);
            return true;
        }
        memset(driver.driver, 0, sizeof driver.driver);
        // Every bound interface reports the same driver name.
        strcpy(driver.driver, "usbhid");
        umockdev_ioctl_data_update(value, 0, reinterpret_cast<guint8 *>(&driver), sizeof driver);
        umockdev_ioctl_client_complete(client, 0, 0);
        return true;
    }
    if (request == USBDEVFS_IOCTL) {
        UMockdevIoctlData *value = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_ioctl), &error);
        g_clear_error(&error);
        if (!value) {
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return true;
        }
        usbdevfs_ioctl command;
        memcpy(&command, value->data, sizeof command);
        uint8_t number = static_cast<uint8_t>(command.ifno);
        // Detaching counts in detachCount_ and fails with ENODATA when no driver is bound.
        if (command.ioctl_code == static_cast<int>(USBDEVFS_DISCONNECT)) {
            if (!bound_.count(number)) {
                umockdev_ioctl_client_complete(client, -1, ENODATA);
            } else {
                bound_.erase(number);
                ++detachCount_;
                umockdev_ioctl_client_complete(client, 0, 0);
            }
        } else if (command.ioctl_code == static_cast<int>(USBDEVFS_CONNECT)) {
            if (claimed_.count(number)) {
                umockdev_ioctl_client_complete(client, -1, EBUSY);
            } else {
                bound_.insert(number);
                ++attachCount_;
                // Attaching completes with 1, counts in attachCount_, and is refused with EBUSY
                // while the interface is claimed.
                umockdev_ioctl_client_complete(client, 1, 0);
            }
        } else {
            // Any other wrapped ioctl code gets ENOTTY.
            umockdev_ioctl_client_complete(client, -1, ENOTTY);
        }
        return true;
    }
    /* Anything else (connect info, reset, ...) simply succeeds. */
    umockdev_ioctl_client_complete(client, 0, 0);
    return true;
}

UsbSimTestbed::UsbSimTestbed() : testbed_(umockdev_testbed_new()) {}

UsbSimTestbed::~UsbSimTestbed()
{
    // Devices go first so their handlers leave the nodes and no model runs again; only then is the
    // thread state released and the testbed freed.
    devices_.clear();
    ReleaseHandlerThreadState();
    g_object_unref(testbed_);
}

/* The device models run on umockdev's handler thread and use OpenSSL there
 * (the keys' cryptography). umockdev lets that thread end on its own after
 * the testbed is released, which can be while the process is already
 * exiting: its OpenSSL thread state, released at the thread's end, would then
 * meet OpenSSL's own exit clean-up (a crash after the tests had passed). So
 * the state is released on the thread itself, once no model can run there
 * any more, and the thread ends holding none. */
void UsbSimTestbed::ReleaseHandlerThreadState()
{
    GMainContext *context = nullptr;
    {
        std::lock_guard<std::mutex> lock(handlerThread_.mutex);
        // Swapping the context out makes a second call return at once.
        std::swap(context, handlerThread_.context);
    }
    if (context == nullptr)
        return; /* no request reached a model: OpenSSL never ran there */
    struct Release {
        std::mutex mutex; /* guards done */
        std::condition_variable cv;
        bool done = false;
    };
    auto release = std::make_shared<Release>();
    // The callback's own heap-held reference keeps Release alive if the wait below times out
    // first; the destroy notify deletes that reference.
    auto *held = new std::shared_ptr<Release>(release);
    // Runs the callback on the thread that iterates the context, the handler thread recorded by
    // OnIoctlThunk.
    g_main_context_invoke_full(
        context, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            OPENSSL_thread_stop();
            Release &r = **static_cast<std::shared_ptr<Release> *>(data);
            std::lock_guard<std::mutex> lock(r.mutex);
            r.done = true;
            r.cv.notify_all();
            return G_SOURCE_REMOVE;
        },
        held, [](gpointer data) { delete static_cast<std::shared_ptr<Release> *>(data); });
    std::unique_lock<std::mutex> lock(release->mutex);
    // Waits up to 10 seconds and carries on even when the callback has not run.
    release->cv.wait_for(lock, std::chrono::seconds(10), [&] { return release->done; });
    lock.unlock();
    // Drops the reference taken by g_main_context_ref in OnIoctlThunk.
    g_main_context_unref(context);
}

UsbSimDevice &UsbSimTestbed::AddDevice(int bus, int address, const DeviceSpec &spec,
                                       std::shared_ptr<UsbDeviceModel> model)
{
    // Devices live in unique_ptrs, so the returned reference stays valid as the vector grows; each
    // shares the testbed's handlerThread_.
    devices_.push_back(std::make_unique<UsbSimDevice>(testbed_, bus, address, spec, std::move(model), &handlerThread_));
    return *devices_.back();
}

std::string UsbSimTestbed::RootDir() const
{
    gchar *dir = umockdev_testbed_get_root_dir(testbed_);
    std::string out = dir ? dir : "";
    g_free(dir);
    return out;
}

std::vector<std::string> UsbSimTestbed::ChildEnvironment() const
{
    // A child run with these entries loads umockdev's preload library and sees this testbed's
    // root.
    return {"UMOCKDEV_DIR=" + RootDir(), "LD_PRELOAD=libumockdev-preload.so.0"};
}

}  // namespace usbsim
