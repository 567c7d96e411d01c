#include "protocol/CmdProtocal_CCore.h"

using F = CmdProtocal_CCore;
/* The kinds this framer handles, in the order their names are compared. */
constexpr CmdProtocal::Kind kKinds[] = {
    CmdProtocal::kind<F::wrapCmd_BinStream, F::unwrapCmd_BinStream>(CMDSET_NAME_BINSTREAM),
    CmdProtocal::kind<F::wrapCmd_UKeyEx, F::unwrapCmd_UKeyEx>(CMDSET_NAME_UKEYEX),
};

CMDPROTOCAL_DISPATCH(CmdProtocal_CCore, kKinds)
