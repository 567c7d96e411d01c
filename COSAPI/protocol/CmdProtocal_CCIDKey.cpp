#include "protocol/CmdProtocal_CCIDKey.h"

using F = CmdProtocal_CCIDKey;
/* The kinds this framer handles, in the order their names are compared. */
constexpr CmdProtocal::Kind kKinds[] = {
    CmdProtocal::kind<F::wrapCmd_BinStream, F::unwrapCmd_BinStream>(CMDSET_NAME_BINSTREAM),
    CmdProtocal::kind<F::wrapCmd_UKeyEx, F::unwrapCmd_UKeyEx>(CMDSET_NAME_UKEYEX, CmdProtocal::Record::required),
    CmdProtocal::kind<F::wrapCmd_UKey, F::unwrapCmd_UKey>(CMDSET_NAME_UKEY, CmdProtocal::Record::required),
};

CMDPROTOCAL_DISPATCH(CmdProtocal_CCIDKey, kKinds)
