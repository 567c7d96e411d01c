/* Self-tests of the USB HID match-on-chip modules; no time-out, no repeats. */
#ifndef COSAPI_TESTAPI_USBFPMODULE_H
#define COSAPI_TESTAPI_USBFPMODULE_H

#include "api/test/TestAPI_SModuleBase.h"

/* Answers the three self-tests of TestAPI_SModuleBase over a BaseAPIEx_USBKey sender. */
class TestAPI_USBFPModule : public TestAPI_SModuleBase {
public:
    explicit TestAPI_USBFPModule(BaseAPIEx_USBKey *sender);
    ~TestAPI_USBFPModule() override;

    /* Not owned: the destructor leaves it alone. When it is null, every test returns
       COSAPI_RET_BASEAPI_INVALID before anything is sent. */
    BaseAPIEx_USBKey *baseAPI;

protected:
    bool hasSender() const override { return baseAPI != nullptr; }
    /* Called only after hasSender holds, because it reads baseAPI's feature record. */
    bool checkValidOffered() const override;
    uint32_t exchange(void *devHandle, _deviceContext *ctx, CmdSet_SModule *request, CmdSet_SModule *response) override;
};

#endif
