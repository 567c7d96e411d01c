/*
 * Implements the libusb work shared by the USB transports: listing matching devices as
 * NUL-terminated "bus:address:interface" paths followed by one more NUL, finding a path's
 * interface and endpoints again to open it in a libusb context owned by the connection, claiming
 * and releasing the interface with kernel-driver detach, and moving raw bytes. A connection runs
 * Connect (or ConnectWithBuffer), then any number of LinkSendCmd calls, then Close, which undoes
 * what Connect and the transfers set up. LinkSendCmd takes the device record's lock first and then
 * the connection's named mutex. With kept IN transfers it also makes this link's queue the one
 * standing on the device. UsbStanding, a part of the shared record, says which connection's queue
 * that is and keeps the blocks a closed one left behind.
 */
#include "UsbCommon.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "CallDeadline.h"
#include "CommUtil.h"
#include "DeviceIoEnumScope.h"
#include "DeviceRecord.h"
#include "UsbBusScan.h"
#include "UsbInQueue.h"

/* The connection whose IN transfers stand on a device, and the blocks that
 * arrived in the transfers of a connection that has closed since. The mutex
 * keeps a closing connection apart from one that takes the device (a close
 * does not wait for the record's lock). */
struct UsbStanding : DeviceRecord::Part {
    // Guards queue and arrived below; Close and TakeDevice both lock it before reading or changing
    // either.
    std::mutex mutex;
    // Queue whose IN transfers are currently submitted on the device; null when none stands,
    // including after its connection closed.
    UsbInQueue *queue = nullptr;
    // Blocks withdrawn from a queue that lost the device or closed; the next queue to take the
    // device adopts them first.
    std::deque<std::vector<uint8_t>> arrived;

    /* Blocks that arrived while no call ran are no debt. */
    bool owes(int64_t) const override { return false; }
};

namespace {

// Atomic so a test can install or clear the hook while connections are being opened on other
// threads.
std::atomic<UsbPauseHook> g_pauseHook{nullptr};

/* Frees the libusb objects of one descriptor walk on every way out. */
struct DeviceListGuard {
    // Owned list from libusb_get_device_list; freeing with unref=1 drops the device references the
    // list held.
    libusb_device **list = nullptr;
    ~DeviceListGuard()
    {
        if (list)
            libusb_free_device_list(list, 1);
    }
};

// Holds one configuration descriptor so every early return in UsbCommon_ComparePath still frees
// it.
struct ConfigGuard {
    libusb_config_descriptor *config = nullptr;
    ~ConfigGuard()
    {
        if (config)
            libusb_free_config_descriptor(config);
    }
};

// Decides from the transfer-type bits of bmAttributes whether an endpoint carries the transport's
// traffic; direction is sorted out by the caller.
bool EndpointWanted(UsbEndpointKind kind, const libusb_endpoint_descriptor &ep)
{
    uint8_t type = ep.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK;
    switch (kind) {
    case UsbEndpointKind::Interrupt:
        return type == LIBUSB_TRANSFER_TYPE_INTERRUPT;
    case UsbEndpointKind::NotInterrupt:
        return type != LIBUSB_TRANSFER_TYPE_INTERRUPT;
    case UsbEndpointKind::Bulk:
        return type == LIBUSB_TRANSFER_TYPE_BULK;
    }
    // Reached only for a kind outside the three enumerators, which selects no endpoint.
    return false;
}

/* First setting of the transport's class in the configuration, or null. */
const libusb_interface_descriptor *FirstInterface(const UsbTransportTraits &traits,
                                                  const libusb_config_descriptor *config)
{
    // Walks interfaces, then their alternate settings, in descriptor order, so the enumeration
    // below reports at most one path per device.
    for (int i = 0; i < config->bNumInterfaces; ++i) {
        const libusb_interface &itf = config->interface[i];
        for (int s = 0; s < itf.num_altsetting; ++s) {
            if (UsbCommon_InterfaceMatches(traits, &itf.altsetting[s]))
                return &itf.altsetting[s];
        }
    }
    return nullptr;
}

/*
 * Bus number and address of a path in the form the transports write. False
 * for any other text: such a path matches no device, and every device is
 * then looked at (and refused) as before.
 */
bool PathPosition(const char *path, unsigned *bus, unsigned *address)
{
    // The interface field must be parsed for the count of 3, but only bus and address are handed
    // back.
    unsigned interfaceNumber = 0;
    int end = 0;
    // %n is not counted in sscanf's result; path[end] must be the terminator so trailing text is
    // refused.
    if (sscanf(path, "%4x:%4x:%2x%n", bus, address, &interfaceNumber, &end) != 3 || path[end] != '\0')
        return false;
    char again[DEV_PATH_SIZE];
    // Reprinting and comparing rejects text sscanf accepts but the transports never write, e.g.
    // "1:5:0" parses but reprints as "0001:0005:00" and so gives false.
    snprintf(again, sizeof again, "%04x:%04x:%02x", *bus, *address, interfaceNumber);
    return strcmp(again, path) == 0;
}

// Picks the libusb call by transfer type; both block until done, fail or time out, and report the
// bytes moved in transferred.
int Transfer(libusb_device_handle *device, uint8_t endpoint, bool interrupt, uint8_t *data, int length,
             int *transferred, uint32_t timeoutMs)
{
    if (interrupt)
        return libusb_interrupt_transfer(device, endpoint, data, length, transferred, timeoutMs);
    return libusb_bulk_transfer(device, endpoint, data, length, transferred, timeoutMs);
}

}  // namespace

int32_t UsbCommon_MapLibusb(int libusbResult, int32_t notFoundCode)
{
    // LIBUSB_ERROR_NOT_FOUND is left to the caller because each transport reports a missing device
    // with its own code.
    switch (libusbResult) {
    case LIBUSB_SUCCESS:
        return DEVIO_RET_OK;
    case LIBUSB_ERROR_IO:
    case LIBUSB_ERROR_INTERRUPTED:
        return DEVIO_RET_COMMUNICATE_FAIL;
    case LIBUSB_ERROR_NOT_FOUND:
        return notFoundCode;
    case LIBUSB_ERROR_INVALID_PARAM:
        return DEVIO_RET_ARGUMENTBAD;
    case LIBUSB_ERROR_ACCESS:
        return DEVIO_RET_PERMISSION_INVALID;
    case LIBUSB_ERROR_BUSY:
        return DEVIO_RET_DEV_BUSY;
    case LIBUSB_ERROR_TIMEOUT:
        return DEVIO_RET_DEV_TIMEOUT;
    case LIBUSB_ERROR_NO_MEM:
        return DEVIO_RET_HOST_MEMORY;
    case LIBUSB_ERROR_NOT_SUPPORTED:
        return DEVIO_RET_NOT_SUPPORTED;
    default:
        return DEVIO_RET_UNKOWN;
    }
}

int32_t UsbCommon_CheckPidVid(const libusb_device_descriptor *descriptor, const uint16_t *vendorIds,
                              const uint16_t *productIds, uint64_t pairCount)
{
    // vendorIds[i] and productIds[i] form one pair; both arrays must hold pairCount entries.
    if (!descriptor || !vendorIds || !productIds || pairCount == 0)
        return DEVIO_RET_ARGUMENTBAD;
    for (uint64_t i = 0; i < pairCount; ++i) {
        if (descriptor->idVendor == vendorIds[i] && descriptor->idProduct == productIds[i])
            return DEVIO_RET_OK;
    }
    // No pair matched; the identity checks treat any code other than DEVIO_RET_OK as refusal.
    return DEVIO_RET_UNKOWN;
}

int32_t UsbCommon_MakePath(libusb_device *device, uint8_t interfaceNumber, char *buffer, uint64_t *bufferLength)
{
    // A null buffer is allowed and turns the call into a length query.
    if (!bufferLength || !device)
        return DEVIO_RET_ARGUMENTBAD;
    char scratch[DEV_PATH_SIZE];
    // Bus 1, address 5, interface 0 gives "0001:0005:00": 12 characters, so needed below is 13
    // with the terminator.
    int written = snprintf(scratch, sizeof scratch, "%04x:%04x:%02x", libusb_get_bus_number(device),
                           libusb_get_device_address(device), interfaceNumber);
    if (written < 0)
        return DEVIO_RET_UNKOWN;
    uint64_t needed = static_cast<uint64_t>(written) + 1;
    if (!buffer) {
        *bufferLength = needed;
        return DEVIO_RET_OK;
    }
    // Too small a buffer is untouched; the caller learns the needed length and can retry.
    if (*bufferLength < needed) {
        *bufferLength = needed;
        return DEVIO_RET_BUFFER_TOO_SMALL;
    }
    memcpy(buffer, scratch, needed);
    *bufferLength = needed;
    return DEVIO_RET_OK;
}

bool UsbCommon_InterfaceMatches(const UsbTransportTraits &traits, const libusb_interface_descriptor *setting)
{
    // Class must match exactly; subclass and protocol are only checked when the traits give a
    // value of 0 or more.
    if (setting->bInterfaceClass != traits.interfaceClass)
        return false;
    // subClassB of -1 never equals an unsigned 8-bit subclass, so then only subClassA is accepted.
    if (traits.subClassA >= 0 && setting->bInterfaceSubClass != traits.subClassA &&
        setting->bInterfaceSubClass != traits.subClassB)
        return false;
    if (traits.protocol >= 0 && setting->bInterfaceProtocol != traits.protocol)
        return false;
    return true;
}

int32_t UsbCommon_ComparePath(libusb_device *device, const char *path, const UsbTransportTraits &traits,
                              UsbInterfaceMatch *match)
{
    if (!device || !path || path[0] == '\0')
        return DEVIO_RET_ARGUMENTBAD;
    libusb_device_descriptor descriptor;
    int r = libusb_get_device_descriptor(device, &descriptor);
    if (r != LIBUSB_SUCCESS)
        return UsbCommon_MapLibusb(r, traits.notFoundCode);
    ConfigGuard cfg;
    r = libusb_get_config_descriptor(device, 0, &cfg.config);
    if (r != LIBUSB_SUCCESS)
        return UsbCommon_MapLibusb(r, traits.notFoundCode);

    bool found = false;
    int inEp = -1, outEp = -1;
    uint8_t number = 0;
    // The outer loop stops once a setting matched, even if it lacked endpoints, so the first
    // setting whose path equals path decides the result.
    for (int i = 0; i < cfg.config->bNumInterfaces && !found; ++i) {
        const libusb_interface &itf = cfg.config->interface[i];
        for (int s = 0; s < itf.num_altsetting; ++s) {
            const libusb_interface_descriptor &setting = itf.altsetting[s];
            if (!UsbCommon_InterfaceMatches(traits, &setting))
                continue;
            char candidate[DEV_PATH_SIZE];
            uint64_t length = sizeof candidate;
            // candidate is DEV_PATH_SIZE bytes, the same size PathPosition and Connect allow for a
            // path, so a failure here only skips this setting.
            if (UsbCommon_MakePath(device, setting.bInterfaceNumber, candidate, &length) != DEVIO_RET_OK)
                continue;
            if (strcmp(candidate, path) != 0)
                continue;
            found = true;
            number = setting.bInterfaceNumber;
            for (int e = 0; e < setting.bNumEndpoints; ++e) {
                const libusb_endpoint_descriptor &ep = setting.endpoint[e];
                if (!EndpointWanted(traits.endpoints, ep))
                    continue;
                // The direction bit of bEndpointAddress splits IN from OUT; only the first
                // endpoint of each direction is kept.
                if (ep.bEndpointAddress & LIBUSB_ENDPOINT_IN) {
                    if (inEp < 0)
                        inEp = ep.bEndpointAddress;
                } else if (outEp < 0) {
                    outEp = ep.bEndpointAddress;
                }
            }
            break; /* the other settings of the matched interface are not looked at */
        }
    }
    // A matching interface without both an IN and an OUT endpoint of the wanted kind counts as not
    // found.
    if (!found || inEp < 0 || outEp < 0)
        return DEVIO_RET_ENUM_FAIL;
    if (match) {
        match->vendorId = descriptor.idVendor;
        match->productId = descriptor.idProduct;
        match->interfaceNumber = number;
        match->inEndpoint = static_cast<uint8_t>(inEp);
        match->outEndpoint = static_cast<uint8_t>(outEp);
    }
    return DEVIO_RET_OK;
}

int32_t UsbCommon_ComparePathFields(libusb_device *device, const char *path, const UsbTransportTraits &traits,
                                    uint16_t *vendorId, uint16_t *productId, uint8_t *interfaceNumber,
                                    uint8_t *inEndpoint, uint8_t *outEndpoint)
{
    // Zeroed so fields are defined even though ComparePath fills all of them on success.
    UsbInterfaceMatch match{};
    int32_t ret = UsbCommon_ComparePath(device, path, traits, &match);
    if (ret != DEVIO_RET_OK)
        return ret;
    if (vendorId)
        *vendorId = match.vendorId;
    if (productId)
        *productId = match.productId;
    if (interfaceNumber)
        *interfaceNumber = match.interfaceNumber;
    if (inEndpoint)
        *inEndpoint = match.inEndpoint;
    if (outEndpoint)
        *outEndpoint = match.outEndpoint;
    return DEVIO_RET_OK;
}

int32_t UsbCommon_EnumDevice(const UsbTransportTraits &traits, const UsbIdentityCheck &identity, char *buffer,
                             uint64_t *bufferLength, uint64_t *count)
{
    // buffer may be null: the call then only reports the bytes and path count needed.
    if (!bufferLength || !count)
        return DEVIO_RET_ARGUMENTBAD;
    /* Only the bytes of the paths written are ever read back. */
    std::unique_ptr<char[]> list(new (std::nothrow) char[USB_PATH_LIST_SIZE]);
    if (!list)
        return DEVIO_RET_HOST_MEMORY;
    /* Within an enumeration every USB row reads the bus that the first one read; alone, a row reads it itself. */
    std::unique_ptr<UsbBusScan> own;
    // Inside a DeviceIoEnumScope the bus scan already made is reused, so its descriptors are read
    // once for all transports; own frees a scan made here on return.
    UsbBusScan *scan = DeviceIoEnumScope::Shared<UsbBusScan>();
    if (!scan) {
        own.reset(new (std::nothrow) UsbBusScan());
        if (!own)
            return DEVIO_RET_HOST_MEMORY;
        scan = own.get();
    }
    // A failed libusb setup or device listing ends the whole enumeration rather than reporting
    // zero devices.
    if (scan->InitResult() != LIBUSB_SUCCESS)
        return UsbCommon_MapLibusb(scan->InitResult(), traits.notFoundCode);
    if (scan->ListFailed())
        return DEVIO_RET_ENUM_FAIL;

    uint64_t used = 0, found = 0;
    for (size_t i = 0; i < scan->DeviceCount(); ++i) {
        const UsbBusScan::Device &device = scan->DeviceAt(i);
        // One unreadable device descriptor aborts the enumeration with its mapped code instead of
        // skipping the device.
        if (device.descriptorResult != LIBUSB_SUCCESS)
            return UsbCommon_MapLibusb(device.descriptorResult, traits.notFoundCode);
        if (identity(&device.descriptor) != DEVIO_RET_OK)
            continue;
        int r = LIBUSB_SUCCESS;
        // A failed configuration read on an accepted device also aborts, with the libusb result
        // placed in r.
        const libusb_config_descriptor *config = scan->Config(i, &r);
        if (!config)
            return UsbCommon_MapLibusb(r, traits.notFoundCode);
        const libusb_interface_descriptor *setting = FirstInterface(traits, config);
        if (!setting)
            continue;
        // MakePath writes straight into the work list and returns in room the bytes used,
        // terminator included; any error from it, including a list too full for the next path,
        // ends the enumeration with that code.
        uint64_t room = USB_PATH_LIST_SIZE - used;
        int32_t ret = UsbCommon_MakePath(device.device, setting->bInterfaceNumber, list.get() + used, &room);
        if (ret != DEVIO_RET_OK)
            return ret;
        used += room;
        ++found;
    }

    // Closes the list with a second NUL: two paths of 13 bytes give used 26, then 27. With no path
    // found used stays 0 and nothing is written.
    if (found > 0 && used <= USB_PATH_LIST_SIZE - 2)
        list[used++] = '\0';
    // The caller's buffer is left untouched when too small; both the needed length and the count
    // are still reported.
    if (buffer && *bufferLength < used) {
        *bufferLength = used;
        *count = found;
        return DEVIO_RET_BUFFER_TOO_SMALL;
    }
    if (buffer && used > 0)
        memcpy(buffer, list.get(), used);
    *bufferLength = used;
    *count = found;
    return DEVIO_RET_OK;
}

int32_t UsbCommon_Pause(uint32_t milliseconds)
{
    // Loaded once so a hook changed concurrently is either fully used or not at all for this
    // pause.
    UsbPauseHook hook = g_pauseHook.load();
    if (hook)
        return hook(milliseconds);
    // Default: a real sleep whose CommUtil result is converted to a device I/O code.
    return DEVComm_CommUtilRetConvert(static_cast<uint32_t>(CommUtil_Sleep(milliseconds)));
}

void UsbCommon_SetPauseHook(UsbPauseHook hook)
{
    g_pauseHook.store(hook);
}

int32_t UsbCommon_Connect(const char *path, const UsbTransportTraits &traits, UsbLinkHandle *link,
                          UsbInterfaceMatch *match)
{
    if (!path || path[0] == '\0' || !link)
        return DEVIO_RET_ARGUMENTBAD;
    // A path that fills DEV_PATH_SIZE could not have come from MakePath and would not fit the lock
    // name built below.
    if (strnlen(path, DEV_PATH_SIZE) >= DEV_PATH_SIZE)
        return DEVIO_RET_ARGUMENTBAD;

    libusb_context *ctx = nullptr;
    // Each connection gets its own context; Close calls libusb_exit on it, so no other
    // connection's handles are affected.
    int r = libusb_init(&ctx);
    if (r != LIBUSB_SUCCESS)
        return UsbCommon_MapLibusb(r, traits.notFoundCode);

    int32_t ret = DEVIO_RET_UNKOWN;
    libusb_device_handle *opened = nullptr;
    UsbInterfaceMatch found{};
    {
        DeviceListGuard devices;
        // The guard's scope ends before the pause, so the device list is freed while the opened
        // handle keeps its own device.
        ssize_t n = libusb_get_device_list(ctx, &devices.list);
        if (n < 0) {
            ret = DEVIO_RET_ENUM_FAIL;
        } else {
            /* Only the device at the path's bus position has its descriptors read. */
            unsigned bus = 0, address = 0;
            // When the path parses, devices at any other bus position are skipped without reading
            // descriptors; otherwise every device is compared.
            const bool positioned = PathPosition(path, &bus, &address);
            for (ssize_t i = 0; i < n; ++i) {
                if (positioned && (libusb_get_bus_number(devices.list[i]) != bus ||
                                   libusb_get_device_address(devices.list[i]) != address))
                    continue;
                if (UsbCommon_ComparePath(devices.list[i], path, traits, &found) != DEVIO_RET_OK)
                    continue;
                // On an open error of NOT_SUPPORTED the search goes on to later devices; any other
                // error stops it. If no device matched, ret stays DEVIO_RET_UNKOWN.
                r = libusb_open(devices.list[i], &opened);
                if (r == LIBUSB_SUCCESS) {
                    ret = DEVIO_RET_OK;
                    break;
                }
                opened = nullptr;
                if (r == LIBUSB_ERROR_NOT_SUPPORTED)
                    continue;
                ret = UsbCommon_MapLibusb(r, traits.notFoundCode);
                break;
            }
        }
    }
    void *lock = nullptr;
    if (ret == DEVIO_RET_OK)
        ret = UsbCommon_Pause(traits.pauseMs);
    if (ret == DEVIO_RET_OK) {
        char name[64 + DEV_PATH_SIZE];
        // The named mutex is keyed by transport prefix and path, so connections to the same path
        // share it.
        snprintf(name, sizeof name, "%s%s", traits.lockPrefix, path);
        ret = DEVComm_CommUtilRetConvert(CommUtil_Mutex_Init(name, &lock));
        if (ret != DEVIO_RET_OK)
            lock = nullptr;
    }
    // On any failure the objects are undone in reverse order of creation and link is left
    // unwritten.
    if (ret != DEVIO_RET_OK) {
        if (lock)
            CommUtil_Mutex_Destroy(lock);
        if (opened)
            libusb_close(opened);
        libusb_exit(ctx);
        return ret;
    }
    link->usbContext = ctx;
    link->usbDevice = opened;
    link->lock = lock;
    link->interfaceNumber = found.interfaceNumber;
    // No driver has been detached yet; ClaimInterface sets this when it must detach one.
    link->detachedInterface = USB_NO_INTERFACE;
    link->inEndpoint = found.inEndpoint;
    link->outEndpoint = found.outEndpoint;
    link->rxLength = 0;
    link->inQueue = nullptr;
    if (match)
        *match = found;
    return DEVIO_RET_OK;
}

int32_t UsbCommon_ConnectWithBuffer(const char *path, const UsbTransportTraits &traits, UsbLinkHandle *link)
{
    if (!link)
        return DEVIO_RET_ARGUMENTBAD;
    // Allocated before connecting because Connect sets every other link field but not rxBuffer;
    // freed again if Connect fails.
    link->rxBuffer = new (std::nothrow) uint8_t[USB_RX_BUFFER_SIZE];
    if (!link->rxBuffer)
        return DEVIO_RET_HOST_MEMORY;
    int32_t ret = UsbCommon_Connect(path, traits, link, nullptr);
    if (ret != DEVIO_RET_OK) {
        delete[] link->rxBuffer;
        link->rxBuffer = nullptr;
    }
    return ret;
}

std::shared_ptr<DeviceRecord> UsbCommon_DeviceRecord(const char *path, libusb_device_handle *device)
{
    // For path "0001:0005:00" place is "usb:0001:0005:00@"; identity appends device, inode and
    // modification time of the usbfs node when stat succeeds.
    const std::string place = std::string("usb:") + path + "@";
    std::string identity = place;
    libusb_device *usb = device ? libusb_get_device(device) : nullptr;
    char node[64];
    struct stat st;
    if (usb &&
        snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u", libusb_get_bus_number(usb),
                 libusb_get_device_address(usb)) > 0 &&
        stat(node, &st) == 0)
        identity += std::to_string(static_cast<uint64_t>(st.st_dev)) + ":" +
                    std::to_string(static_cast<uint64_t>(st.st_ino)) + ":" +
                    std::to_string(static_cast<int64_t>(st.st_mtim.tv_sec)) + "." +
                    std::to_string(static_cast<int64_t>(st.st_mtim.tv_nsec));
    // Registers identity as the one now at place, before fetching the record for it.
    DeviceRecord::arrivedAt(place, identity);
    return DeviceRecord::of(identity);
}

void UsbCommon_Close(UsbLinkHandle *link, int32_t notFoundCode)
{
    if (!link)
        return;
    /* Its transfers go before the interface is given back and the device
     * closed; what they brought stays with the device's record. */
    if (link->standing) {
        // Holding the record's mutex keeps a concurrent TakeDevice from handing the device to this
        // queue while it is withdrawn.
        std::lock_guard<std::mutex> guard(link->standing->mutex);
        // Only a queue that still stands on the device gives its arrived blocks to the record; a
        // queue already displaced just goes.
        if (link->inQueue && link->standing->queue == link->inQueue) {
            link->inQueue->Withdraw(link->standing->arrived);
            link->standing->queue = nullptr;
        }
        // The queue is deleted before the interface is released and the device closed, which its
        // transfers need.
        delete link->inQueue;
        link->inQueue = nullptr;
    } else {
        delete link->inQueue;
    }
    link->inQueue = nullptr;
    link->standing = nullptr;
    // Dropping the shared record only after the queue is gone keeps standing valid for the code
    // above.
    link->record.reset();
    if (link->usbDevice) {
        // Releases the interface and re-attaches any kernel driver detached by a claim before the
        // handle goes; its result is not checked.
        UsbCommon_ReleaseInterface(link->usbDevice, link->interfaceNumber, &link->detachedInterface, notFoundCode);
        libusb_close(link->usbDevice);
        link->usbDevice = nullptr;
    }
    if (link->usbContext) {
        libusb_exit(link->usbContext);
        link->usbContext = nullptr;
    }
    delete[] link->rxBuffer;
    link->rxBuffer = nullptr;
    // The named mutex is destroyed last, after every transfer resource is gone.
    if (link->lock) {
        CommUtil_Mutex_Destroy(link->lock);
        link->lock = nullptr;
    }
}

int32_t UsbCommon_ClaimInterface(libusb_device_handle *device, uint8_t interfaceNumber, uint8_t *detachedInterface,
                                 int32_t notFoundCode)
{
    if (!detachedInterface || !device)
        return DEVIO_RET_ARGUMENTBAD;
    /*
     * A claim that detaches nothing keeps the record of a driver that an
     * earlier claim detached: that driver still has to be given back at
     * disconnect.
     */
    int r = libusb_claim_interface(device, interfaceNumber);
    // BUSY means another holder, such as a kernel driver, has the interface: it is detached and
    // the claim tried once more.
    if (r == LIBUSB_ERROR_BUSY) {
        if (libusb_detach_kernel_driver(device, interfaceNumber) == LIBUSB_SUCCESS)
            *detachedInterface = interfaceNumber;
        // The second claim's result is what is returned, whether or not the detach worked.
        r = libusb_claim_interface(device, interfaceNumber);
    }
    return UsbCommon_MapLibusb(r, notFoundCode);
}

int32_t UsbCommon_ReleaseInterface(libusb_device_handle *device, uint8_t interfaceNumber, uint8_t *detachedInterface,
                                   int32_t notFoundCode)
{
    if (!detachedInterface || !device)
        return DEVIO_RET_ARGUMENTBAD;
    // NOT_FOUND from release means the interface was not claimed; the detached driver is still
    // re-attached below.
    int r = libusb_release_interface(device, interfaceNumber);
    /* An interface that was never claimed is not ours to release, but a driver detached earlier still goes back. */
    if (r != LIBUSB_SUCCESS && r != LIBUSB_ERROR_NOT_FOUND)
        return UsbCommon_MapLibusb(r, notFoundCode);
    if (*detachedInterface != USB_NO_INTERFACE) {
        int a = libusb_attach_kernel_driver(device, *detachedInterface);
        // On a failed attach detachedInterface is kept, so a later release can try again.
        if (a != LIBUSB_SUCCESS)
            return UsbCommon_MapLibusb(a, notFoundCode);
        *detachedInterface = USB_NO_INTERFACE;
    }
    // A release that found nothing still reports notFoundCode after a successful re-attach.
    return UsbCommon_MapLibusb(r, notFoundCode);
}

int32_t UsbCommon_Write(libusb_device_handle *device, uint8_t endpoint, bool interrupt, const uint8_t *data,
                        uint64_t length, uint32_t timeoutMs, int32_t notFoundCode)
{
    // data may be null only for a zero length.
    if (!device || (!data && length > 0))
        return DEVIO_RET_ARGUMENTBAD;
    uint64_t offset = 0;
    do {
        uint64_t remaining = length - offset;
        // libusb takes an int length, so each transfer moves at most 0x7FFFFFFF bytes; a length of
        // 0 makes one transfer of 0.
        int chunk = remaining > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(remaining);
        int moved = 0;
        int r = Transfer(device, endpoint, interrupt, const_cast<uint8_t *>(data ? data + offset : nullptr), chunk,
                         &moved, timeoutMs);
        if (r != LIBUSB_SUCCESS)
            return UsbCommon_MapLibusb(r, notFoundCode);
        /* A device that takes nothing would otherwise keep the loop spinning. */
        if (moved <= 0 && remaining > 0)
            return DEVIO_RET_COMMUNICATE_FAIL;
        // A short transfer just advances offset; the loop writes the rest until all length bytes
        // went.
        offset += static_cast<uint64_t>(moved);
    } while (offset < length);
    return DEVIO_RET_OK;
}

int32_t UsbCommon_Read(libusb_device_handle *device, uint8_t endpoint, bool interrupt, uint8_t *destination,
                       uint64_t *received, uint64_t length, uint32_t timeoutMs, int32_t notFoundCode)
{
    // destination must hold at least min(length, USB_RX_BUFFER_SIZE) bytes.
    if (!device || !destination || !received)
        return DEVIO_RET_ARGUMENTBAD;
    // The clamp keeps the int cast below exact, since USB_RX_BUFFER_SIZE is 102400.
    if (length > USB_RX_BUFFER_SIZE)
        length = USB_RX_BUFFER_SIZE;
    int moved = 0;
    // One transfer only; the device may return fewer bytes than asked.
    int r = Transfer(device, endpoint, interrupt, destination, static_cast<int>(length), &moved, timeoutMs);
    if (r != LIBUSB_SUCCESS)
        return UsbCommon_MapLibusb(r, notFoundCode);
    *received = static_cast<uint64_t>(moved);
    return DEVIO_RET_OK;
}

UsbLockHold::~UsbLockHold()
{
    // Unlocks unconditionally, so a hold must be made only after the lock was taken.
    CommUtil_Mutex_Unlock(lock_);
}

int32_t UsbCommon_Deliver(const uint8_t *block, uint64_t blockLength, uint8_t *answer, uint64_t *answerLength)
{
    // answerLength must be non-null. A 10-byte block with room for 8 sets it to 10 and returns
    // BUFFER_TOO_SMALL without copying.
    if (*answerLength < blockLength) {
        *answerLength = blockLength;
        return DEVIO_RET_BUFFER_TOO_SMALL;
    }
    if (blockLength > 0)
        memcpy(answer, block, blockLength);
    *answerLength = blockLength;
    return DEVIO_RET_OK;
}

namespace {

int32_t LinkWrite(UsbLinkHandle *link, const UsbLinkTransferRule &rule, const uint8_t *data, uint64_t length,
                  uint32_t timeoutMs)
{
    // Blocks queued before this request was sent cannot answer it, so they are dropped first.
    if (link->inQueue)
        link->inQueue->DropArrived();
    int32_t ret =
        UsbCommon_Write(link->usbDevice, link->outEndpoint, rule.interrupt, data, length, timeoutMs, rule.notFoundCode);
    if (ret == DEVIO_RET_COMMUNICATE_FAIL) {
        // A communication failure is met by claiming the interface again, its result ignored, and
        // writing once more.
        UsbCommon_ClaimInterface(link->usbDevice, link->interfaceNumber, &link->detachedInterface, rule.notFoundCode);
        /* Under a call bound the repeat waits only what the bound has left,
         * and is not written once it has passed. */
        if (!CallDeadline::mayWriteFurther())
            return DEVIO_RET_DEV_TIMEOUT;
        ret = UsbCommon_Write(link->usbDevice, link->outEndpoint, rule.interrupt, data, length,
                              CallDeadline::capFurtherMs(timeoutMs, true), rule.notFoundCode);
    }
    /* The device took the transfer. */
    if (ret == DEVIO_RET_OK && link->record)
        link->record->wrote();
    return ret;
}

int32_t LinkReadOnce(UsbLinkHandle *link, const UsbLinkTransferRule &rule, uint64_t length, uint32_t timeoutMs,
                     uint64_t *received)
{
    // With a kept queue the read takes a block the standing transfers brought; otherwise it makes
    // one transfer itself.
    if (link->inQueue)
        return link->inQueue->Read(length, timeoutMs, link->rxBuffer, received);
    return UsbCommon_Read(link->usbDevice, link->inEndpoint, rule.interrupt, link->rxBuffer, received, length,
                          timeoutMs, rule.notFoundCode);
}

int32_t LinkRead(UsbLinkHandle *link, const UsbLinkTransferRule &rule, uint64_t wanted, uint32_t timeoutMs, bool retry)
{
    // readWholeBlock asks for the whole receive block, so a device reply is never cut to the
    // caller's capacity; Deliver then reports any shortfall.
    uint64_t length = rule.readWholeBlock ? USB_RX_BUFFER_SIZE : wanted;
    uint64_t received = 0;
    int32_t ret = LinkReadOnce(link, rule, length, timeoutMs, &received);
    if (ret == DEVIO_RET_COMMUNICATE_FAIL && retry) {
        UsbCommon_ClaimInterface(link->usbDevice, link->interfaceNumber, &link->detachedInterface, rule.notFoundCode);
        /* Under a call bound the repeat waits only what the bound has left. */
        ret = LinkReadOnce(link, rule, length, CallDeadline::capFurtherMs(timeoutMs, false), &received);
    }
    // rxLength changes only on success, so a failed read leaves the previous length in place.
    if (ret == DEVIO_RET_OK)
        link->rxLength = received;
    return ret;
}

/* The link's IN transfers stand on the device from now: another
 * connection's are taken back (its context's events handled here, while its
 * calls wait for the locks held), and what they brought comes first. */
void TakeDevice(UsbLinkHandle *link)
{
    // The record's UsbStanding part is looked up once and cached in the link; TakeDevice is only
    // called with a record and a queue.
    if (!link->standing)
        link->standing = &link->record->part<UsbStanding>();
    UsbStanding &standing = *link->standing;
    std::lock_guard<std::mutex> guard(standing.mutex);
    // Already standing: nothing to withdraw or adopt.
    if (standing.queue == link->inQueue)
        return;
    if (standing.queue)
        standing.queue->Withdraw(standing.arrived);
    // The blocks left by the previous queue are handed to this queue before any it reads itself.
    link->inQueue->Adopt(standing.arrived);
    standing.queue = link->inQueue;
}

}  // namespace

int32_t UsbCommon_LinkSendCmd(UsbLinkHandle *link, const UsbLinkTransferRule &rule, const _deviceContext *context,
                              const uint8_t *data, uint64_t dataLength, uint8_t *answer, uint64_t *answerLength)
{
    if (!link)
        return DEVIO_RET_ARGUMENTBAD;
    /* The record's lock comes before the transport's (a sender holds it over
     * a whole exchange); under a call bound each wait ends with the bound.
     * Nothing is sent while another connection's operation runs. */
    std::optional<DeviceRecord::Hold> exchange;
    if (link->record) {
        // Hold blocks until the record's lock is held or fails, e.g. when the call bound passes;
        // its code is returned then.
        exchange.emplace(*link->record, link);
        if (!exchange->held())
            return exchange->code();
    }
    // A failure here returns before UsbLockHold exists, so no unlock runs for a lock never taken.
    int32_t ret = CallDeadline::lockDevice(link->lock);
    if (ret != DEVIO_RET_OK)
        return ret;
    UsbLockHold hold(link->lock);
    // Checked inside the lock so a link half torn down is not used; the hold still unlocks on this
    // return.
    if (!link->usbDevice || !link->rxBuffer)
        return DEVIO_RET_ARGUMENTBAD;
    // The queue is created at the first locked call that wants it, not at connect.
    if (rule.keepInPending && !link->inQueue) {
        link->inQueue = new (std::nothrow)
            UsbInQueue(link->usbContext, link->usbDevice, link->inEndpoint, rule.interrupt, rule.notFoundCode);
        if (!link->inQueue)
            return DEVIO_RET_HOST_MEMORY;
    }
    if (link->record && link->inQueue)
        TakeDevice(link);

    uint32_t timeoutMs = 0;
    // Without an honoured, valid context time-out the value stays 0, which libusb treats as no
    // limit; larger values are clamped to UINT32_MAX.
    if (rule.honourTimeout && context && context->timeoutValid)
        timeoutMs = context->timeoutMs > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(context->timeoutMs);
    // No context means a write followed by a read.
    uint32_t direction = context ? context->direction : DEVCTX_SEND_RECEIVE;
    /* The transfer waits no longer than the bound has left after that wait. */
    timeoutMs = CallDeadline::capFurtherMs(timeoutMs, direction != DEVCTX_RECEIVE_ONLY);

    if (direction == DEVCTX_SEND_ONLY) {
        // Send-only needs a data pointer even when dataLength is 0.
        if (!data)
            return DEVIO_RET_ARGUMENTBAD;
        return LinkWrite(link, rule, data, dataLength, timeoutMs);
    }
    if (direction == DEVCTX_RECEIVE_ONLY) {
        if (!answer || !answerLength)
            return DEVIO_RET_ARGUMENTBAD;
        // Only receive-only reads may retry after claiming the interface, as the rule allows.
        ret = LinkRead(link, rule, *answerLength, timeoutMs, rule.retryReceiveOnly);
        if (ret != DEVIO_RET_OK)
            return ret;
        return UsbCommon_Deliver(link->rxBuffer, link->rxLength, answer, answerLength);
    }
    if (!data || !answer || !answerLength)
        return DEVIO_RET_ARGUMENTBAD;
    ret = LinkWrite(link, rule, data, dataLength, timeoutMs);
    if (ret != DEVIO_RET_OK)
        return ret;
    /* Under a call bound the write and its read together wait no longer
     * than the bound had left when the transfer began. */
    ret = LinkRead(link, rule, *answerLength, CallDeadline::capWaitMs(timeoutMs), false);
    if (ret != DEVIO_RET_OK)
        return ret;
    return UsbCommon_Deliver(link->rxBuffer, link->rxLength, answer, answerLength);
}
