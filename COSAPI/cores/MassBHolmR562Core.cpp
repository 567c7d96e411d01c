/* Registration of the cores for their COS types. */
#include "cores/MassBHolmR562Core.h"

#include "COSAPI.h"

COSAPI_REGISTER_CORE(MassBHolmR562Core, COSTYPE_MASS_BHOLM_R562);
COSAPI_REGISTER_CORE(MassBHolmR562PureCore, COSTYPE_MASS_BHOLM_R562_PURE);
