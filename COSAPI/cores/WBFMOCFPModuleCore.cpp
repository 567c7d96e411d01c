/* Registration of the core for its COS types. */
#include "cores/WBFMOCFPModuleCore.h"

#include "COSAPI.h"

COSAPI_REGISTER_CORE(WBFMOCFPModuleCore, COSTYPE_USBWBF_MOCH_QRV_MOC);
