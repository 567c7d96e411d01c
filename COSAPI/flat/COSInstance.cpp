/*
 * The owner of one connection's objects.
 */
#include "flat/COSInstance.h"

#include "api/pin/AuthAPI.h"
#include "senders/BaseAPIEx.h"
#include "api/device/DevAPI.h"
#include "api/disk/DiskAPI.h"
#include "api/fingerprint/FPAPI.h"
#include "api/prodctrl/ProdCtrlAPI.h"
#include "api/bankkey/RTVBAPI.h"
#include "api/reader/ReaderAPI.h"
#include "api/skf/SKFAPI.h"
#include "api/test/TestAPI.h"

EWalletAPI::~EWalletAPI() = default;

// The instance takes ownership of every pointer passed in, and any of them may be null. The
// factory relies on this to build a stack bundle of partly made objects.
COSInstance::COSInstance(COSFactoryCore *core, BaseAPIEx *baseAPI, DevAPI *devAPI, EWalletAPI *ewalletAPI, FPAPI *fpAPI,
                         AuthAPI *authAPI, SKFAPI *skfAPI, DiskAPI *diskAPI, TestAPI *testAPI, ReaderAPI *readerAPI,
                         ProdCtrlAPI *prodCtrlAPI, RTVBAPI *rtvbAPI)
    : core(core), baseAPI(baseAPI), ewalletAPI(ewalletAPI), fpAPI(fpAPI), authAPI(authAPI), devAPI(devAPI),
      skfAPI(skfAPI), diskAPI(diskAPI), testAPI(testAPI), readerAPI(readerAPI), prodCtrlAPI(prodCtrlAPI),
      rtvbAPI(rtvbAPI)
{}

namespace {
template <class T>
void destroy(T *&object)
{
    // Nulling the member after deleting it means no dangling pointer is left behind.
    delete object;
    object = nullptr;
}
}  // namespace

COSInstance::~COSInstance()
{
    // Every member is deleted even when it is null. That is why the same destructor both frees a
    // complete connection and cleans up after a failed build.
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
