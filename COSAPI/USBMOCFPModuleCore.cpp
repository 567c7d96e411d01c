/* Registration of the core for its COS types. */
#include "USBMOCFPModuleCore.h"

#include "COSAPI.h"

// One core class serves these six COS types, so a connection of any of them gets the full USB
// match-on-chip family over the USB key sender.
COSAPI_REGISTER_CORE(USBMOCFPModuleCore, COSTYPE_HID_FP_MODULE,
                                         COSTYPE_HID_HALCYQ2,
                                         COSTYPE_HID_HALCYQ2_QRV,
                                         COSTYPE_HID_HALCYQ2_MERLAN,
                                         COSTYPE_HID_DAVLOK,
                                         COSTYPE_HID_MOCH_QRV_MOC);
