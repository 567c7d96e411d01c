/* Registration of the core for its COS type. */
#include "cores/USBKeyboardCore.h"

#include "COSAPI.h"

COSAPI_REGISTER_CORE(USBKeyboardCore, COSTYPE_HID_USB_KEYBOARD);
