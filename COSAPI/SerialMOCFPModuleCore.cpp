/* Registration of the core for its COS types. */
#include "SerialMOCFPModuleCore.h"

#include "COSAPI.h"

COSAPI_REGISTER_CORE(SerialMOCFPModuleCore, COSTYPE_SERIAL_MOC_FP_MODULE);
