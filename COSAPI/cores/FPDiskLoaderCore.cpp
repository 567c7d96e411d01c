/* Registration of the core for its COS type. */
#include "cores/FPDiskLoaderCore.h"

#include "COSAPI.h"

COSAPI_REGISTER_CORE(FPDiskLoaderCore, COSTYPE_MASS_FPDISK_LOADER);
