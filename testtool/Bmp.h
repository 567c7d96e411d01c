// 8-bit grey-scale BMP files of sensor images: the standard file and
// information headers, a 256-entry grey palette and bottom-up pixel rows.
#pragma once

#include <cstdint>

#pragma pack(push, 1)
struct tagBITMAPFILEHEADER {
    uint16_t bfType;
    uint32_t bfSize;
    uint16_t bfReserved1;
    uint16_t bfReserved2;
    uint32_t bfOffBits;
};
struct tagBITMAPINFOHEADER {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
};
#pragma pack(pop)
static_assert(sizeof(tagBITMAPFILEHEADER) == 14, "BMP file header is 14 bytes");
static_assert(sizeof(tagBITMAPINFOHEADER) == 40, "BMP information header is 40 bytes");

constexpr uint32_t kBmpPaletteSize = 1024;
constexpr uint32_t kBmpPixelOffset = 14 + 40 + kBmpPaletteSize;

// Fills both headers (zeroed first) and the grey palette. -1 when the image
// is too large for the format's 32-bit fields.
int PrepareBmpHeader(uint64_t width, uint64_t height, tagBITMAPFILEHEADER *fileHeader, tagBITMAPINFOHEADER *infoHeader,
                     uint8_t palette[kBmpPaletteSize]);

// Writes `height` rows of `width` pixels taken from `pixels` in order (row 0
// is the bottom row), each row padded to a multiple of 4 bytes. Only the
// `pixelsLen` bytes the module sent are image data: pixels beyond them are
// written as 0, never taken from whatever the buffer held before. 0 or -1.
int writeBmpCore(const char *path, uint64_t width, uint64_t height, const uint8_t *pixels, uint64_t pixelsLen);
// "finger_<seconds>.bmp" in the working directory, disguised with
// encryptFile when `encrypt` is set. 0 or -1.
int writeBmpEx(uint64_t width, uint64_t height, const uint8_t *pixels, uint64_t pixelsLen, uint8_t encrypt);
int writeBmp(uint64_t width, uint64_t height, const uint8_t *pixels, uint64_t pixelsLen);
