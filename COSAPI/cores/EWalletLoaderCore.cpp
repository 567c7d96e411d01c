/* Registration of the core for its COS types. */
#include "cores/EWalletLoaderCore.h"

#include "COSAPI.h"

COSAPI_REGISTER_CORE(EWalletLoaderCore, COSTYPE_HID_EWALLET_LOADER, COSTYPE_HID_HALCYQ2_LOADER, COSTYPE_HID_WBF_LOADER);
