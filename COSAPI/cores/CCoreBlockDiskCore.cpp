/* Registration of the core for its COS types. */
#include "cores/CCoreBlockDiskCore.h"

COSAPI_REGISTER_CORE(CCoreBlockDiskCore, COSTYPE_CCORE_BLOCKDISK);
