// The loader families end to end through the flat interface: a firmware file
// goes to the device over the family's real transport and the device ends
// with it byte for byte; damaged files are refused before anything reaches
// the device; a loader that refuses a record ends the update there. Included
// by the USB and the serial test programs, which instantiate their cases.
#pragma once

#include <gtest/gtest.h>

#include "LoaderRoads.h"
#include "ReturnCodeAssert.h"
#include "SteppedTransport.h"

namespace loaderroad {

class LoaderRoadTest : public ::testing::TestWithParam<LoaderCase> {
protected:
    // Lists and connects the loader; the handle is closed at the end.
    ::testing::AssertionResult open(SimulatedLoader &loader)
    {
        _COSAPI_ENUM_ELEMENT element;
        ::testing::AssertionResult found = loader.element(element);
        if (!found)
            return found;
        const uint32_t rc = COSAPI_Connect(&element, loader.context(), &handle_);
        if (rc != COSAPI_RET_OK)
            return ::testing::AssertionFailure() << "COSAPI_Connect answered 0x" << std::hex << rc;
        ctx_ = loader.context();
        return ::testing::AssertionSuccess();
    }
    // The loader of the case; it outlives the connection, which TearDown
    // closes while the device is still there (as before an unplug).
    SimulatedLoader &simulated()
    {
        loader_ = std::make_unique<SimulatedLoader>(GetParam());
        return *loader_;
    }
    void TearDown() override
    {
        if (handle_) {
            EXPECT_RC(COSAPI_RET_OK, COSAPI_DisConnect(handle_, ctx_));
        }
    }
    // Records of the family's good image: one progress report each, then 100.
    static size_t recordsOf(Family f)
    {
        switch (f) {
        case Family::HidApduRecords:
        case Family::SerialApduRecords:
            return 6;
        case Family::R874Frames:
            return 6;
        case Family::R874Text:
            return 8;
        }
        return 0;
    }

    NoUsbPauses noPauses_;
    std::unique_ptr<SimulatedLoader> loader_;
    void *handle_ = nullptr;
    _deviceContext *ctx_ = nullptr;
};

TEST_P(LoaderRoadTest, DeviceEndsWithTheFileByteForByte)
{
    SimulatedLoader &loader = simulated();
    ASSERT_TRUE(open(loader));
    const Bytes image = loadertest::throughFile(goodImage(GetParam().family));
    ASSERT_FALSE(image.empty());

    loadertest::ProgressLog log;
    ASSERT_RC(COSAPI_RET_OK, loader.send(handle_, image, &log));
    EXPECT_EQ(loader.deviceImage(), image);

    ASSERT_EQ(log.percents.size(), recordsOf(GetParam().family) + 1);
    EXPECT_EQ(log.percents.front(), 0u);
    EXPECT_EQ(log.percents.back(), 100u);
    for (size_t i = 1; i < log.percents.size(); ++i)
        EXPECT_LT(log.percents[i - 1], log.percents[i]) << "report " << i;
}

TEST_P(LoaderRoadTest, DamagedFilesAreRefusedBeforeAnythingIsSent)
{
    SimulatedLoader &loader = simulated();
    ASSERT_TRUE(open(loader));
    for (const auto &damaged : damagedImages(GetParam().family)) {
        SCOPED_TRACE(damaged.first);
        const Bytes image = loadertest::throughFile(damaged.second);
        loadertest::ProgressLog log;
        // An empty file gives no buffer at all to hand in.
        const Bytes &sent = image.empty() ? damaged.second : image;
        EXPECT_RC(COSAPI_RET_IN_DATA_INVALID, loader.send(handle_, sent, &log));
        EXPECT_TRUE(log.percents.empty());
    }
    EXPECT_FALSE(loader.heardAnything());
    EXPECT_TRUE(loader.deviceImage().empty());
}

// A stated length beyond any firmware is refused before a byte of the
// image is read: the buffer ends at a page that cannot be read, so a loader
// that walked on would crash. The same buffer with its true length goes
// through.
TEST_P(LoaderRoadTest, LengthsBeyondAnyFirmwareAreRefusedUnread)
{
    SimulatedLoader &loader = simulated();
    ASSERT_TRUE(open(loader));
    const loadertest::GuardedBytes image(goodImage(GetParam().family));
    for (const uint64_t len : {uint64_t(COSAPI_FIRMWARE_IMAGE_MAX_LEN) + 1, uint64_t(1) << 32, UINT64_MAX}) {
        SCOPED_TRACE(len);
        loadertest::ProgressLog log;
        EXPECT_EQ(loader.send(handle_, image.data(), len, &log), COSAPI_RET_ARGUMENTBAD);
        EXPECT_TRUE(log.percents.empty());
    }
    EXPECT_FALSE(loader.heardAnything());
    EXPECT_EQ(loader.send(handle_, image.data(), image.size(), nullptr), COSAPI_RET_OK);
    EXPECT_EQ(loader.deviceImage(), Bytes(image.data(), image.data() + image.size()));
}

TEST_P(LoaderRoadTest, RefusedRecordEndsTheUpdateWithoutFurtherReports)
{
    SimulatedLoader &loader = simulated();
    ASSERT_TRUE(open(loader));
    const Family f = GetParam().family;
    const bool moduleFrames = f == Family::SerialApduRecords || f == Family::R874Frames;
    loader.model().refuseRecord(2, moduleFrames ? 0xE9 : 0x6581);  // the device's storage failed

    const Bytes image = goodImage(f);
    loadertest::ProgressLog log;
    EXPECT_RC(COSAPI_RET_DEV_STORAGE_ERROR, loader.send(handle_, image, &log));
    EXPECT_EQ(log.percents.size(), 3u) << "one report for each record sent, none after the refused one";
    EXPECT_EQ(loader.model().recordsOffered(), 3u);
}

// The loader takes the records of one image one after the other: another
// connection's update made between two of them (from the progress report
// before the second record) waits for the whole image, and under its bound
// answers DEV_TIMEOUT with nothing sent; the device ends with the first
// connection's image byte for byte, and the other update made afterwards
// goes through.
TEST_P(LoaderRoadTest, AnotherConnectionsUpdateWaitsForTheWholeImage)
{
    SimulatedLoader &loader = simulated();
    ASSERT_TRUE(open(loader));
    _COSAPI_ENUM_ELEMENT element;
    ASSERT_TRUE(loader.element(element));
    void *other = nullptr;
    ASSERT_RC(COSAPI_RET_OK, COSAPI_Connect(&element, loader.context(), &other));
    const Bytes image = goodImage(GetParam().family);

    uint32_t meanwhile = COSAPI_RET_UNKOWN;
    loadertest::ProgressLog log;
    log.each = [&](size_t report) {
        if (report == 1)
            meanwhile = stepped::callMeanwhile([&] { return loader.send(other, image, nullptr); });
    };
    EXPECT_RC(COSAPI_RET_OK, loader.send(handle_, image, &log));
    EXPECT_RC(COSAPI_RET_DEV_TIMEOUT, meanwhile) << "the other update did not wait for the whole image";
    EXPECT_EQ(loader.deviceImage(), image) << "the other connection's records came between this image's";

    EXPECT_RC(COSAPI_RET_OK, loader.send(other, image, nullptr)) << "the other update made afterwards";
    EXPECT_RC(COSAPI_RET_OK, COSAPI_DisConnect(other, loader.context()));
}

// An update or download started inside the running one, from its progress
// report before the second record (a program that handles its events there,
// and a user who asks for the update twice), on the same handle or on
// another connection to the loader: it answers DEV_BUSY and nothing of it
// reaches the device; the running update goes on with every report, and the
// device ends with its image byte for byte.
TEST_P(LoaderRoadTest, AnUpdateStartedInsideTheRunningOneIsRefused)
{
    const Family family = GetParam().family;
    for (const bool sameHandle : {true, false}) {
        SCOPED_TRACE(sameHandle ? "on the same handle" : "on another connection to the loader");
        SimulatedLoader loader(GetParam());
        _COSAPI_ENUM_ELEMENT element;
        ASSERT_TRUE(loader.element(element));
        void *running = nullptr, *other = nullptr;
        ASSERT_RC(COSAPI_RET_OK, COSAPI_Connect(&element, loader.context(), &running));
        ASSERT_RC(COSAPI_RET_OK, COSAPI_Connect(&element, loader.context(), &other));
        const Bytes image = goodImage(family);

        uint32_t inside = COSAPI_RET_UNKOWN;
        size_t heardBefore = 0, heardAfter = 0;
        loadertest::ProgressLog log;
        log.each = [&](size_t report) {
            if (report != 1)
                return;
            heardBefore = loader.heard();
            inside = loader.send(sameHandle ? running : other, image, nullptr);
            heardAfter = loader.heard();
        };
        EXPECT_RC(COSAPI_RET_OK, loader.send(running, image, &log)) << "the running update";
        EXPECT_RC(COSAPI_RET_DEV_BUSY, inside) << "the update started inside the running one";
        EXPECT_EQ(heardAfter, heardBefore) << "the update started inside the running one reached the device";
        EXPECT_EQ(loader.deviceImage(), image) << "the device holds another image than the running update's ("
                                               << loader.deviceImage().size() << " bytes for " << image.size() << ")";
        EXPECT_EQ(log.percents.size(), recordsOf(family) + 1) << "the running update did not go on to its end";

        EXPECT_RC(COSAPI_RET_OK, COSAPI_DisConnect(running, loader.context()));
        EXPECT_RC(COSAPI_RET_OK, COSAPI_DisConnect(other, loader.context()));
    }
}

}  // namespace loaderroad
