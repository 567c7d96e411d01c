/* Production-control interface: every operation has its default in the header. */
#include "api/prodctrl/ProdCtrlAPI.h"

ProdCtrlAPI::~ProdCtrlAPI() = default;
