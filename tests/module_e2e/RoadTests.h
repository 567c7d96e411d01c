// Test suites shared by the road binaries: each binary instantiates them with
// the roads it can reach (the USB roads under umockdev, the serial road on a
// pseudo-terminal).
#pragma once

#include <gtest/gtest.h>

#include "ModuleRoads.h"

namespace moduleroad {

// The road every caller takes, from enumeration to disconnection.
class ModuleRoadTest : public ::testing::TestWithParam<RoadCase> {};

// Modules that misbehave while a caller is on the road.
class HostileModuleTest : public ::testing::TestWithParam<RoadCase> {};

// Two connections to one module: an enrollment belongs to the one that
// started it.
class OperationOwnerTest : public ::testing::TestWithParam<RoadCase> {};

// The same, on a road whose waits a test can read (the serial line's).
class OperationOwnerLineTest : public ::testing::TestWithParam<RoadCase> {};

}  // namespace moduleroad
