/*
 * The owner of one connection's objects.
 */
#include "COSInstance.h"

#include "AuthAPI.h"
#include "BaseAPIEx.h"
#include "DevAPI.h"
#include "DiskAPI.h"
#include "FPAPI.h"
#include "ProdCtrlAPI.h"
#include "RTVBAPI.h"
#include "ReaderAPI.h"
#include "SKFAPI.h"
#include "TestAPI.h"

EWalletAPI::~EWalletAPI() = default;

COSInstance::COSInstance(COSFactoryCore *core, BaseAPIEx *baseAPI, DevAPI *devAPI, EWalletAPI *ewalletAPI,
                         FPAPI *fpAPI, AuthAPI *authAPI, SKFAPI *skfAPI, DiskAPI *diskAPI, TestAPI *testAPI,
                         ReaderAPI *readerAPI, ProdCtrlAPI *prodCtrlAPI, RTVBAPI *rtvbAPI)
    : core(core),
      baseAPI(baseAPI),
      ewalletAPI(ewalletAPI),
      fpAPI(fpAPI),
      authAPI(authAPI),
      devAPI(devAPI),
      skfAPI(skfAPI),
      diskAPI(diskAPI),
      testAPI(testAPI),
      readerAPI(readerAPI),
      prodCtrlAPI(prodCtrlAPI),
      rtvbAPI(rtvbAPI)
{
}

namespace {
template <class T>
void destroy(T *&object)
{
    delete object;
    object = nullptr;
}
}  // namespace

COSInstance::~COSInstance()
{
    destroy(core);
    destroy(baseAPI); /* before the API objects that point to it */
    destroy(devAPI);
    destroy(ewalletAPI);
    destroy(fpAPI);
    destroy(authAPI);
    destroy(skfAPI);
    destroy(diskAPI);
    destroy(testAPI);
    destroy(readerAPI);
    destroy(prodCtrlAPI);
    destroy(rtvbAPI);
}
