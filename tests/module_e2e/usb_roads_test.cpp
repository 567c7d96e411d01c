// The module roads over USB: the real libusb transports under umockdev.
#include "RoadTests.h"

namespace moduleroad {

INSTANTIATE_TEST_SUITE_P(Usb, ModuleRoadTest, ::testing::Values(kHidRoad, kWbfRoad, kMassStorageRoad),
                         [](const ::testing::TestParamInfo<RoadCase> &info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(Usb, HostileModuleTest, ::testing::Values(kHidRoad, kWbfRoad, kMassStorageRoad),
                         [](const ::testing::TestParamInfo<RoadCase> &info) { return info.param.name; });

}  // namespace moduleroad
