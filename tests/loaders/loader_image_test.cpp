// The check of the loaders' image formats on its own: which files are taken
// (and how many records they hold) and which are refused, among them the
// records a format cannot have and lengths beyond any firmware.
#include <gtest/gtest.h>

#include <string>

#include "LoaderRig.h"
#include "api/loaders/LoaderImage.h"
#include "loader/LoaderModels.h"
#include "module/ModuleFrameCodec.h"

namespace loadertest {
namespace {

using Format = LoaderImage::Format;

uint32_t checkImage(Format format, const uint8_t *image, uint64_t len, uint64_t maxRecordLen, uint64_t *count)
{
    return LoaderImage(format, image, len, maxRecordLen).check(count);
}

// A stored frame whose length field says 0: no command byte at all.
Bytes zeroLengthFrame()
{
    return modsim::buildRawFrame(nullptr, 0, false);
}

TEST(LoaderImageCheck, RecordsThatTileTheImageAndDamage)
{
    const Bytes frames = loadersim::makeStoredFrameImage(3, 20);
    const Bytes lines = loadersim::makeTextImage(3, 10);
    Bytes lcPastEnd = loadersim::makeApduImage(2, 40);
    lcPastEnd[47 + 5] = 41;
    const struct Case {
        const char *name;
        Format format;
        uint64_t maxRecordLen;
        Bytes image;
        uint32_t expected;
        uint64_t records;
    } cases[] = {
        {"ApduRecords", Format::ApduRecords, 0xFFFF, loadersim::makeApduImage(3, 10), COSAPI_RET_OK, 3},
        {"ApduRecordWithoutDataLast", Format::ApduRecords, 0xFFFF,
         concat({loadersim::makeApduImage(2, 5), loadersim::makeApduImage(1, 0)}), COSAPI_RET_OK, 3},
        {"ApduRecordAsLongAsTheCommand", Format::ApduRecords, 64, loadersim::makeApduImage(2, 57), COSAPI_RET_OK, 2},
        {"ApduRecordLongerThanTheCommand", Format::ApduRecords, 64, loadersim::makeApduImage(2, 58),
         COSAPI_RET_IN_DATA_INVALID, 0},
        {"ApduLcPastTheEnd", Format::ApduRecords, 0xFFFF, lcPastEnd, COSAPI_RET_IN_DATA_INVALID, 0},
        {"ApduHeaderCutShort", Format::ApduRecords, 0xFFFF,
         concat({loadersim::makeApduImage(2, 5), Bytes{0x80, 0xD0, 0x00}}), COSAPI_RET_IN_DATA_INVALID, 0},
        {"ApduEmpty", Format::ApduRecords, 0xFFFF, {}, COSAPI_RET_IN_DATA_INVALID, 0},
        {"StoredFrames", Format::StoredFrames, UINT64_MAX, frames, COSAPI_RET_OK, 3},
        {"StoredFrameOfTheCommandAlone", Format::StoredFrames, UINT64_MAX,
         concat({frames, modsim::buildFrame(Bytes{0x5A})}), COSAPI_RET_OK, 4},
        {"ZeroLengthFrameFirst", Format::StoredFrames, UINT64_MAX, concat({zeroLengthFrame(), frames}),
         COSAPI_RET_IN_DATA_INVALID, 0},
        {"ZeroLengthFrameBetween", Format::StoredFrames, UINT64_MAX,
         concat(
             {Bytes(frames.begin(), frames.begin() + 31), zeroLengthFrame(), Bytes(frames.begin() + 31, frames.end())}),
         COSAPI_RET_IN_DATA_INVALID, 0},
        {"ZeroLengthFrameLast", Format::StoredFrames, UINT64_MAX, concat({frames, zeroLengthFrame()}),
         COSAPI_RET_IN_DATA_INVALID, 0},
        {"StoredFrameCutShort", Format::StoredFrames, UINT64_MAX, Bytes(frames.begin(), frames.end() - 1),
         COSAPI_RET_IN_DATA_INVALID, 0},
        {"StoredFrameHalfHeaderBehind", Format::StoredFrames, UINT64_MAX, concat({frames, Bytes{0xEF, 0x01, 0xFF}}),
         COSAPI_RET_IN_DATA_INVALID, 0},
        {"TextLines", Format::TextLines, 64, lines, COSAPI_RET_OK, 3},
        {"TextLinesEndAtAByteThatStartsNoLine", Format::TextLines, 64, concat({lines, Bytes{0x00, 'U', 'X'}}),
         COSAPI_RET_OK, 3},
        {"TextWithoutAnyLine", Format::TextLines, 64, Bytes{'\r', 'U', '1', '\n'}, COSAPI_RET_IN_DATA_INVALID, 0},
        {"LastLineWithoutLineFeed", Format::TextLines, 64, Bytes(lines.begin(), lines.end() - 1),
         COSAPI_RET_IN_DATA_INVALID, 0},
        {"LineLongerThanTheCommand", Format::TextLines, 11, lines, COSAPI_RET_IN_DATA_INVALID, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Exactly the image's bytes are readable: a look past them crashes.
        const GuardedBytes image(c.image);
        uint64_t count = 0;
        EXPECT_EQ(checkImage(c.format, image.data(), image.size(), c.maxRecordLen, &count), c.expected);
        EXPECT_EQ(count, c.records);
        if (c.expected != COSAPI_RET_OK)
            continue;
        // The send walk gives the same records, back to back to the last.
        uint64_t visited = 0, end = 0;
        EXPECT_EQ(LoaderImage(c.format, image.data(), image.size(), c.maxRecordLen)
                      .eachRecord([&](uint64_t index, const LoaderRecord &r) {
                          EXPECT_EQ(index, visited);
                          EXPECT_EQ(r.offset, end);
                          ++visited;
                          end = r.offset + r.length;
                          return uint32_t(COSAPI_RET_OK);
                      }),
                  COSAPI_RET_OK);
        EXPECT_EQ(visited, c.records);
    }
}

// A missing image and one whose stated length is beyond any firmware are
// the caller's mistakes, refused before a byte is read; an image of exactly
// the longest length is read (and here found damaged at its very end).
TEST(LoaderImageCheck, MissingImagesAndLengthsBeyondAnyFirmware)
{
    const GuardedBytes small(loadersim::makeApduImage(2, 5));
    const uint64_t kMax = COSAPI_FIRMWARE_IMAGE_MAX_LEN;
    for (const Format format : {Format::ApduRecords, Format::TextLines, Format::StoredFrames}) {
        SCOPED_TRACE(int(format));
        EXPECT_EQ(checkImage(format, nullptr, 10, 0xFFFF, nullptr), COSAPI_RET_ARGUMENTBAD);
        EXPECT_EQ(checkImage(format, nullptr, 0, 0xFFFF, nullptr), COSAPI_RET_IN_DATA_INVALID);
        for (const uint64_t len : {kMax + 1, uint64_t(1) << 40, UINT64_MAX})
            EXPECT_EQ(checkImage(format, small.data(), len, 0xFFFF, nullptr), COSAPI_RET_ARGUMENTBAD) << len;
    }
    // Records of seven zero bytes do not fill 64 MiB exactly.
    ASSERT_NE(kMax % LoaderImage::kApduRecordHeaderLen, 0u);
    const GuardedBytes longest(Bytes(kMax, 0));
    EXPECT_EQ(checkImage(Format::ApduRecords, longest.data(), longest.size(), 0xFFFF, nullptr),
              COSAPI_RET_IN_DATA_INVALID);
}

}  // namespace
}  // namespace loadertest
