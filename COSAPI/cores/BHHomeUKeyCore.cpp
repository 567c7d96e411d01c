/* Registration of the core for its COS type. */
#include "BHHomeUKeyCore.h"

#include "COSAPI.h"

COSAPI_REGISTER_CORE(BHHomeUKeyCore, COSTYPE_HID_BHHOME_UKEY);
