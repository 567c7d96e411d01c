/*
 * Builds and discards one exchange's control record, with busy-polling on.
 */
#include "protocol/CmdControlParam.h"

CmdControlParam::CmdControlParam() : pollWhileBusy(1) {}

CmdControlParam::~CmdControlParam() {}
