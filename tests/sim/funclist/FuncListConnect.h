/*
 * Opens a connection to a registered simulated device the way
 * COSAPI_Connect opens one, for the COS types whose built-in transport
 * cannot be replaced by a user function list: the transport channel, the
 * COS type's objects, then the device object's initdevice. On failure
 * everything opened is closed and freed again and *handle stays as it was.
 *
 * Header-only and test-only: it drives the library, so it is never part of
 * the simulator library itself.
 */
#ifndef COSAPI_SIM_FUNCLIST_CONNECT_H
#define COSAPI_SIM_FUNCLIST_CONNECT_H

#include "COSAPI.h"
#include "flat/COSAPI_Connect.h"
#include "common/COSCommon.h"
#include "flat/COSInstance.h"
#include "api/device/DevAPI.h"
#include "funclist/FuncListDevice.h"

namespace sim {

inline uint32_t connectLikeCOSAPI(const FuncListRegistration &reg, _COSAPI_COSTYPE cosType, void **handle)
{
    const _DEV_ENUM_ELEMENT element = reg.element();
    void *devHandle = nullptr;
    const int32_t io = DeviceIo_Connect_Ex(&element, nullptr, &devHandle);
    if (io != DEVIO_RET_OK)
        return COSCommon_DeviceIoRetConvert(io);
    return COSAPI_Inner_ConnectDevice(devHandle, nullptr, cosType, handle);
}

}  // namespace sim

#endif
