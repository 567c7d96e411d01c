/*
 * Pass-through device management of the Bluetooth keyboard.
 */
#include "api/device/DevAPI_BluetoothKeyboard.h"

DevAPI_BluetoothKeyboard::DevAPI_BluetoothKeyboard(BaseAPIEx_Bluetooth *sender) : PassThroughDevAPI(sender) {}

DevAPI_BluetoothKeyboard::~DevAPI_BluetoothKeyboard() {}
