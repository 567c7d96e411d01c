/*
 * One hold of a device's record over a sequence of exchanges that depend on each other.
 */
#include "common/DeviceTransaction.h"

#include "CCID.h"
#include "DeviceIo.h"
#include "DeviceOperation.h"
#include "common/COSCommon.h"

DeviceRecord *DeviceTransaction::recordOf(const void *deviceHandle)
{
    if (DeviceRecord *record = DeviceIo_Inner_RecordOf(deviceHandle))
        return record;
    /* A reader keeps its own record, over the exchanges of every connection
     * to its card; it runs no operations across calls, so the device layer
     * does not hand it out with the others. */
    const _deviceHandle *device = static_cast<const _deviceHandle *>(deviceHandle);
    if (device == nullptr || device->funcList == nullptr || device->funcList->connect != CCID_Connect_Ex ||
        device->transportHandle == nullptr)
        return nullptr;
    return static_cast<const _ccidHandle *>(device->transportHandle)->record.get();
}

DeviceTransaction::DeviceTransaction(void *deviceHandle)
{
    DeviceRecord *record = recordOf(deviceHandle);
    if (record == nullptr)
        return;
    /* The connection as the exchanges' own holds name it: its transport
     * handle. */
    hold_.emplace(*record, static_cast<const _deviceHandle *>(deviceHandle)->transportHandle);
    if (!hold_->held())
        code_ = COSCommon_DeviceIoRetConvert(hold_->code());
}
