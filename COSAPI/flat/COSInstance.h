/*
 * The owner of one connection's objects: the core that made them, the shared
 * sender and at most one object of each API family. Destruction frees the
 * core first, then the sender, then the API objects, so no API object's
 * destructor may use its sender.
 */
#ifndef COSAPI_COSINSTANCE_H
#define COSAPI_COSINSTANCE_H

#include "cores/COSFactoryCore.h"

/* The e-wallet family has a place in every connection but no device type
   offers it: the member is always null. */
class EWalletAPI {
public:
    virtual ~EWalletAPI();
};

class COSInstance {
public:
    /* Note the order: the device API comes third here but sits sixth among
       the members. */
    COSInstance(COSFactoryCore *core, BaseAPIEx *baseAPI, DevAPI *devAPI, EWalletAPI *ewalletAPI, FPAPI *fpAPI,
                AuthAPI *authAPI, SKFAPI *skfAPI, DiskAPI *diskAPI, TestAPI *testAPI, ReaderAPI *readerAPI,
                ProdCtrlAPI *prodCtrlAPI, RTVBAPI *rtvbAPI);
    ~COSInstance();
    COSInstance(const COSInstance &) = delete;
    COSInstance &operator=(const COSInstance &) = delete;

    /* The connection's core; it does not own the objects it made. */
    COSFactoryCore *core;
    BaseAPIEx *baseAPI;
    EWalletAPI *ewalletAPI;
    FPAPI *fpAPI;
    AuthAPI *authAPI;
    DevAPI *devAPI;
    SKFAPI *skfAPI;
    DiskAPI *diskAPI;
    TestAPI *testAPI;
    ReaderAPI *readerAPI;
    ProdCtrlAPI *prodCtrlAPI;
    RTVBAPI *rtvbAPI;
};

#endif
