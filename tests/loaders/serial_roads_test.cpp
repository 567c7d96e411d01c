// The serial loaders (COS 32 and both roads of COS 34) over the real serial
// transport on a pseudo-terminal.
#include "LoaderRoadTests.h"

namespace loaderroad {

INSTANTIATE_TEST_SUITE_P(Serial, LoaderRoadTest, ::testing::Values(kSerialLoader, kR874Update, kR874Download),
                         [](const ::testing::TestParamInfo<LoaderCase> &info) { return std::string(info.param.name); });

}  // namespace loaderroad

namespace loaderroad {

// Only an update of the same device is refused inside a running one: the
// update of another loader, started from the running one's progress report,
// goes through, and each loader ends with its own image.
TEST(SerialLoaders, AnotherLoadersUpdateStartedInsideTheRunningOneGoesThrough)
{
    SimulatedLoader first(kSerialLoader), second(kSerialLoader);
    void *handles[2] = {nullptr, nullptr};
    SimulatedLoader *loaders[2] = {&first, &second};
    for (int i = 0; i < 2; ++i) {
        _COSAPI_ENUM_ELEMENT element;
        ASSERT_TRUE(loaders[i]->element(element));
        ASSERT_RC(COSAPI_RET_OK, COSAPI_Connect(&element, loaders[i]->context(), &handles[i]));
    }
    const Bytes image = goodImage(Family::SerialApduRecords);
    uint32_t inside = COSAPI_RET_UNKOWN;
    loadertest::ProgressLog log;
    log.each = [&](size_t report) {
        if (report == 1)
            inside = second.send(handles[1], image, nullptr);
    };
    EXPECT_RC(COSAPI_RET_OK, first.send(handles[0], image, &log));
    EXPECT_RC(COSAPI_RET_OK, inside) << "the other loader's update, started inside the running one";
    EXPECT_EQ(first.deviceImage(), image);
    EXPECT_EQ(second.deviceImage(), image);
    for (int i = 0; i < 2; ++i)
        EXPECT_RC(COSAPI_RET_OK, COSAPI_DisConnect(handles[i], loaders[i]->context()));
}

}  // namespace loaderroad
