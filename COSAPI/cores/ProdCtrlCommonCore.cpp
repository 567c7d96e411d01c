/* Registration of the core for its COS type. */
#include "cores/ProdCtrlCommonCore.h"

#include "COSAPI.h"

COSAPI_REGISTER_CORE(ProdCtrlCommonCore, COSTYPE_CCID_PRODCTRL_COMMON);
