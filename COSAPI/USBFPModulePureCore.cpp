/* Registration of the core for its COS type. */
#include "USBFPModulePureCore.h"

#include "COSAPI.h"

COSAPI_REGISTER_CORE(USBFPModulePureCore, COSTYPE_HID_HALCYQ2_PURE);
