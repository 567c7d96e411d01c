// The operations that span calls on the serial road: two connections of one
// process to one module on a pseudo-terminal, which needs no preload and so
// runs in the ThreadSanitizer build too.
#include "RoadTests.h"

namespace moduleroad {

INSTANTIATE_TEST_SUITE_P(Serial, OperationOwnerTest, ::testing::Values(kSerialRoad),
                         [](const ::testing::TestParamInfo<RoadCase> &info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(Serial, OperationOwnerLineTest, ::testing::Values(kSerialRoad),
                         [](const ::testing::TestParamInfo<RoadCase> &info) { return info.param.name; });

}  // namespace moduleroad
