/* Registration of the cores for their COS types. */
#include "cores/SerialMOCFPModuleCore.h"

#include "COSAPI.h"

COSAPI_REGISTER_CORE(SerialMOCFPModuleCore, COSTYPE_SERIAL_MOC_FP_MODULE);
COSAPI_REGISTER_CORE(SerialFPModulePureCore, COSTYPE_SERIAL_FP_MODULE_PURE);
