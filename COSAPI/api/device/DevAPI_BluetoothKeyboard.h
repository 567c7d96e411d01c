/*
 * Device management of the Bluetooth keyboard (COS 42): raw commands through
 * the Bluetooth sender only (whose transport answers every request with its
 * not-supported code); device information is not offered.
 */
#ifndef COSAPI_DEVAPI_BLUETOOTHKEYBOARD_H
#define COSAPI_DEVAPI_BLUETOOTHKEYBOARD_H

#include "senders/BaseAPIEx_Bluetooth.h"
#include "api/device/PassThroughDevAPI.h"

class DevAPI_BluetoothKeyboard : public PassThroughDevAPI<BaseAPIEx_Bluetooth, ProtocalParam_Bluetooth> {
public:
    explicit DevAPI_BluetoothKeyboard(BaseAPIEx_Bluetooth *sender);
    ~DevAPI_BluetoothKeyboard() override;
};

#endif
