/*
 * Production-control API of the general key (COS 49): usage counters 0 and
 * 1 and every operation.
 */
#ifndef COSAPI_PRODCTRLAPI_COMMON_H
#define COSAPI_PRODCTRLAPI_COMMON_H

#include "api/prodctrl/ProdCtrlKeyAPI.h"

class ProdCtrlAPI_Common : public ProdCtrlKeyAPI {
public:
    explicit ProdCtrlAPI_Common(BaseAPIEx_CCIDKey *sender);
    ~ProdCtrlAPI_Common() override;
};

#endif
