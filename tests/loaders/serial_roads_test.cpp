// The serial loaders (COS 32 and both roads of COS 34) over the real serial
// transport on a pseudo-terminal.
#include "LoaderRoadTests.h"

namespace loaderroad {

INSTANTIATE_TEST_SUITE_P(Serial, LoaderRoadTest, ::testing::Values(kSerialLoader, kR874Update, kR874Download),
                         [](const ::testing::TestParamInfo<LoaderCase> &info) { return std::string(info.param.name); });

}  // namespace loaderroad
