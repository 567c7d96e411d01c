// BMP writer of the module test console: 8-bit grey images with a 1078-byte
// prefix (file header, information header, palette), little-endian fields.
#include "Bmp.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "TestFiles.h"
#include "TestUtil.h"

namespace {

// Appends the low `bytes` bytes of value, least significant first; for example 0x4D42 with 2 bytes
// gives 0x42 then 0x4D.
void putLe(std::vector<uint8_t> &out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The header fields in file order, little-endian whatever the host is.
std::vector<uint8_t> serialiseHeaders(const tagBITMAPFILEHEADER &f, const tagBITMAPINFOHEADER &h)
{
    std::vector<uint8_t> out;
    putLe(out, f.bfType, 2);
    putLe(out, f.bfSize, 4);
    putLe(out, f.bfReserved1, 2);
    putLe(out, f.bfReserved2, 2);
    putLe(out, f.bfOffBits, 4);
    putLe(out, h.biSize, 4);
    putLe(out, static_cast<uint32_t>(h.biWidth), 4);
    putLe(out, static_cast<uint32_t>(h.biHeight), 4);
    putLe(out, h.biPlanes, 2);
    putLe(out, h.biBitCount, 2);
    putLe(out, h.biCompression, 4);
    putLe(out, h.biSizeImage, 4);
    putLe(out, static_cast<uint32_t>(h.biXPelsPerMeter), 4);
    putLe(out, static_cast<uint32_t>(h.biYPelsPerMeter), 4);
    putLe(out, h.biClrUsed, 4);
    putLe(out, h.biClrImportant, 4);
    // 54 bytes: 14 of file header and 40 of information header, field by field, so struct padding
    // never reaches the file.
    return out;
}

}  // namespace

// Fills both headers and a 256-entry grey palette; returns -1 on a null pointer or on dimensions
// the 32-bit fields cannot hold.
int PrepareBmpHeader(uint64_t width, uint64_t height, tagBITMAPFILEHEADER *fileHeader, tagBITMAPINFOHEADER *infoHeader,
                     uint8_t palette[kBmpPaletteSize])
{
    if (!fileHeader || !infoHeader || !palette)
        return -1;
    // Width and height must fit the signed 32-bit fields, and their product plus the pixel offset
    // must stay within the 32-bit size.
    if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF ||
        width * height > 0xFFFFFFFFull - kBmpPixelOffset)
        return -1;
    memset(fileHeader, 0, sizeof *fileHeader);
    memset(infoHeader, 0, sizeof *infoHeader);
    fileHeader->bfType = 0x4D42;
    // The size counts the pixels without their row padding.
    fileHeader->bfSize = static_cast<uint32_t>(kBmpPaletteSize + width * height + 54);
    fileHeader->bfOffBits = kBmpPixelOffset;
    // 40 is the length of the information header; the memset leaves compression at 0, meaning
    // uncompressed pixels.
    infoHeader->biSize = 40;
    infoHeader->biWidth = static_cast<int32_t>(width);
    infoHeader->biHeight = static_cast<int32_t>(height);
    infoHeader->biPlanes = 1;
    infoHeader->biBitCount = 8;
    // 19685 pixels per metre is about 500 pixels per inch (19685 × 0.0254 ≈ 500).
    infoHeader->biXPelsPerMeter = 19685;
    infoHeader->biYPelsPerMeter = 19685;
    // Entry i is (i, i, i, 0), so each pixel byte is its own grey level.
    for (unsigned i = 0; i < 256; ++i) {
        palette[4 * i] = palette[4 * i + 1] = palette[4 * i + 2] = static_cast<uint8_t>(i);
        palette[4 * i + 3] = 0;
    }
    return 0;
}

// With a positive height the rows are stored bottom-up, so the first width bytes of pixels become
// the bottom row of the picture.
int writeBmpCore(const char *path, uint64_t width, uint64_t height, const uint8_t *pixels, uint64_t pixelsLen)
{
    // A null pixel buffer is allowed only with length 0, and then every pixel is written as 0.
    if (!path || (!pixels && pixelsLen))
        return -1;
    tagBITMAPFILEHEADER fh;
    tagBITMAPINFOHEADER ih;
    uint8_t palette[kBmpPaletteSize];
    if (PrepareBmpHeader(width, height, &fh, &ih, palette) != 0)
        return -1;
    FILE *f = openConsoleFile(path, FileUse::Write);
    if (!f)
        return -1;
    const std::vector<uint8_t> headers = serialiseHeaders(fh, ih);
    int r = writeFileData(f, headers.data(), headers.size());
    if (r == 0)
        r = writeFileData(f, palette, sizeof palette);
    // Rows are padded to a multiple of four bytes; width 5 gives 3 bytes of padding and an 8-byte
    // row.
    const uint64_t padding = width % 4 ? 4 - width % 4 : 0;
    std::vector<uint8_t> row(width + padding, 0);
    for (uint64_t y = 0; y < height && r == 0; ++y) {
        const uint64_t start = y * width;
        // A short buffer is padded with zeros: with width 5 and pixelsLen 7, row 0 takes 5 bytes,
        // row 1 takes 2 plus 3 zeros, and later rows are all zero.
        const uint64_t have = start < pixelsLen ? std::min(width, pixelsLen - start) : 0;
        if (have)
            memcpy(row.data(), pixels + start, have);
        // Clearing after the copy also zeroes the padding and any bytes left over from the
        // previous row.
        memset(row.data() + have, 0, row.size() - have);
        r = writeFileData(f, row.data(), row.size());
    }
    // A failing fclose turns success into -1, since buffered data can still fail to reach the file
    // at close.
    if (fclose(f) != 0)
        r = -1;
    return r;
}

// The name comes from the current time in seconds, so two calls within the same second write the
// same file; with encrypt set, the name is passed to encryptFile as both source and destination.
int writeBmpEx(uint64_t width, uint64_t height, const uint8_t *pixels, uint64_t pixelsLen, uint8_t encrypt)
{
    char name[64];
    snprintf(name, sizeof name, "finger_%ld.bmp", static_cast<long>(time(nullptr)));
    int r = writeBmpCore(name, width, height, pixels, pixelsLen);
    if (r == 0 && encrypt)
        r = encryptFile(name, name);
    return r;
}

// Same as writeBmpEx with encryption off.
int writeBmp(uint64_t width, uint64_t height, const uint8_t *pixels, uint64_t pixelsLen)
{
    return writeBmpEx(width, height, pixels, pixelsLen, 0);
}
