/* Registration of the core for its COS type. */
#include "BluetoothKeyboardCore.h"

#include "COSAPI.h"

COSAPI_REGISTER_CORE(BluetoothKeyboardCore, COSTYPE_BLUETOOTH_KEYBOARD);
