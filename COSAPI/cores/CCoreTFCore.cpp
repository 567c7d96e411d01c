/* Registration of the core for its COS types. */
#include "cores/CCoreTFCore.h"

#include "COSAPI.h"

COSAPI_REGISTER_CORE(CCoreTFCore, COSTYPE_MASS_TFCARD, COSTYPE_CCORE_TFCARD);
