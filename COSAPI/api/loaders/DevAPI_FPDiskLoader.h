/*
 * Device management of the fingerprint disk's boot loader: the handshake at
 * connection, erasing the user firmware, downloading three raw images to
 * their load addresses and starting the new firmware.
 */
#ifndef COSAPI_DEVAPI_FPDISKLOADER_H
#define COSAPI_DEVAPI_FPDISKLOADER_H

#include <stdint.h>
#include <stdio.h>

#include "senders/BaseAPIEx_SimpleDisk.h"
#include "api/device/DevAPI.h"

class DevAPI_FPDiskLoader : public DevAPI {
public:
    explicit DevAPI_FPDiskLoader(BaseAPIEx_SimpleDisk *sender);
    ~DevAPI_FPDiskLoader() override;

    /* The loader offers no device information: both NOT_SUPPORTED. */
    uint32_t getSupportedDevInfo(uint32_t *infoMask) override;
    uint32_t getDeviceInfo(void *devHandle, _deviceContext *ctx, uint32_t infoMask, FPAPI *fpApi,
                           _COSAPI_DevInfo *info) override;
    /* Handshake: the product string out, the model string back; any other
     * answer is DEV_AUTH_FAIL and the connection is refused. */
    uint32_t initdevice(void *devHandle, _deviceContext *ctx) override;
    /* Erases the user firmware. */
    uint32_t clearCOS(void *devHandle, _deviceContext *ctx) override;
    /* Three raw images (each may be empty, not all of them) in blocks of
     * 0x8000 bytes to their load addresses, then the user firmware is
     * started. Everything is checked before the first block: a null image
     * is ARGUMENTBAD, an image that would run past the 32-bit address space
     * ARGUMENTBAD, three empty images IN_DATA_INVALID. */
    uint32_t downloadCOS(void *devHandle, _deviceContext *ctx, const uint8_t *image1, uint64_t image1Len,
                         uint64_t loadAddress1, const uint8_t *image2, uint64_t image2Len, uint64_t loadAddress2,
                         const uint8_t *image3, uint64_t image3Len, uint64_t loadAddress3) override;
    using DevAPI::downloadCOS;

    /* Reads a whole file: null file or len ARGUMENTBAD; buf null stores the
     * size; *len below the size is BUFFER_TOO_SMALL with the size stored;
     * a file that ends early (or cannot be read) is UNKOWN with the bytes
     * read stored. */
    static uint32_t readFileData(FILE *file, uint8_t *buf, uint64_t *len);

    /* The handshake's strings: the product family the host names, and the
     * model the loader must answer with. */
    static constexpr char kProductString[] = "FPD";
    static constexpr char kModelString[] = "RUV1";
    static constexpr uint64_t kBlockLen = 0x8000;

    BaseAPIEx_SimpleDisk *baseAPI; /* the connection's sender, not owned */
};

#endif
