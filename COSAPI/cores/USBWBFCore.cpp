/* Registration of the core for its COS type. */
#include "cores/USBWBFCore.h"

#include "COSAPI.h"

COSAPI_REGISTER_CORE(USBWBFCore, COSTYPE_USBWBF_KEY);
