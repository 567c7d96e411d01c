/*
 * Pass-through device management of the home key and the USB keyboard.
 */
#include "api/device/DevAPI_USBKey.h"

DevAPI_USBKey::DevAPI_USBKey(BaseAPIEx_USBKey *sender) : PassThroughDevAPI(sender) {}

DevAPI_USBKey::~DevAPI_USBKey() {}
