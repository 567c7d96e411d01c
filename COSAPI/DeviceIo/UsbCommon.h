/*
 * USB access shared by the libusb transports (HID, CCID, vendor bulk and
 * bulk-only mass storage): finding devices by identity and interface class,
 * device paths "%04x:%04x:%02x" (bus, address, interface), finding a path
 * again at connect, the per-connection libusb context, claiming the interface
 * on demand with kernel-driver detach, giving it back, raw transfers and the
 * mapping of libusb results. Each transport passes its own parameters.
 */
#ifndef COSAPI_USBCOMMON_H
#define COSAPI_USBCOMMON_H

#include <libusb-1.0/libusb.h>

#include <functional>
#include <memory>

#include "DeviceIo.h"

class DeviceRecord;
class UsbInQueue;
struct UsbStanding;

/* Size of every receive block and of the enumeration work list. */
constexpr uint64_t USB_RX_BUFFER_SIZE = 102400;
constexpr uint64_t USB_PATH_LIST_SIZE = 16384;
constexpr uint8_t USB_NO_INTERFACE = 0xFF;

/* Which endpoints of the interface carry the traffic. */
enum class UsbEndpointKind {
    Interrupt,    /* first interrupt IN, first interrupt OUT */
    NotInterrupt, /* first IN and first OUT that are not interrupt endpoints */
    Bulk,         /* first bulk IN, first bulk OUT */
};

struct UsbTransportTraits {
    uint8_t interfaceClass;
    int16_t subClassA; /* -1: any subclass */
    int16_t subClassB; /* a second accepted subclass, -1: none */
    int16_t protocol;  /* -1: any protocol */
    UsbEndpointKind endpoints;
    int32_t notFoundCode;   /* device I/O code for libusb's not-found result */
    uint32_t pauseMs;       /* pause after opening the device */
    const char *lockPrefix; /* named mutex: prefix followed by the path */
};

/* The interface found at a path. */
struct UsbInterfaceMatch {
    uint16_t vendorId;
    uint16_t productId;
    uint8_t interfaceNumber;
    uint8_t inEndpoint;
    uint8_t outEndpoint;
};

/* The connection state that the HID, CCID and vendor bulk handles share. */
struct UsbLinkHandle {
    libusb_context *usbContext;
    libusb_device_handle *usbDevice;
    void *lock;
    uint8_t interfaceNumber;
    uint8_t detachedInterface; /* interface whose kernel driver the last claim detached, 0xFF none */
    uint8_t inEndpoint;
    uint8_t outEndpoint;
    uint8_t *rxBuffer; /* USB_RX_BUFFER_SIZE bytes, owned; null where unused */
    uint64_t rxLength;
    UsbInQueue *inQueue; /* IN transfers kept submitted (HID), owned; null until the first transfer, or unused */
    /* The device's record (HID): its lock covers each transfer, and it knows
     * which connection's IN transfers stand on the device; null elsewhere. */
    std::shared_ptr<DeviceRecord> record;
    UsbStanding *standing; /* the record's share of that, found at the first transfer */
};

/* Accepts or refuses a device by its descriptor: DEVIO_RET_OK accepts. */
using UsbIdentityCheck = std::function<int32_t(const libusb_device_descriptor *)>;

/* libusb result to device I/O code; -5 (not found) gives notFoundCode. */
int32_t UsbCommon_MapLibusb(int libusbResult, int32_t notFoundCode);

/* Vendor/product pair check shared by the identity checks of the transports. */
int32_t UsbCommon_CheckPidVid(const libusb_device_descriptor *descriptor, const uint16_t *vendorIds,
                              const uint16_t *productIds, uint64_t pairCount);

int32_t UsbCommon_MakePath(libusb_device *device, uint8_t interfaceNumber, char *buffer, uint64_t *bufferLength);

/* Is the interface setting one of the transport's class? */
bool UsbCommon_InterfaceMatches(const UsbTransportTraits &traits, const libusb_interface_descriptor *setting);

int32_t UsbCommon_ComparePath(libusb_device *device, const char *path, const UsbTransportTraits &traits,
                              UsbInterfaceMatch *match);

/* UsbCommon_ComparePath with one optional output per field, as the transports' own path checks take them. */
int32_t UsbCommon_ComparePathFields(libusb_device *device, const char *path, const UsbTransportTraits &traits,
                                    uint16_t *vendorId, uint16_t *productId, uint8_t *interfaceNumber,
                                    uint8_t *inEndpoint, uint8_t *outEndpoint);

int32_t UsbCommon_EnumDevice(const UsbTransportTraits &traits, const UsbIdentityCheck &identity, char *buffer,
                             uint64_t *bufferLength, uint64_t *count);

/*
 * Opens the device whose interface of the transport's class has the path, in
 * a libusb context of its own, pauses and opens the named mutex. Fills every
 * field of link except the receive buffer; on failure nothing stays open.
 */
int32_t UsbCommon_Connect(const char *path, const UsbTransportTraits &traits, UsbLinkHandle *link,
                          UsbInterfaceMatch *match);

/* UsbCommon_Connect for a link that receives into its own receive block; the block is freed again on failure. */
int32_t UsbCommon_ConnectWithBuffer(const char *path, const UsbTransportTraits &traits, UsbLinkHandle *link);

/*
 * The record of the device that a link has open at path (see DeviceRecord),
 * shared by every connection of the process to it: its identity is "usb:",
 * the path, "@" and the making of the device's usbfs node (the file system,
 * inode and modification time of /dev/bus/usb/BBB/DDD). The kernel makes the
 * node anew for every device that comes on the bus, so a device plugged in
 * at the address of one that left is another device, while a change of the
 * node's mode, owner or access list (udev, a seat's access rules) changes
 * none of these. Where the node cannot be examined the path alone is the
 * identity. The records of devices that were at the path before go
 * (DeviceRecord::arrivedAt). Null when the record's lock cannot be made.
 */
std::shared_ptr<DeviceRecord> UsbCommon_DeviceRecord(const char *path, libusb_device_handle *device);

/* Gives the interface back and closes what UsbCommon_Connect opened. */
void UsbCommon_Close(UsbLinkHandle *link, int32_t notFoundCode);

int32_t UsbCommon_ClaimInterface(libusb_device_handle *device, uint8_t interfaceNumber, uint8_t *detachedInterface,
                                 int32_t notFoundCode);
int32_t UsbCommon_ReleaseInterface(libusb_device_handle *device, uint8_t interfaceNumber, uint8_t *detachedInterface,
                                   int32_t notFoundCode);

/* Writes all bytes, transfer after transfer; a length of 0 makes one empty transfer. */
int32_t UsbCommon_Write(libusb_device_handle *device, uint8_t endpoint, bool interrupt, const uint8_t *data,
                        uint64_t length, uint32_t timeoutMs, int32_t notFoundCode);

/* One transfer of at most USB_RX_BUFFER_SIZE bytes into destination. */
int32_t UsbCommon_Read(libusb_device_handle *device, uint8_t endpoint, bool interrupt, uint8_t *destination,
                       uint64_t *received, uint64_t length, uint32_t timeoutMs, int32_t notFoundCode);

/* Runs the pause after opening a device; tests replace it with a hook. */
int32_t UsbCommon_Pause(uint32_t milliseconds);

typedef int32_t (*UsbPauseHook)(uint32_t milliseconds);
/* Test hook: replaces the connect pause of every USB transport; null restores CommUtil_Sleep. */
void UsbCommon_SetPauseHook(UsbPauseHook hook);

/* Copies the received block out: BUFFER_TOO_SMALL with the needed length when it does not fit. */
int32_t UsbCommon_Deliver(const uint8_t *block, uint64_t blockLength, uint8_t *answer, uint64_t *answerLength);

/* Unlocks a connection's named mutex on every way out of a locked call. */
class UsbLockHold {
public:
    explicit UsbLockHold(void *lock) : lock_(lock) {}
    ~UsbLockHold();
    UsbLockHold(const UsbLockHold &) = delete;
    UsbLockHold &operator=(const UsbLockHold &) = delete;

private:
    void *lock_;
};

/* How a raw send/receive transport moves one call. */
struct UsbLinkTransferRule {
    bool interrupt;        /* interrupt transfers (HID) or bulk transfers */
    bool honourTimeout;    /* take the context's time-out, else wait without limit */
    bool readWholeBlock;   /* read USB_RX_BUFFER_SIZE bytes whatever the caller's capacity */
    bool retryReceiveOnly; /* a receive-only read that fails to communicate claims and reads again */
    int32_t notFoundCode;
    bool keepInPending; /* IN transfers stay submitted between calls (UsbInQueue); what arrived is dropped before a
                           write */
};

/*
 * One locked call on a raw link: send-only, receive-only, or a write followed
 * by a read, after the context's direction; a write that fails to communicate
 * claims the interface and is repeated once. With keepInPending, every write
 * is preceded by dropping the blocks that arrived since the last read: the
 * device sent them before this request went out, so they cannot answer it.
 * A link with a record takes its lock first, and then takes the device: the
 * IN transfers of another connection that stand on it are taken back, and
 * the blocks they brought become this link's (see UsbInQueue).
 */
int32_t UsbCommon_LinkSendCmd(UsbLinkHandle *link, const UsbLinkTransferRule &rule, const _deviceContext *context,
                              const uint8_t *data, uint64_t dataLength, uint8_t *answer, uint64_t *answerLength);
#endif
