/*
 * Core of the V380 production-control key (COS type 28): the CCID key sender, the
 * pass-through device management and the production-control API.
 */
#ifndef COSAPI_PRODCTRLV380CORE_H
#define COSAPI_PRODCTRLV380CORE_H

#include "senders/BaseAPIEx_CCIDKey.h"
#include "api/device/DevAPI_CCIDLisenceKey.h"
#include "cores/FPModuleFamilyCore.h"
#include "api/prodctrl/ProdCtrlAPI_V380.h"

class ProdCtrlV380Core : public FPModuleFamilyCore<BaseAPIEx_CCIDKey, DevAPI_CCIDLisenceKey> {
public:
    using FPModuleFamilyCore::FPModuleFamilyCore;
    uint32_t getProdCtrlAPI(ProdCtrlAPI **out) override { return makeAPI<ProdCtrlAPI_V380, BaseAPIEx_CCIDKey>(out); }
};

#endif
