/* Registration of the core for its COS type. */
#include "cores/USBMultiCardCore.h"

#include "COSAPI.h"

COSAPI_REGISTER_CORE(USBMultiCardCore, COSTYPE_HID_MULTICARD_READER);
