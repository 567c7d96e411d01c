/*
 * Pass-through device management of the production-control keys.
 */
#include "api/device/DevAPI_CCIDLisenceKey.h"

DevAPI_CCIDLisenceKey::DevAPI_CCIDLisenceKey(BaseAPIEx_CCIDKey *sender) : PassThroughDevAPI(sender) {}

DevAPI_CCIDLisenceKey::~DevAPI_CCIDLisenceKey() {}
