/*
 * A firmware update or download under way on the calling thread, and the refusal of a second one
 * that would start inside it (from its progress callback) on the same device.
 */
#ifndef COSAPI_FIRMWARELOAD_H
#define COSAPI_FIRMWARELOAD_H

#include "flat/COSHandleTable.h"

/*
 * A loader's update is one transaction on the device, and the connection's
 * lock and the device's record are recursive so that a progress callback
 * can call other functions on the handle. A second update started from
 * there would run nested inside the first and put its records between the
 * first one's: the device would end with both images mixed. Each update
 * therefore marks its device on its own thread for as long as it runs, and
 * an update that finds its device marked there is refused before anything
 * of it is sent. Only the thread of the running update can start one
 * nested in it: another thread's waits for the connection or the device as
 * any call does.
 *
 * The device is the connection's record (shared by every connection of the
 * process to it); a connection without one (a program's own transport)
 * stands for its device itself.
 */
class FirmwareLoad {
public:
    explicit FirmwareLoad(const _COSAPIContext *context);
    ~FirmwareLoad();
    FirmwareLoad(const FirmwareLoad &) = delete;
    FirmwareLoad &operator=(const FirmwareLoad &) = delete;

    /* An update of the same device already runs on this thread: this one
     * must not begin (COSAPI_RET_DEV_BUSY). */
    bool nested() const { return nested_; }

private:
    const void *device_;
    bool nested_;
    /* The update this one runs inside, on this thread (another device's). */
    FirmwareLoad *outer_;
};

#endif
