// The serial loaders (COS 32 and both roads of COS 34) over the real serial
// transport on a pseudo-terminal.
#include "LoaderRoadTests.h"

namespace loaderroad {

INSTANTIATE_TEST_SUITE_P(Serial, LoaderRoadTest, ::testing::Values(kSerialLoader, kR874Update, kR874Download),
                         [](const ::testing::TestParamInfo<LoaderCase> &info) { return std::string(info.param.name); });

}  // namespace loaderroad

namespace loaderroad {
namespace {

// Two serial module loaders, each on a pseudo-terminal of its own, connected.
struct TwoSerialLoaders {
    TwoSerialLoaders()
    {
        SimulatedLoader *loaders[2] = {&a, &b};
        for (int i = 0; i < 2; ++i) {
            _COSAPI_ENUM_ELEMENT element;
            EXPECT_TRUE(loaders[i]->element(element));
            EXPECT_RC(COSAPI_RET_OK, COSAPI_Connect(&element, loaders[i]->context(), &handles[i]));
        }
    }
    ~TwoSerialLoaders()
    {
        EXPECT_RC(COSAPI_RET_OK, COSAPI_DisConnect(handles[0], a.context()));
        EXPECT_RC(COSAPI_RET_OK, COSAPI_DisConnect(handles[1], b.context()));
    }
    bool open() const { return handles[0] != nullptr && handles[1] != nullptr; }

    SimulatedLoader a{kSerialLoader}, b{kSerialLoader};
    void *handles[2] = {nullptr, nullptr};
};

}  // namespace

// Only an update of the same device is refused inside a running one: the
// update of another loader, started from the running one's progress report,
// goes through, and each loader ends with its own image.
TEST(SerialLoaders, AnotherLoadersUpdateStartedInsideTheRunningOneGoesThrough)
{
    TwoSerialLoaders two;
    ASSERT_TRUE(two.open());
    const Bytes image = goodImage(Family::SerialApduRecords);
    uint32_t inside = COSAPI_RET_UNKOWN;
    loadertest::ProgressLog log;
    log.each = [&](size_t report) {
        if (report == 1)
            inside = two.b.send(two.handles[1], image, nullptr);
    };
    EXPECT_RC(COSAPI_RET_OK, two.a.send(two.handles[0], image, &log));
    EXPECT_RC(COSAPI_RET_OK, inside) << "the other loader's update, started inside the running one";
    EXPECT_EQ(two.a.deviceImage(), image);
    EXPECT_EQ(two.b.deviceImage(), image);
}

// Updates nest three deep and come back: loader A's update runs, loader B's
// starts from A's progress report; from B's report an update of A is refused
// (A's update runs further out on the thread), and once B's update has ended,
// an update of A started from A's next report is refused too. Each loader
// ends with its own image, A's sent once.
TEST(SerialLoaders, TheRunningLoadersUpdateStaysRefusedInsideAndAfterAnotherLoadersNestedOne)
{
    TwoSerialLoaders two;
    ASSERT_TRUE(two.open());
    SimulatedLoader &a = two.a, &b = two.b;
    const Bytes image = goodImage(Family::SerialApduRecords);
    uint32_t bInsideA = COSAPI_RET_UNKOWN, aInsideB = COSAPI_RET_UNKOWN, aAfterB = COSAPI_RET_UNKOWN;
    size_t heardBefore = 0, heardAfter = 0;
    loadertest::ProgressLog bLog;
    bLog.each = [&](size_t report) {
        if (report == 1)
            aInsideB = a.send(two.handles[0], image, nullptr);
    };
    loadertest::ProgressLog aLog;
    aLog.each = [&](size_t report) {
        if (report == 1)
            bInsideA = b.send(two.handles[1], image, &bLog);
        if (report == 2) {
            heardBefore = a.heard();
            aAfterB = a.send(two.handles[0], image, nullptr);
            heardAfter = a.heard();
        }
    };
    EXPECT_RC(COSAPI_RET_OK, a.send(two.handles[0], image, &aLog)) << "A's update";
    EXPECT_RC(COSAPI_RET_OK, bInsideA) << "B's update, started inside A's";
    EXPECT_RC(COSAPI_RET_DEV_BUSY, aInsideB) << "an update of A started inside B's, which runs inside A's";
    EXPECT_RC(COSAPI_RET_DEV_BUSY, aAfterB) << "an update of A started inside A's, after B's nested one ended";
    EXPECT_EQ(heardAfter, heardBefore) << "the update of A started after B's ended reached A";
    EXPECT_TRUE(a.deviceImage() == image) << "A holds another image than its update's (" << a.deviceImage().size()
                                          << " bytes for " << image.size() << ")";
    EXPECT_EQ(b.deviceImage(), image);
}

}  // namespace loaderroad
