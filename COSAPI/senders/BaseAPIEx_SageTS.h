/*
 * Sender of the fingerprint disks: the Sage protocol under the safe-disk
 * channel key.
 */
#ifndef COSAPI_BASEAPIEX_SAGETS_H
#define COSAPI_BASEAPIEX_SAGETS_H

#include "senders/BaseAPIEx_Sage.h"

class BaseAPIEx_SageTS : public BaseAPIEx_Sage {
public:
    BaseAPIEx_SageTS();
    ~BaseAPIEx_SageTS() override;
};

#endif
