/*
 * Device management of the USB keys without a command family of their own
 * in the library (home key, USB keyboard): raw commands over the HID sender
 * only. Device information is not offered; every other operation keeps the
 * DevAPI default.
 */
#ifndef COSAPI_DEVAPI_USBKEY_H
#define COSAPI_DEVAPI_USBKEY_H

#include "senders/BaseAPIEx_USBKey.h"
#include "api/device/PassThroughDevAPI.h"

class DevAPI_USBKey : public PassThroughDevAPI<BaseAPIEx_USBKey, ProtocalParam_USBKey> {
public:
    explicit DevAPI_USBKey(BaseAPIEx_USBKey *sender);
    ~DevAPI_USBKey() override;
};

#endif
