/* Registration of the core for its COS types. */
#include "MassBHolmR562Core.h"

#include "COSAPI.h"

COSAPI_REGISTER_CORE(MassBHolmR562Core, COSTYPE_MASS_BHOLM_R562);
