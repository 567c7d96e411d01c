/* Production-control interface: every operation has its default in the header. */
#include "ProdCtrlAPI.h"

ProdCtrlAPI::~ProdCtrlAPI() = default;
