/* Registration of the core for its COS types. */
#include "cores/WBFMOHFPModuleCore.h"

#include "COSAPI.h"

COSAPI_REGISTER_CORE(WBFMOHFPModuleCore, COSTYPE_HID_HALCYQ2_MOH, COSTYPE_USBWBF_MOH_QRV, COSTYPE_USBWBF_MOCH_QRV);
