/*
 * Production-control API of the V380 key (COS 28): usage counter 0 and
 * AES-256 only; every other operation answers NOT_SUPPORTED.
 */
#ifndef COSAPI_PRODCTRLAPI_V380_H
#define COSAPI_PRODCTRLAPI_V380_H

#include "api/prodctrl/ProdCtrlKeyAPI.h"

class ProdCtrlAPI_V380 : public ProdCtrlKeyAPI {
public:
    explicit ProdCtrlAPI_V380(BaseAPIEx_CCIDKey *sender);
    ~ProdCtrlAPI_V380() override;
};

#endif
