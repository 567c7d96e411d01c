#include "protocol/CmdProtocal_Bluetooth.h"

using F = CmdProtocal_Bluetooth;
/* The kinds this framer handles, in the order their names are compared. */
constexpr CmdProtocal::Kind kKinds[] = {
    CmdProtocal::kind<F::wrapCmd_BinStream, F::unwrapCmd_BinStream>(CMDSET_NAME_BINSTREAM),
    CmdProtocal::kind<F::wrapCmd_SModuleBin, F::unwrapCmd_SModuleBin>(CMDSET_NAME_SMODULEBIN),
};

CMDPROTOCAL_DISPATCH(CmdProtocal_Bluetooth, kKinds)
