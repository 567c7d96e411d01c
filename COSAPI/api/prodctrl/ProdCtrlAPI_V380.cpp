/*
 * The V380 production-control key's traits.
 */
#include "api/prodctrl/ProdCtrlAPI_V380.h"

ProdCtrlAPI_V380::ProdCtrlAPI_V380(BaseAPIEx_CCIDKey *sender) : ProdCtrlKeyAPI(sender, ProdCtrlTraits{1, false}) {}

ProdCtrlAPI_V380::~ProdCtrlAPI_V380() {}
