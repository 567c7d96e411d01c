/*
 * Shape shared by the family cores of the disks: one sender class (made
 * with its default constructor) and, where the family has them, a
 * fingerprint, PIN, device-management and disk class, each made with the
 * connection's sender. A family left as void stays empty.
 */
#ifndef COSAPI_DISKFAMILYCORE_H
#define COSAPI_DISKFAMILYCORE_H

#include <type_traits>

#include "api/pin/AuthAPI.h"
#include "cores/CommonCore.h"
#include "api/device/DevAPI.h"
#include "api/disk/DiskAPI.h"
#include "api/fingerprint/FPAPI.h"

template <class Sender, class Dev, class Disk, class FP = void, class Auth = void>
class DiskFamilyCore : public CommonCore {
public:
    explicit DiskFamilyCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}
    ~DiskFamilyCore() override = default;

    uint32_t getUserBaseAPI(BaseAPIEx **out) override { return makeSender<Sender>(out); }
    uint32_t getDevAPI(DevAPI **out) override { return makeAPI<Dev, Sender>(out); }
    uint32_t getDiskAPI(DiskAPI **out) override { return makeAPI<Disk, Sender>(out); }
    uint32_t getFPAPI(FPAPI **out) override { return makeOptional<FP>(out); }
    uint32_t getAuthAPI(AuthAPI **out) override { return makeOptional<Auth>(out); }
    uint32_t getFPAPIOver(BaseAPIEx *sender, FPAPI **out) override
    {
        if constexpr (std::is_void<FP>::value)
            return getNullAPI(out);
        else
            return makeAPIOver<FP, Sender>(sender, out);
    }

private:
    template <class Object, class Api>
    uint32_t makeOptional(Api **out)
    {
        if constexpr (std::is_void<Object>::value)
            return getNullAPI(out);
        else
            return makeAPI<Object, Sender>(out);
    }
};

#endif
