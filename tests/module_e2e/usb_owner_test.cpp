// The operations that span calls on the USB roads: two connections of one
// process to one module through the real libusb transports under umockdev
// (also in the ThreadSanitizer build).
#include "RoadTests.h"

namespace moduleroad {

INSTANTIATE_TEST_SUITE_P(Usb, OperationOwnerTest, ::testing::Values(kHidRoad, kWbfRoad, kMassStorageRoad),
                         [](const ::testing::TestParamInfo<RoadCase> &info) { return info.param.name; });
// The USB roads' waits are libusb's own, which no test reads.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(OperationOwnerLineTest);

}  // namespace moduleroad
