/* Registration of the core for its COS types. */
#include "cores/FPDiskQLMNCore.h"

COSAPI_REGISTER_CORE(FPDiskQLMNCore, COSTYPE_MASS_SAGEMULTIDISK);
