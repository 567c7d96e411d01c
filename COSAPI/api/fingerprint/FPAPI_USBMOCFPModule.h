/*
 * Fingerprint API of the match-on-chip modules on USB HID. The verification
 * poll waits at most 900 ms and the abort at most 100 ms for each report;
 * every other exchange waits without limit. No repeats.
 */
#ifndef COSAPI_FPAPI_USBMOCFPMODULE_H
#define COSAPI_FPAPI_USBMOCFPMODULE_H

#include "api/fingerprint/FPAPI_SModuleBase.h"

#define USBMOC_VERIFY_POLL_TIMEOUT_MS 900u
#define USBMOC_ABORT_TIMEOUT_MS       100u

class FPAPI_USBMOCFPModule : public FPAPI_SModuleBase {
public:
    explicit FPAPI_USBMOCFPModule(BaseAPIEx_USBKey *sender);
    ~FPAPI_USBMOCFPModule() override;

    BaseAPIEx_USBKey *baseAPI;

protected:
    bool hasSender() const override { return baseAPI != nullptr; }
    uint64_t commandDataRoom() const override { return SModuleFP_DataRoom(baseAPI); }
    bool verifyListAllowed() const override;
    uint32_t exchange(void *devHandle, _deviceContext *ctx, CmdSet_SModule *request, CmdSet_SModule *response,
                      Purpose purpose) override;
};

#endif
