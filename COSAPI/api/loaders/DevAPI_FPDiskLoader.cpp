/*
 * Fingerprint disk loader: handshake, erase, block download to load
 * addresses, start of the user firmware; and the whole-file reader.
 */
#include "api/loaders/DevAPI_FPDiskLoader.h"

#include <string.h>

#include "api/loaders/DiskLoaderCommand.h"
#include "common/DeviceTransaction.h"

namespace {

/* The erase command's fixed parameters. */
const uint8_t kEraseParams[8] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00};
// 2^32, the first address that 32-bit block addresses cannot reach.
const uint64_t kAddressSpace = 0x100000000ull;

// One image to download and the address its first byte goes to.
struct Image {
    const uint8_t *data;
    uint64_t len;
    uint64_t address;
};

}  // namespace

DevAPI_FPDiskLoader::DevAPI_FPDiskLoader(BaseAPIEx_SimpleDisk *sender) : baseAPI(sender) {}

DevAPI_FPDiskLoader::~DevAPI_FPDiskLoader() {}

uint32_t DevAPI_FPDiskLoader::getSupportedDevInfo(uint32_t *)
{
    return COSAPI_RET_NOT_SUPPORTED;
}

uint32_t DevAPI_FPDiskLoader::getDeviceInfo(void *, _deviceContext *, uint32_t, FPAPI *, _COSAPI_DevInfo *)
{
    return COSAPI_RET_NOT_SUPPORTED;
}

uint32_t DevAPI_FPDiskLoader::initdevice(void *devHandle, _deviceContext *ctx)
{
    // Without the NUL: "RUV1" gives 4, the exact length the answer must have.
    const uint64_t modelLen = sizeof kModelString - 1;
    /* The string's length with its NUL (u16 little-endian), then the string. */
    uint8_t params[2 + sizeof kProductString];
    // sizeof counts the NUL, so "FPD" gives 4 and params is 04 00 'F' 'P' 'D' 00. Only the low
    // length byte is set, which holds while the string is under 256 bytes.
    params[0] = (uint8_t)sizeof kProductString;
    params[1] = 0;
    memcpy(params + 2, kProductString, sizeof kProductString);
    CmdSet_RUV answer;
    uint32_t rc = DiskLoaderCommand::read(baseAPI, devHandle, ctx, DiskLoaderCommand::kHandshake, params, sizeof params,
                                          modelLen, &answer);
    if (rc != COSAPI_RET_OK)
        return rc;
    // A short or long answer, or other bytes, is refused the same way as a wrong model.
    if (answer.inLen != modelLen || memcmp(answer.inData, kModelString, modelLen) != 0)
        return COSAPI_RET_DEV_AUTH_FAIL;
    return COSAPI_RET_OK;
}

uint32_t DevAPI_FPDiskLoader::clearCOS(void *devHandle, _deviceContext *ctx)
{
    // The erase carries only its fixed parameters and no data.
    return DiskLoaderCommand::write(baseAPI, devHandle, ctx, DiskLoaderCommand::kErase, kEraseParams,
                                    sizeof kEraseParams, nullptr, 0);
}

uint32_t DevAPI_FPDiskLoader::downloadCOS(void *devHandle, _deviceContext *ctx, const uint8_t *image1,
                                          uint64_t image1Len, uint64_t loadAddress1, const uint8_t *image2,
                                          uint64_t image2Len, uint64_t loadAddress2, const uint8_t *image3,
                                          uint64_t image3Len, uint64_t loadAddress3)
{
    if (baseAPI == nullptr)
        return COSAPI_RET_BASEAPI_INVALID;
    const Image images[3] = {
        {image1, image1Len, loadAddress1}, {image2, image2Len, loadAddress2}, {image3, image3Len, loadAddress3}};
    uint64_t total = 0;
    for (const Image &image : images) {
        // Even an empty image needs a non-null pointer.
        if (image.data == nullptr)
            return COSAPI_RET_ARGUMENTBAD;
        /* Block addresses travel in 32 bits: an image must end inside them. */
        if (image.address >= kAddressSpace || image.len > kAddressSpace - image.address)
            return COSAPI_RET_ARGUMENTBAD;
        // Each length is at most 2^32 here, so the sum of three cannot overflow. It is only tested
        // for zero.
        total += image.len;
    }
    /* Nothing to download would start a firmware that was never written. */
    if (total == 0)
        return COSAPI_RET_IN_DATA_INVALID;

    /* The start runs what the blocks wrote: the blocks and the start are one
     * transaction, so that no other connection's block or start comes
     * between. */
    DeviceTransaction transaction(devHandle);
    if (!transaction.held())
        return transaction.code();

    for (const Image &image : images) {
        // An empty image sends no block. For example, length 0x12345 goes out as blocks of 0x8000,
        // 0x8000 and 0x2345 at address, address+0x8000 and address+0x10000.
        for (uint64_t offset = 0; offset < image.len; offset += kBlockLen) {
            const uint64_t blockLen = image.len - offset < kBlockLen ? image.len - offset : kBlockLen;
            const uint64_t address = image.address + offset;
            // Block length as u16 little-endian (at most 0x8000), then the address as u32
            // little-endian, which the earlier check keeps inside 32 bits.
            const uint8_t params[6] = {(uint8_t)blockLen,       (uint8_t)(blockLen >> 8), (uint8_t)address,
                                       (uint8_t)(address >> 8), (uint8_t)(address >> 16), (uint8_t)(address >> 24)};
            const uint32_t rc = DiskLoaderCommand::write(baseAPI, devHandle, ctx, DiskLoaderCommand::kDownload, params,
                                                         sizeof params, image.data + offset, blockLen);
            // The first failed block ends the download, and the firmware is then not started.
            if (rc != COSAPI_RET_OK)
                return rc;
        }
    }
    // Reached only after every block of all three images was accepted.
    return DiskLoaderCommand::start(baseAPI, devHandle, ctx, DiskLoaderCommand::kStartUserFirmware);
}

uint32_t DevAPI_FPDiskLoader::readFileData(FILE *file, uint8_t *buf, uint64_t *len)
{
    if (file == nullptr || len == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    // The size comes from seeking to the end. The read then always starts from the beginning,
    // whatever position the file had.
    if (fseek(file, 0, SEEK_END) != 0)
        return COSAPI_RET_UNKOWN;
    const long size = ftell(file);
    if (size < 0 || fseek(file, 0, SEEK_SET) != 0)
        return COSAPI_RET_UNKOWN;
    const uint64_t fileLen = (uint64_t)size;
    // A size query only, and the position is left at the start.
    if (buf == nullptr) {
        *len = fileLen;
        return COSAPI_RET_OK;
    }
    if (*len < fileLen) {
        *len = fileLen;
        return COSAPI_RET_BUFFER_TOO_SMALL;
    }
    const size_t got = fread(buf, 1, (size_t)fileLen, file);
    *len = got;
    return got == fileLen ? COSAPI_RET_OK : COSAPI_RET_UNKOWN;
}
