/* Registration of the core for its COS types. */
#include "cores/SerialFPLoaderCore.h"

#include "COSAPI.h"

COSAPI_REGISTER_CORE(SerialFPLoaderCore, COSTYPE_SERIAL_FP_LOADER);
