/*
 * Core of the TF-card key (COS types 39 and 43): the TF-card sender, shared
 * by the key's PIN, device-management and bank-key APIs.
 */
#ifndef COSAPI_CCORETFCORE_H
#define COSAPI_CCORETFCORE_H

#include "api/pin/AuthAPI_CCoreTF.h"
#include "senders/BaseAPIEx_CCore.h"
#include "cores/CommonCore.h"
#include "api/device/DevAPI_CCoreTF.h"
#include "api/bankkey/RTVBAPI_CCoreTF.h"

class CCoreTFCore : public CommonCore {
public:
    using CommonCore::CommonCore;
    uint32_t getUserBaseAPI(BaseAPIEx **out) override { return makeSender<BaseAPIEx_CCore>(out); }
    uint32_t getAuthAPI(AuthAPI **out) override { return makeAPI<AuthAPI_CCoreTF, BaseAPIEx_CCore>(out); }
    uint32_t getDevAPI(DevAPI **out) override { return makeAPI<DevAPI_CCoreTF, BaseAPIEx_CCore>(out); }
    uint32_t getRTVBAPI(RTVBAPI **out) override { return makeAPI<RTVBAPI_CCoreTF, BaseAPIEx_CCore>(out); }
};

#endif
