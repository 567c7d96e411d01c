// The module road over a serial line: the real serial transport on a
// pseudo-terminal.
#include "RoadTests.h"

namespace moduleroad {

INSTANTIATE_TEST_SUITE_P(Serial, ModuleRoadTest, ::testing::Values(kSerialRoad),
                         [](const ::testing::TestParamInfo<RoadCase> &info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(Serial, HostileModuleTest, ::testing::Values(kSerialRoad),
                         [](const ::testing::TestParamInfo<RoadCase> &info) { return info.param.name; });

}  // namespace moduleroad
