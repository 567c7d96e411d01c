/* Registration of the cores for their COS types. */
#include "cores/USBMOCFPModuleCore.h"

#include "COSAPI.h"

// One core class answers all six COS types listed, so each of them gets the USB key sender and the
// same device-management, fingerprint and self-test classes.
COSAPI_REGISTER_CORE(USBMOCFPModuleCore, COSTYPE_HID_FP_MODULE,
                                         COSTYPE_HID_HALCYQ2,
                                         COSTYPE_HID_HALCYQ2_QRV,
                                         COSTYPE_HID_HALCYQ2_MERLAN,
                                         COSTYPE_HID_DAVLOK,
                                         COSTYPE_HID_MOCH_QRV_MOC);
// The pass-through type needs its own core: its fingerprint and self-test slots are left void, so
// those getters store null and return success.
COSAPI_REGISTER_CORE(USBFPModulePureCore, COSTYPE_HID_HALCYQ2_PURE);
