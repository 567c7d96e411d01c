/*
 * Core of the multi-slot card reader (COS type 21): the USB key sender, the
 * reader's device management and its reader API.
 */
#ifndef COSAPI_USBMULTICARDCORE_H
#define COSAPI_USBMULTICARDCORE_H

#include "senders/BaseAPIEx_USBKey.h"
#include "api/device/DevAPI_USBMultiCard.h"
#include "cores/FPModuleFamilyCore.h"
#include "api/reader/ReaderAPI_USBMultiCard.h"

class USBMultiCardCore : public FPModuleFamilyCore<BaseAPIEx_USBKey, DevAPI_USBMultiCard> {
public:
    using FPModuleFamilyCore::FPModuleFamilyCore;
    uint32_t getReaderAPI(ReaderAPI **out) override { return makeAPI<ReaderAPI_USBMultiCard, BaseAPIEx_USBKey>(out); }
};

#endif
