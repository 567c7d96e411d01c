/* Registration of the core for its COS types. */
#include "cores/SageDiskCore.h"

COSAPI_REGISTER_CORE(SageDiskCore, COSTYPE_MASS_SAGE_261, COSTYPE_MASS_SAGE_3861, COSTYPE_MASS_SAGE_3639);
