/* Registration of the core for its COS type. */
#include "ProdCtrlCommonCore.h"

#include "COSAPI.h"

COSAPI_REGISTER_CORE(ProdCtrlCommonCore, COSTYPE_CCID_PRODCTRL_COMMON);
