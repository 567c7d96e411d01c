// A serial module and its R874 loader on one pseudo-terminal, driven the way
// an update procedure drives them: the module is switched to its loader, the
// loader (connected under its own COS type on the same port) reports its
// version and takes the image, and the module answers again on the same port
// once the loader has started the new firmware.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "LoaderRig.h"
#include "loader/LoaderAdapters.h"
#include "loader/ModuleLoaderLine.h"
#include "module/ModuleModel.h"
#include "serial/PtyDevice.h"

namespace loadertest {
namespace {

struct Port {
    explicit Port(const std::string &path)
    {
        line.baudRate = 57600;
        line.dataBits = 3;
        std::strncpy(element.path, path.c_str(), sizeof element.path - 1);
    }
    uint32_t connect(_COSAPI_COSTYPE cosType, void **h)
    {
        element.cosType = cosType;
        return COSAPI_Connect(&element, &line, h);
    }
    _deviceContext line{};
    _COSAPI_ENUM_ELEMENT element{};
};

TEST(ModuleLoaderLine, ModuleSwitchesToItsLoaderAndComesBackWithTheNewFirmware)
{
    modsim::ModuleConfig cfg;
    cfg.link = modsim::ModuleLink::Serial;
    modsim::ModuleModel module(cfg);
    loadersim::R874Loader loader;
    const Bytes image = throughFile(loadersim::makeStoredFrameImage(5, 120));
    loadersim::ModuleLoaderLine line(module, loader, [&] { return loader.frameImage() == image; });
    cosapi_sim::PtyDevice pty(std::make_shared<loadersim::StreamLoaderPty>(line));
    ASSERT_TRUE(pty.ok());
    Port port(pty.path());

    void *h = nullptr;
    ASSERT_EQ(port.connect(COSTYPE_SERIAL_MOC_FP_MODULE, &h), COSAPI_RET_OK);
    COSAPI_FPModule_UpdateCOS(h, &port.line, nullptr, 0, nullptr, nullptr);  // to the loader
    EXPECT_EQ(COSAPI_DisConnect(h, &port.line), COSAPI_RET_OK);

    ASSERT_EQ(port.connect(COSTYPE_SERIAL_R874_LOADER, &h), COSAPI_RET_OK);
    _COSAPI_DevInfo info{};
    // Only the loader knows its version query: the module would refuse it.
    ASSERT_EQ(COSAPI_GetDeviceInfo(h, &port.line, DEVINFO_COS_VERSION, &info), COSAPI_RET_OK);
    EXPECT_EQ(info.cosVersion[0], '4');
    EXPECT_TRUE(line.inLoader());
    EXPECT_EQ(COSAPI_FPModule_UpdateCOS(h, &port.line, image.data(), image.size(), nullptr, nullptr), COSAPI_RET_OK);
    EXPECT_EQ(COSAPI_DisConnect(h, &port.line), COSAPI_RET_OK);
    EXPECT_FALSE(line.inLoader());
    EXPECT_EQ(loader.frameImage(), image);

    ASSERT_EQ(port.connect(COSTYPE_SERIAL_MOC_FP_MODULE, &h), COSAPI_RET_OK);
    EXPECT_EQ(COSAPI_GetDeviceInfo(h, &port.line, DEVINFO_COS_VERSION | DEVINFO_SERIAL_NUMBER, &info), COSAPI_RET_OK);
    EXPECT_EQ(COSAPI_DisConnect(h, &port.line), COSAPI_RET_OK);
}

}  // namespace
}  // namespace loadertest
