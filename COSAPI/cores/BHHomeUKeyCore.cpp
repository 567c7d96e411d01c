/* Registration of the core for its COS type. */
#include "cores/BHHomeUKeyCore.h"

#include "COSAPI.h"

COSAPI_REGISTER_CORE(BHHomeUKeyCore, COSTYPE_HID_BHHOME_UKEY);
