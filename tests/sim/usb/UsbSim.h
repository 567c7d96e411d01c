/*
 * Simulated USB devices behind the real libusb: a umockdev testbed that adds
 * devices at chosen bus positions and answers their usbfs ioctls, routing
 * every transfer to the endpoints of a device model.
 *
 * The test binary must run under umockdev-wrapper (tests marked UMOCKDEV).
 *
 * Device model contract (UsbDeviceModel), called on umockdev's handler
 * thread, one call at a time per device:
 *  - OnOut(ep, data): the host wrote data on OUT endpoint ep. Return
 *    Outcome::Done to accept it or Outcome::Stall to halt the endpoint.
 *  - OnIn(ep, maxLength, out): the host reads up to maxLength bytes from IN
 *    endpoint ep. Fill out (at most maxLength bytes; fewer is a short
 *    transfer) and return Done, return Pending when nothing is ready yet (the
 *    request stays pending and OnIn is asked again later, after every OUT and
 *    every time libusb polls), or Stall to halt the endpoint.
 *    Outcome::Error fails the one transfer (a protocol error, the endpoint
 *    stays usable). From OnOut, Outcome::Nothing completes the transfer
 *    successfully with no byte taken.
 *    A Stall from OnIn may come with bytes in out: they arrive, and then the
 *    endpoint halts (a device that stops in the middle of a data phase).
 *  - OnClearHalt(ep): the host cleared the halt of ep.
 *  - OnControl(setup, dataOut, dataIn): a control request on endpoint 0,
 *    its 8-byte setup packet as sent and, for a request to the device, its
 *    data. Done completes it (a request from the device answers the bytes
 *    put in dataIn), Stall stalls it, Pending leaves it unanswered until
 *    the host gives up on it (it is not asked again).
 *    By default every control request completes with no data.
 * Models keep their own lock when a test scripts them from another thread.
 */
#ifndef COSAPI_SIM_USB_SIM_H
#define COSAPI_SIM_USB_SIM_H

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "usb/UsbDescriptors.h"

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;
typedef struct _UMockdevIoctlData UMockdevIoctlData;
typedef struct _GMainContext GMainContext;

namespace usbsim {

enum class Outcome {
    Done,
    Pending,
    Stall,
    Error,   /* the transfer fails with a protocol error */
    Nothing, /* an OUT transfer completes without the device taking a byte */
};

class UsbDeviceModel {
public:
    virtual ~UsbDeviceModel() = default;
    virtual Outcome OnOut(uint8_t endpoint, const std::vector<uint8_t> &data) = 0;
    virtual Outcome OnIn(uint8_t endpoint, size_t maxLength, std::vector<uint8_t> &out) = 0;
    virtual void OnClearHalt(uint8_t endpoint) {}
    virtual Outcome OnControl(const std::vector<uint8_t> &setup, const std::vector<uint8_t> &dataOut,
                              std::vector<uint8_t> &dataIn)
    {
        return Outcome::Done;
    }
};

/* One transfer as the device saw it. */
struct TransferRecord {
    uint8_t endpoint;
    std::vector<uint8_t> data; /* OUT: the bytes written; IN: the bytes answered */
    size_t requested = 0;      /* length of the host's transfer request */
};

/* The context of umockdev's handler thread, on which the device models run;
 * known once a device has answered its first request. */
struct HandlerThread {
    std::mutex mutex;                /* guards context */
    GMainContext *context = nullptr; /* a reference of its own */
};

class UsbSimDevice {
public:
    UsbSimDevice(UMockdevTestbed *testbed, int bus, int address, const DeviceSpec &spec,
                 std::shared_ptr<UsbDeviceModel> model, HandlerThread *handlerThread = nullptr);
    ~UsbSimDevice();
    UsbSimDevice(const UsbSimDevice &) = delete;
    UsbSimDevice &operator=(const UsbSimDevice &) = delete;

    /* Kernel driver bound to an interface: transfers on it fail with EBUSY until it is detached. */
    void SetKernelDriverBound(uint8_t interfaceNumber, bool bound);
    bool KernelDriverBound(uint8_t interfaceNumber) const;
    bool Claimed(uint8_t interfaceNumber) const;
    int DetachCount() const;
    int AttachCount() const;

    /* Unplugs the device: pending transfers end, every later request fails with ENODEV. */
    void Unplug();
    /* Unplugs the device and frees its bus position: its device node goes,
     * and another device may be added at the same bus and address (a device
     * plugged in where one left). A process that still has the node open
     * finds its requests failing. */
    void UnplugAndFreeAddress();

    /* Makes the device node refuse to open (access denied). */
    void DenyOpen();

    /* How many times a process opened the device node since it was added. */
    int OpenCount() const;

    /* Number of host requests waiting for the device. */
    size_t PendingCount() const;
    /* Waits (up to timeoutMs) until at least n requests are pending; true when they are. */
    bool WaitPending(size_t n, int timeoutMs = 5000) const;

    /* Asks pending IN requests again (after a test scripted the model). */
    void Kick();

    /* The processes that have the device open now were killed. umockdev does
     * not always tell when a killed process's stream goes (a request being
     * served when it died leaves its stream open), so a test that kills one
     * says so: their transfers are dropped, as the kernel discards them on the
     * last close, before the next request is served. Callable from a model's
     * hook while a request is being served, and while the handler is held up
     * in one (a model that keeps a command back): it takes no lock. */
    void HostsKilled();

    std::vector<TransferRecord> Transfers() const;
    std::vector<TransferRecord> OutTransfers() const;
    void ClearTransfers();
    std::string SysPath() const { return sysPath_; }
    std::string DevNode() const { return devNode_; }

private:
    struct Urb;
    static int OnIoctlThunk(UMockdevIoctlBase *base, UMockdevIoctlClient *client, void *self);
    static void OnVanishedThunk(UMockdevIoctlBase *base, UMockdevIoctlClient *client, void *self);
    static void OnConnectedThunk(UMockdevIoctlBase *base, UMockdevIoctlClient *client, void *self);
    bool OnIoctl(UMockdevIoctlClient *client);
    // A process that had the device open is gone (it closed it, or died):
    // its transfers go with it, as the kernel discards them.
    void OnClientVanished(UMockdevIoctlClient *client);
    void Submit(UMockdevIoctlClient *client);
    void Reap(UMockdevIoctlClient *client);
    void Discard(UMockdevIoctlClient *client);
    void DropKilledLocked();
    bool ServeLocked(Urb &urb);
    bool ServeControlLocked(Urb &urb);
    void ServePendingLocked();
    void FinishLocked(Urb &urb, int status, const std::vector<uint8_t> *inData, size_t actual);
    int InterfaceOfEndpoint(uint8_t endpoint) const;

    UMockdevTestbed *testbed_;
    HandlerThread *handlerThread_;
    UMockdevIoctlBase *handler_ = nullptr;
    std::shared_ptr<UsbDeviceModel> model_;
    DeviceSpec spec_;
    std::string sysPath_, devNode_;
    mutable std::recursive_mutex mutex_;
    std::deque<std::unique_ptr<Urb>> pending_, completed_;
    std::set<uint8_t> bound_, claimed_, halted_;
    // Clients reported gone (their transfers go at the next request).
    std::set<UMockdevIoctlClient *> killed_;
    // Counts the calls of HostsKilled; a transfer carries the count at its
    // submission, and one submitted before the last call goes at the next
    // request.
    std::atomic<uint64_t> hostsKilled_{0};
    std::vector<TransferRecord> log_;
    bool gone_ = false;
    bool detached_ = false; /* the ioctl handler left the device node */
    int detachCount_ = 0, attachCount_ = 0;
    int openCount_ = 0;
};

/* A umockdev testbed holding simulated USB devices. */
class UsbSimTestbed {
public:
    UsbSimTestbed();
    ~UsbSimTestbed();
    UsbSimTestbed(const UsbSimTestbed &) = delete;
    UsbSimTestbed &operator=(const UsbSimTestbed &) = delete;

    /* Adds a device at bus/address; the model answers its transfers (may be null: every IN stays pending). */
    UsbSimDevice &AddDevice(int bus, int address, const DeviceSpec &spec, std::shared_ptr<UsbDeviceModel> model);
    UMockdevTestbed *Raw() const { return testbed_; }
    std::string RootDir() const;
    /*
     * Environment entries under which a child program's libusb is served by
     * this testbed's devices: "UMOCKDEV_DIR=..." and "LD_PRELOAD=...".
     */
    std::vector<std::string> ChildEnvironment() const;

private:
    /* Runs OpenSSL's end-of-thread clean-up on the handler thread. */
    void ReleaseHandlerThreadState();

    UMockdevTestbed *testbed_;
    HandlerThread handlerThread_;
    std::vector<std::unique_ptr<UsbSimDevice>> devices_;
};

/* Path of the interface as the transports write it: "%04x:%04x:%02x". */
std::string UsbPath(int bus, int address, int interfaceNumber);

}  // namespace usbsim

#endif
