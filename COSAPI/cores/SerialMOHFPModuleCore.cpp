/* Registration of the core for its COS types. */
#include "cores/SerialMOHFPModuleCore.h"

#include "COSAPI.h"

COSAPI_REGISTER_CORE(SerialMOHFPModuleCore, COSTYPE_SERIAL_MOH_FP_MODULE);
