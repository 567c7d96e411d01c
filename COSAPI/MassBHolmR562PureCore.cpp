/* Registration of the core for its COS type. */
#include "MassBHolmR562PureCore.h"

#include "COSAPI.h"

COSAPI_REGISTER_CORE(MassBHolmR562PureCore, COSTYPE_MASS_BHOLM_R562_PURE);
