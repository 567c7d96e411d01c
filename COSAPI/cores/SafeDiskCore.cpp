/* Registration of the core for its COS types. */
#include "cores/SafeDiskCore.h"

COSAPI_REGISTER_CORE(SafeDiskCore, COSTYPE_MASS_BLOCKDISK, COSTYPE_MASS_SERANODISK);
