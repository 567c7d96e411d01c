/*
 * Core of the general production-control key (COS type 49): the CCID key sender, the
 * pass-through device management and the production-control API.
 */
#ifndef COSAPI_PRODCTRLCOMMONCORE_H
#define COSAPI_PRODCTRLCOMMONCORE_H

#include "senders/BaseAPIEx_CCIDKey.h"
#include "api/device/DevAPI_CCIDLisenceKey.h"
#include "cores/FPModuleFamilyCore.h"
#include "api/prodctrl/ProdCtrlAPI_Common.h"

class ProdCtrlCommonCore : public FPModuleFamilyCore<BaseAPIEx_CCIDKey, DevAPI_CCIDLisenceKey> {
public:
    using FPModuleFamilyCore::FPModuleFamilyCore;
    uint32_t getProdCtrlAPI(ProdCtrlAPI **out) override { return makeAPI<ProdCtrlAPI_Common, BaseAPIEx_CCIDKey>(out); }
};

#endif
