/* Registration of the core for its COS type. */
#include "cores/ModuleKeyCore.h"

#include "COSAPI.h"

COSAPI_REGISTER_CORE(FPModuleCore, COSTYPE_HID_FPMODULE_KEY);
