/* Registration of the core for its COS type. */
#include "SerialFPModulePureCore.h"

#include "COSAPI.h"

COSAPI_REGISTER_CORE(SerialFPModulePureCore, COSTYPE_SERIAL_FP_MODULE_PURE);
