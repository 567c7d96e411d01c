/*
 * Connection factory and the registry of family cores.
 */
#include "flat/COSFactory.h"

#include <map>
#include <mutex>
#include <new>

#include "flat/COSInstance.h"

namespace {

// One maker per COS type, and registering again for a type replaces the old maker; lock guards
// makers because registration and lookup may run on any thread.
struct CoreRegistry {
    std::mutex lock;
    std::map<_COSAPI_COSTYPE, COSCoreMaker> makers;
};

/* Built on first use, so that cores may register from any file's static
   initialisation. */
CoreRegistry &registry()
{
    static CoreRegistry instance;
    return instance;
}

}  // namespace

COSCoreMaker COSFactory::registerCore(_COSAPI_COSTYPE cosType, COSCoreMaker maker)
{
    CoreRegistry &reg = registry();
    std::lock_guard<std::mutex> guard(reg.lock);
    COSCoreMaker previous = nullptr;
    // Worked cases: registering A for a free type returns null; then registering B returns A and
    // keeps B; then registering null erases the entry and returns B; registering null for a type
    // with no entry changes nothing and returns null.
    auto it = reg.makers.find(cosType);
    if (it != reg.makers.end()) {
        previous = it->second;
        if (maker != nullptr)
            it->second = maker;
        else
            reg.makers.erase(it);
    } else if (maker != nullptr) {
        reg.makers.emplace(cosType, maker);
    }
    return previous;
}

COSCoreMaker COSFactory::coreMaker(_COSAPI_COSTYPE cosType)
{
    CoreRegistry &reg = registry();
    std::lock_guard<std::mutex> guard(reg.lock);
    auto it = reg.makers.find(cosType);
    return it == reg.makers.end() ? nullptr : it->second;
}

COSCoreRegistration::COSCoreRegistration(COSCoreMaker maker, std::initializer_list<_COSAPI_COSTYPE> cosTypes)
{
    // Each type's replaced maker is recorded in list order. A type listed twice, as {X, X},
    // records (X, old maker) and then (X, maker).
    for (_COSAPI_COSTYPE type : cosTypes)
        previous_.emplace_back(type, COSFactory::registerCore(type, maker));
}

COSCoreRegistration::~COSCoreRegistration()
{
    // Restoring in reverse undoes the registrations newest first. In the {X, X} case, X gets maker
    // back and then the old maker, so X ends as it was before.
    for (auto it = previous_.rbegin(); it != previous_.rend(); ++it)
        COSFactory::registerCore(it->first, it->second);
}

COSCoreRegistrar::COSCoreRegistrar(COSCoreMaker maker, std::initializer_list<_COSAPI_COSTYPE> cosTypes)
{
    // The replaced maker is dropped, so this registration is never undone.
    for (_COSAPI_COSTYPE type : cosTypes)
        COSFactory::registerCore(type, maker);
}

uint32_t COSFactory::getCOSInstance(void *, _COSAPI_COSTYPE cosType, COSInstance **out)
{
    if (out == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    *out = nullptr;

    // Every pointer starts null so that the cleanup bundle at the end deletes only what was
    // actually made; deleting a null pointer does nothing.
    COSFactoryCore *core = nullptr;
    BaseAPIEx *baseAPI = nullptr;
    EWalletAPI *ewalletAPI = nullptr;
    FPAPI *fpAPI = nullptr;
    AuthAPI *authAPI = nullptr;
    DevAPI *devAPI = nullptr;
    SKFAPI *skfAPI = nullptr;
    DiskAPI *diskAPI = nullptr;
    TestAPI *testAPI = nullptr;
    ReaderAPI *readerAPI = nullptr;
    ProdCtrlAPI *prodCtrlAPI = nullptr;
    RTVBAPI *rtvbAPI = nullptr;

    uint32_t rc = COSAPI_RET_OK;
    try {
        /* Only the connection's own core is made: no other core is ever
           asked for anything. */
        COSCoreMaker maker = coreMaker(cosType);
        // A COS type with no registered maker and a maker that returns null both end in
        // COSAPI_RET_COSTYPE_UNSUPPORT.
        core = maker == nullptr ? nullptr : maker(cosType);
        if (core == nullptr) {
            rc = COSAPI_RET_COSTYPE_UNSUPPORT;
        } else {
            /* The sender first, so that every family getter finds it made. */
            rc = core->getBaseAPI(&baseAPI);
            // Each getter runs only while every earlier one succeeded. The first failing code is
            // the one returned, and the getters after it are never asked.
            if (rc == COSAPI_RET_OK)
                rc = core->getEWalletAPI(&ewalletAPI);
            if (rc == COSAPI_RET_OK)
                rc = core->getFPAPI(&fpAPI);
            if (rc == COSAPI_RET_OK)
                rc = core->getAuthAPI(&authAPI);
            if (rc == COSAPI_RET_OK)
                rc = core->getDevAPI(&devAPI);
            if (rc == COSAPI_RET_OK)
                rc = core->getSKFAPI(&skfAPI);
            if (rc == COSAPI_RET_OK)
                rc = core->getDiskAPI(&diskAPI);
            if (rc == COSAPI_RET_OK)
                rc = core->getTestAPI(&testAPI);
            if (rc == COSAPI_RET_OK)
                rc = core->getReaderAPI(&readerAPI);
            if (rc == COSAPI_RET_OK)
                rc = core->getProdCtrlAPI(&prodCtrlAPI);
            if (rc == COSAPI_RET_OK)
                rc = core->getRTVBAPI(&rtvbAPI);
            if (rc == COSAPI_RET_OK) {
                *out = new COSInstance(core, baseAPI, devAPI, ewalletAPI, fpAPI, authAPI, skfAPI, diskAPI, testAPI,
                                       readerAPI, prodCtrlAPI, rtvbAPI);
                // Ownership has passed to the new instance, so returning here skips the cleanup
                // bundle. If the new expression itself throws, the catch below frees the pieces.
                return COSAPI_RET_OK;
            }
        }
    } catch (const std::bad_alloc &) {
        // Any other exception becomes COSAPI_RET_UNKOWN, so no exception leaves the function.
        rc = COSAPI_RET_HOST_MEMORY;
    } catch (...) {
        rc = COSAPI_RET_UNKOWN;
    }

    /* Free what was made, in the instance's own release order: a bundle on
       the stack needs no allocation and its destructor does exactly that. */
    COSInstance parts(core, baseAPI, devAPI, ewalletAPI, fpAPI, authAPI, skfAPI, diskAPI, testAPI, readerAPI,
                      prodCtrlAPI, rtvbAPI);
    // parts is destroyed on return, which deletes whatever was made, in COSInstance's destructor
    // order.
    return rc;
}

uint32_t COSFactory::releaseCOSInstance(COSInstance *instance)
{
    // A null instance is accepted, since deleting null does nothing.
    delete instance;
    return COSAPI_RET_OK;
}
