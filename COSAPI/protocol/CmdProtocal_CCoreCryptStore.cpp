/*
 * Dispatches through an empty table, refusing every command set as unsupported.
 */
#include "protocol/CmdProtocal_CCoreCryptStore.h"

CMDPROTOCAL_DISPATCH(CmdProtocal_CCoreCryptStore, {})
