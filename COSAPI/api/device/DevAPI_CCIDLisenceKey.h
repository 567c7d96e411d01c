/*
 * Device management of the production-control keys (COS 28, 49): raw
 * commands through the CCID key sender only; device information is not
 * offered. The keys' own operations are their production-control API.
 */
#ifndef COSAPI_DEVAPI_CCIDLISENCEKEY_H
#define COSAPI_DEVAPI_CCIDLISENCEKEY_H

#include "senders/BaseAPIEx_CCIDKey.h"
#include "api/device/PassThroughDevAPI.h"

class DevAPI_CCIDLisenceKey : public PassThroughDevAPI<BaseAPIEx_CCIDKey, ProtocalParam_CCIDKey> {
public:
    explicit DevAPI_CCIDLisenceKey(BaseAPIEx_CCIDKey *sender);
    ~DevAPI_CCIDLisenceKey() override;
};

#endif
