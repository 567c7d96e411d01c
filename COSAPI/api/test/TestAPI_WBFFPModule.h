/* Self-tests of the WBF modules, match-on-chip and match-on-host. */
#ifndef COSAPI_TESTAPI_WBFFPMODULE_H
#define COSAPI_TESTAPI_WBFFPMODULE_H

#include "api/test/TestAPI_SModuleBase.h"

/* Module self-tests over a BaseAPIEx_WBFKey sender; the test logic itself is in
   TestAPI_SModuleBase. */
class TestAPI_WBFFPModule : public TestAPI_SModuleBase {
public:
    explicit TestAPI_WBFFPModule(BaseAPIEx_WBFKey *sender);
    ~TestAPI_WBFFPModule() override;

    /* Borrowed and never deleted here. When it is null, each test stops with
       COSAPI_RET_BASEAPI_INVALID. */
    BaseAPIEx_WBFKey *baseAPI;

protected:
    bool hasSender() const override { return baseAPI != nullptr; }
    /* Reached only once hasSender is true, since it reads baseAPI->feature. */
    bool checkValidOffered() const override;
    uint32_t exchange(void *devHandle, _deviceContext *ctx, CmdSet_SModule *request, CmdSet_SModule *response) override;
};

#endif
