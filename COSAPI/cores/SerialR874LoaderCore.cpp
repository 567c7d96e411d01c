/* Registration of the core for its COS types. */
#include "cores/SerialR874LoaderCore.h"

#include "COSAPI.h"

COSAPI_REGISTER_CORE(SerialR874LoaderCore, COSTYPE_SERIAL_R874_LOADER);
