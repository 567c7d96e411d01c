/*
 * The factory of one COS type's objects: the connection's sender and at most
 * one object of each API family. Family cores derive from CommonCore.
 */
#ifndef COSAPI_COSFACTORYCORE_H
#define COSAPI_COSFACTORYCORE_H

#include <stdint.h>

#include "COSAPI.h"

class BaseAPIEx;
class EWalletAPI;
class FPAPI;
class AuthAPI;
class DevAPI;
class SKFAPI;
class DiskAPI;
class TestAPI;
class ReaderAPI;
class ProdCtrlAPI;
class RTVBAPI;

/* Every getter takes an out-pointer and returns a COSAPI_RET_* code. */
class COSFactoryCore {
public:
    explicit COSFactoryCore(_COSAPI_COSTYPE cosType) : cosType(cosType) {}
    virtual ~COSFactoryCore();

    virtual uint32_t getBaseAPI(BaseAPIEx **out) = 0;
    virtual uint32_t getEWalletAPI(EWalletAPI **out) = 0;
    virtual uint32_t getFPAPI(FPAPI **out) = 0;
    virtual uint32_t getAuthAPI(AuthAPI **out) = 0;
    virtual uint32_t getDevAPI(DevAPI **out) = 0;
    virtual uint32_t getSKFAPI(SKFAPI **out) = 0;
    virtual uint32_t getDiskAPI(DiskAPI **out) = 0;
    virtual uint32_t getTestAPI(TestAPI **out) = 0;
    virtual uint32_t getReaderAPI(ReaderAPI **out) = 0;
    virtual uint32_t getProdCtrlAPI(ProdCtrlAPI **out) = 0;
    virtual uint32_t getRTVBAPI(RTVBAPI **out) = 0;

    /* A new fingerprint object of this core's family over a sender that is
       not this core's (another connection's, owned elsewhere): null when the
       family has none, or when that sender is not of the family's sender
       class. Used to send the family's abort on a connection of another
       type to the same device. */
    virtual uint32_t getFPAPIOver(BaseAPIEx *sender, FPAPI **out);

    /* The COS type this core object was constructed for. */
    _COSAPI_COSTYPE cosType;
};

#endif
