/* Registration of the core for its COS types. */
#include "cores/FPDiskType1Core.h"

COSAPI_REGISTER_CORE(FPDiskType1Core, COSTYPE_MASS_OBRELDISK);
