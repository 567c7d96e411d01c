/* Registration of the core for its COS type. */
#include "cores/BluetoothKeyboardCore.h"

#include "COSAPI.h"

COSAPI_REGISTER_CORE(BluetoothKeyboardCore, COSTYPE_BLUETOOTH_KEYBOARD);
