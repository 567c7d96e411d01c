// The service's fingerprint modules by COS type, their roads and the type
// each is connected as, for every family code and codes around them.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>

#include "deviceEnum.h"

namespace svctest {
namespace {

TEST(ServiceLists, RoadsAndConnectedTypesOfEveryCode)
{
    const std::set<int32_t> usb = {7, 16, 24, 25, 33, 36, 48, 51, 54, 55, 56, 57, 58};
    const std::set<int32_t> serial = {20, 52};
    const std::map<int32_t, uint32_t> connectedAs = {{52, 20}, {55, 56}, {57, 58}};
    const int32_t no = static_cast<int32_t>(COSAPI_RET_NOT_SUPPORTED);

    for (int32_t t = -2; t < static_cast<int32_t>(COSTYPE_COUNT) + 8; ++t) {
        EXPECT_EQ(tsfinger::isUSBFPModule(t), usb.count(t) ? 0 : no) << t;
        EXPECT_EQ(tsfinger::isSerialFPModule(t), serial.count(t) ? 0 : no) << t;
        EXPECT_EQ(tsfinger::isSupportedFPModule(t), usb.count(t) || serial.count(t) ? 0 : no) << t;

        _COSAPI_ENUM_ELEMENT e;
        std::memset(&e, 0, sizeof e);
        std::strcpy(e.path, "/dev/ttyS0");
        ASSERT_EQ(tsfinger::convertCOSTypeByMOCHFlag(t, &e), COSAPI_RET_OK) << t;
        const auto as = connectedAs.find(t);
        EXPECT_EQ(e.cosType, as != connectedAs.end() ? as->second : static_cast<uint32_t>(t)) << t;
        EXPECT_STREQ(e.path, "/dev/ttyS0") << "only the type is rewritten";
    }
}

}  // namespace
}  // namespace svctest
