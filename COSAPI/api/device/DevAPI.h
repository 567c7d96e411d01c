/*
 * Device-management interface of a connection: device information,
 * initialisation, firmware, disk authentication, serial settings, channel
 * keys and raw commands. Every operation takes the connection's device handle
 * and the caller's _deviceContext (may be null) first and returns a
 * COSAPI_RET_* code.
 *
 * The firmware and disk operations carry family-specific argument lists.
 * Each list is one typed overload, so a family that does not read a list
 * keeps the default for it and answers COSAPI_RET_NOT_SUPPORTED without
 * touching arguments that were never passed. A family that overrides one
 * overload of downloadCOS or externalAuth adds
 *     using DevAPI::downloadCOS;   (or externalAuth)
 * so that the other overload stays visible.
 */
#ifndef COSAPI_DEVAPI_H
#define COSAPI_DEVAPI_H

#include <stdint.h>
#include "COSAPI.h"

class FPAPI;

class DevAPI {
public:
    virtual ~DevAPI();

    /* Request bits (DEVINFO_*) that this family's getDeviceInfo serves. */
    virtual uint32_t getSupportedDevInfo(uint32_t *infoMask) = 0;
    /* Fills the fields the mask names; fpApi is the connection's fingerprint
       object or null. A bit outside getSupportedDevInfo: NOT_SUPPORTED. */
    virtual uint32_t getDeviceInfo(void *devHandle, _deviceContext *ctx, uint32_t infoMask, FPAPI *fpApi,
                                   _COSAPI_DevInfo *info) = 0;
    virtual uint32_t formatDevice(void *devHandle, _deviceContext *ctx, uint8_t formatType, const uint8_t *param,
                                  uint64_t paramLen)
    {
        return COSAPI_RET_NOT_SUPPORTED;
    }
    virtual uint32_t signWithSM2(void *devHandle, _deviceContext *ctx, const uint8_t *data, uint64_t dataLen,
                                 uint8_t *sig, uint64_t *sigLen)
    {
        return COSAPI_RET_NOT_SUPPORTED;
    }
    /* Called once right after the connection's objects exist; default 0. */
    virtual uint32_t initdevice(void *devHandle, _deviceContext *ctx);
    /* Called at disconnect; ends by closing the channel with
       DeviceIo_DisConnect_Ex and returns that code converted. */
    virtual uint32_t uninitdevice(void *devHandle, _deviceContext *ctx);

    /* Firmware clearing: no arguments. */
    virtual uint32_t clearCOS(void *devHandle, _deviceContext *ctx) { return COSAPI_RET_NOT_SUPPORTED; }
    /* Firmware download through a module loader: image, progress callback. */
    virtual uint32_t downloadCOS(void *devHandle, _deviceContext *ctx, const uint8_t *image, uint64_t imageLen,
                                 COSAPI_PROGRESS_CALLBACK progress, void *user)
    {
        return COSAPI_RET_NOT_SUPPORTED;
    }
    /* Firmware download of a disk: three (image, length, load address) parts. */
    virtual uint32_t downloadCOS(void *devHandle, _deviceContext *ctx, const uint8_t *image1, uint64_t image1Len,
                                 uint64_t loadAddress1, const uint8_t *image2, uint64_t image2Len,
                                 uint64_t loadAddress2, const uint8_t *image3, uint64_t image3Len,
                                 uint64_t loadAddress3)
    {
        return COSAPI_RET_NOT_SUPPORTED;
    }
    /* Firmware update: image and progress callback (module families only
       switch to their loader and read none of them). */
    virtual uint32_t updateCOS(void *devHandle, _deviceContext *ctx, const uint8_t *image, uint64_t imageLen,
                               COSAPI_PROGRESS_CALLBACK progress, void *user)
    {
        return COSAPI_RET_NOT_SUPPORTED;
    }
    virtual uint32_t getChallenge(void *devHandle, _deviceContext *ctx, uint8_t *challenge, uint64_t *len)
    {
        return COSAPI_RET_NOT_SUPPORTED;
    }
    /* External authentication of a secure disk: key level only. */
    virtual uint32_t externalAuth(void *devHandle, _deviceContext *ctx, uint64_t keyLevel)
    {
        return COSAPI_RET_NOT_SUPPORTED;
    }
    /* External authentication of a fingerprint disk: key level and data. */
    virtual uint32_t externalAuth(void *devHandle, _deviceContext *ctx, uint64_t keyLevel, const uint8_t *authData,
                                  uint64_t authDataLen)
    {
        return COSAPI_RET_NOT_SUPPORTED;
    }
    virtual uint32_t activate(void *devHandle, _deviceContext *ctx, const uint8_t *data, uint64_t dataLen)
    {
        return COSAPI_RET_NOT_SUPPORTED;
    }
    virtual uint32_t writeISO(void *devHandle, _deviceContext *ctx, uint64_t offset, const uint8_t *data,
                              uint64_t dataLen)
    {
        return COSAPI_RET_NOT_SUPPORTED;
    }
    virtual uint32_t readISO(void *devHandle, _deviceContext *ctx, uint64_t offset, uint8_t *out, uint64_t *outLen)
    {
        return COSAPI_RET_NOT_SUPPORTED;
    }
    virtual uint32_t writeSN(void *devHandle, _deviceContext *ctx, const uint8_t *sn, uint64_t snLen)
    {
        return COSAPI_RET_NOT_SUPPORTED;
    }
    /* Asks the device to switch to new line settings (codes of _deviceContext). */
    virtual uint32_t switchSerialParameter(void *devHandle, _deviceContext *ctx, uint32_t baudRate, uint8_t flowCtrl,
                                           uint8_t dataBits, uint8_t parity, uint8_t stopBits)
    {
        return COSAPI_RET_NOT_SUPPORTED;
    }
    virtual uint32_t setCommCryptKey(void *devHandle, _deviceContext *ctx, const uint8_t *key, uint64_t keyLen)
    {
        return COSAPI_RET_NOT_SUPPORTED;
    }
    virtual uint32_t importCommCryptKey(void *devHandle, _deviceContext *ctx, const uint8_t *key, uint64_t keyLen)
    {
        return COSAPI_RET_NOT_SUPPORTED;
    }
    virtual uint32_t sendCommand(void *devHandle, _deviceContext *ctx, const uint8_t *cmd, uint64_t cmdLen,
                                 uint8_t *resp, uint64_t *respLen)
    {
        return COSAPI_RET_NOT_SUPPORTED;
    }

protected:
    /* Opening checks of a device-information request after the object's own
       checks: the record must be given, and every requested bit must be one
       that getSupportedDevInfo serves (else NOT_SUPPORTED). */
    uint32_t checkInfoMask(uint32_t infoMask, const _COSAPI_DevInfo *info);
};

#endif
