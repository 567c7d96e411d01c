// The HID loaders (COS 31, 35, 38) over the real libusb HID transport under
// umockdev.
#include "LoaderRoadTests.h"

namespace loaderroad {

INSTANTIATE_TEST_SUITE_P(Usb, LoaderRoadTest, ::testing::Values(kEWalletLoader, kModuleLoader, kWbfLoader),
                         [](const ::testing::TestParamInfo<LoaderCase> &info) { return std::string(info.param.name); });

}  // namespace loaderroad
