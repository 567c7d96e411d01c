/*
 * Core of the Bluetooth keyboard (COS type 42): the Bluetooth sender and the
 * pass-through device management.
 */
#ifndef COSAPI_BLUETOOTHKEYBOARDCORE_H
#define COSAPI_BLUETOOTHKEYBOARDCORE_H

#include "senders/BaseAPIEx_Bluetooth.h"
#include "api/device/DevAPI_BluetoothKeyboard.h"
#include "cores/FPModuleFamilyCore.h"

class BluetoothKeyboardCore : public FPModuleFamilyCore<BaseAPIEx_Bluetooth, DevAPI_BluetoothKeyboard> {
public:
    using FPModuleFamilyCore::FPModuleFamilyCore;
};

#endif
