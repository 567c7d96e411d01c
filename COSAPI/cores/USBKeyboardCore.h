/*
 * Core of the USB keyboard (COS type 41): a USB key sender that never reads
 * a report after an answer, and the pass-through device management.
 */
#ifndef COSAPI_USBKEYBOARDCORE_H
#define COSAPI_USBKEYBOARDCORE_H

#include "senders/BaseAPIEx_USBKey.h"
#include "api/device/DevAPI_USBKey.h"
#include "cores/FPModuleFamilyCore.h"

class USBKeyboardCore : public FPModuleFamilyCore<BaseAPIEx_USBKey, DevAPI_USBKey> {
public:
    using FPModuleFamilyCore::FPModuleFamilyCore;
    uint32_t getUserBaseAPI(BaseAPIEx **out) override { return makeSender<BaseAPIEx_USBKey>(out, (uint8_t)0); }
};

#endif
