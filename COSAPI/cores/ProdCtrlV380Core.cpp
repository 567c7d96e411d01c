/* Registration of the core for its COS type. */
#include "cores/ProdCtrlV380Core.h"

#include "COSAPI.h"

COSAPI_REGISTER_CORE(ProdCtrlV380Core, COSTYPE_CCID_PRODCTRL_V380);
