/* Registration of the core for its COS types. */
#include "cores/FPDiskType2Core.h"

COSAPI_REGISTER_CORE(FPDiskType2Core, COSTYPE_MASS_OBRELDISK2);
