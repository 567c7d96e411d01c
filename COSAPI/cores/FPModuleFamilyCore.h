/*
 * Shape shared by the family cores of the fingerprint modules: one sender
 * class (made with its default constructor), one device-management class
 * and, where the family has them, a fingerprint and a self-test class, each
 * made with the connection's sender. A family left as void stays empty (the
 * CommonCore getter: no object).
 */
#ifndef COSAPI_FPMODULEFAMILYCORE_H
#define COSAPI_FPMODULEFAMILYCORE_H

#include <type_traits>

#include "cores/CommonCore.h"
#include "api/fingerprint/FPAPI.h"
#include "api/test/TestAPI.h"

template <class Sender, class Dev, class FP = void, class Test = void>
class FPModuleFamilyCore : public CommonCore {
public:
    explicit FPModuleFamilyCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}
    ~FPModuleFamilyCore() override = default;

    uint32_t getUserBaseAPI(BaseAPIEx **out) override { return makeSender<Sender>(out); }
    uint32_t getDevAPI(DevAPI **out) override { return makeAPI<Dev, Sender>(out); }
    uint32_t getFPAPI(FPAPI **out) override
    {
        if constexpr (std::is_void<FP>::value)
            return getNullAPI(out);
        else
            return makeAPI<FP, Sender>(out);
    }
    uint32_t getFPAPIOver(BaseAPIEx *sender, FPAPI **out) override
    {
        if constexpr (std::is_void<FP>::value)
            return getNullAPI(out);
        else
            return makeAPIOver<FP, Sender>(sender, out);
    }
    uint32_t getTestAPI(TestAPI **out) override
    {
        if constexpr (std::is_void<Test>::value)
            return getNullAPI(out);
        else
            return makeAPI<Test, Sender>(out);
    }
};

#endif
