/* Self-tests of the serial fingerprint modules (match-on-chip and
 * match-on-host). */
#ifndef COSAPI_TESTAPI_SERIALFPMODULE_H
#define COSAPI_TESTAPI_SERIALFPMODULE_H

#include "senders/BaseAPIEx_SerialFPModule.h"
#include "api/test/TestAPI_SModuleBase.h"

/* Serial modules (match-on-chip and match-on-host): the sender's repeating
 * form. */
class TestAPI_SerialFPModule : public TestAPI_SModuleBase {
public:
    explicit TestAPI_SerialFPModule(BaseAPIEx_SerialFPModule *sender);
    ~TestAPI_SerialFPModule() override;

    BaseAPIEx_SerialFPModule *baseAPI;

protected:
    bool hasSender() const override { return baseAPI != nullptr; }
    bool checkValidOffered() const override;
    uint32_t exchange(void *devHandle, _deviceContext *ctx, CmdSet_SModule *request, CmdSet_SModule *response) override;
};

#endif
