/* Registration of the core for its COS type. */
#include "cores/FPDiskTestCOSCore.h"

#include "COSAPI.h"

COSAPI_REGISTER_CORE(FPDiskTestCOSCore, COSTYPE_MASS_FPDISK_TESTCOS);
