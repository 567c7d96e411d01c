/*
 * Self-tests of the module behind USB mass storage. It has no feature
 * record, so the validity check is always sent.
 */
#ifndef COSAPI_TESTAPI_BHOLMMODULE_H
#define COSAPI_TESTAPI_BHOLMMODULE_H

#include "api/test/TestAPI_SModuleBase.h"

class TestAPI_BHolmModule : public TestAPI_SModuleBase {
public:
    explicit TestAPI_BHolmModule(BaseAPIEx_BHolmModule *sender);
    ~TestAPI_BHolmModule() override;

    BaseAPIEx_BHolmModule *baseAPI;

protected:
    bool hasSender() const override { return baseAPI != nullptr; }
    bool checkValidOffered() const override { return true; }
    uint32_t exchange(void *devHandle, _deviceContext *ctx, CmdSet_SModule *request, CmdSet_SModule *response) override;
};

#endif
