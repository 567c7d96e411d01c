/*
 * The general production-control key's traits.
 */
#include "api/prodctrl/ProdCtrlAPI_Common.h"

ProdCtrlAPI_Common::ProdCtrlAPI_Common(BaseAPIEx_CCIDKey *sender) : ProdCtrlKeyAPI(sender, ProdCtrlTraits{2, true}) {}

ProdCtrlAPI_Common::~ProdCtrlAPI_Common() {}
