/* Registration of the core for its COS types. */
#include "cores/FPDiskType3Core.h"

COSAPI_REGISTER_CORE(FPDiskType3Core, COSTYPE_MASS_OBRELDISK3);
