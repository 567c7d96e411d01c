/*
 * Connection factory: for every connection it makes the one core of the
 * connection's COS type, asks it for the shared sender and one object of
 * each API family, and bundles the core and those objects in a COSInstance,
 * which owns them all.
 *
 * How a family core plugs in
 * --------------------------
 * A core is a class derived from CommonCore (CommonCore.h), in a source file
 * of its own in COSAPI/. It implements getUserBaseAPI (which makes the
 * connection's sender) and getDevAPI, and overrides the other family getters
 * of the families it offers; CommonCore's makeSender and makeAPI are their
 * bodies. It registers itself for its COS types with one line at namespace
 * scope in its source file:
 *
 *     class USBMOCFPModuleCore : public CommonCore {
 *     public:
 *         using CommonCore::CommonCore;
 *         uint32_t getUserBaseAPI(BaseAPIEx **out) override { return makeSender<BaseAPIEx_USBKey>(out); }
 *         uint32_t getFPAPI(FPAPI **out) override { return makeAPI<FPAPI_USBMOCFPModule, BaseAPIEx_USBKey>(out); }
 *         uint32_t getDevAPI(DevAPI **out) override { return makeAPI<DevAPI_USBMOCFPModule, BaseAPIEx_USBKey>(out); }
 *         uint32_t getTestAPI(TestAPI **out) override { return makeAPI<TestAPI_USBFPModule, BaseAPIEx_USBKey>(out); }
 *     };
 *     COSAPI_REGISTER_CORE(USBMOCFPModuleCore, COSTYPE_HID_FP_MODULE, COSTYPE_HID_HALCYQ2, ...);
 *
 * The factory needs no edit: a connection of a COS type registered this way
 * gets one newly constructed core object of that class (constructed with the
 * COS type). A COS type without a registered core fails to connect with
 * COSAPI_RET_COSTYPE_UNSUPPORT. Registration runs while the
 * shared library is loaded. Tests may replace the core of a COS type for a
 * while with a COSCoreRegistration object, which restores the previous core
 * when it is destroyed.
 */
#ifndef COSAPI_COSFACTORY_H
#define COSAPI_COSFACTORY_H

#include <stdint.h>
#include <initializer_list>
#include <utility>
#include <vector>

#include "COSAPI.h"
#include "cores/COSFactoryCore.h"

class COSInstance;

/* Makes a new core object for a COS type. */
typedef COSFactoryCore *(*COSCoreMaker)(_COSAPI_COSTYPE cosType);

class COSFactory {
public:
    /* Builds the connection's objects. 0 and a new instance in *out;
       COSAPI_RET_ARGUMENTBAD (out null), COSAPI_RET_COSTYPE_UNSUPPORT (no
       core), COSAPI_RET_HOST_MEMORY (allocation failed) or the first failing
       getter's code, with *out null and everything made so far freed. Never
       throws. */
    static uint32_t getCOSInstance(void *devHandle, _COSAPI_COSTYPE cosType, COSInstance **out);
    /* Destroys an instance (may be null); always 0. */
    static uint32_t releaseCOSInstance(COSInstance *instance);

    /* Registry of the family cores. registerCore sets (or, with a null
       maker, removes) the core of a COS type and returns the one it
       replaced (null when there was none). */
    static COSCoreMaker registerCore(_COSAPI_COSTYPE cosType, COSCoreMaker maker);
    static COSCoreMaker coreMaker(_COSAPI_COSTYPE cosType);

    template <class Core>
    static COSFactoryCore *makeCore(_COSAPI_COSTYPE cosType)
    {
        return new Core(cosType);
    }
};

/* Registers one core class for a list of COS types for as long as the
   object lives, then restores what was registered before. */
class COSCoreRegistration {
public:
    COSCoreRegistration(COSCoreMaker maker, std::initializer_list<_COSAPI_COSTYPE> cosTypes);
    ~COSCoreRegistration();
    COSCoreRegistration(const COSCoreRegistration &) = delete;
    COSCoreRegistration &operator=(const COSCoreRegistration &) = delete;

private:
    std::vector<std::pair<_COSAPI_COSTYPE, COSCoreMaker>> previous_;
};

/* Permanent registration of a built-in core (one line in the core's file). */
class COSCoreRegistrar {
public:
    COSCoreRegistrar(COSCoreMaker maker, std::initializer_list<_COSAPI_COSTYPE> cosTypes);
};

#define COSAPI_REGISTER_CORE(CoreClass, ...)                                                                           \
    static const COSCoreRegistrar CoreClass##_registrar(&COSFactory::makeCore<CoreClass>, {__VA_ARGS__})

#endif
