/*
 * Device management of the serial fingerprint-module loader: a firmware
 * update from an image of APDU records (updateCOS of the base), each carried
 * as the data of module command 0xEE; the loader version; raw module frames.
 */
#ifndef COSAPI_DEVAPI_SERIALFPLOADER_H
#define COSAPI_DEVAPI_SERIALFPLOADER_H

#include "senders/BaseAPIEx_SerialFPModule.h"
#include "protocol/CmdSet_SModule.h"
#include "api/loaders/ApduRecordLoaderDevAPI.h"
#include "protocol/RecvParser_SModule.h"

class DevAPI_SerialFPLoader : public ApduRecordLoaderDevAPI<BaseAPIEx_SerialFPModule, ProtocalParam_SerialFPModule,
                                                            DEVINFO_COS_VERSION, RecvParser_SModule> {
public:
    explicit DevAPI_SerialFPLoader(BaseAPIEx_SerialFPModule *sender);
    ~DevAPI_SerialFPLoader() override;

    /* With DEVINFO_COS_VERSION: the loader's version byte plus one in
     * cosVersion[0] (the other three bytes are left alone); a mask without
     * it asks nothing. */
    uint32_t getDeviceInfo(void *devHandle, _deviceContext *ctx, uint32_t infoMask, FPAPI *fpApi,
                           _COSAPI_DevInfo *info) override;
    /* A caller-built module frame without its CRC; the answer frame comes
     * back unread. */
    uint32_t sendCommand(void *devHandle, _deviceContext *ctx, const uint8_t *cmd, uint64_t cmdLen, uint8_t *resp,
                         uint64_t *respLen) override;

    /* Reader of the version answer: cosVersion[0] = its first byte plus one;
     * an answer without data is RECEIVE_DATA_INVALID. */
    static uint32_t readVersion(const CmdSet_SModule &response, _COSAPI_DevInfo *info);

    /* The loader's command (records and the version query). */
    static constexpr uint8_t kLoaderCommand = 0xEE;
    /* The longest record that fits one frame with the command byte. */
    static constexpr uint64_t kMaxRecordLen = 0xFFFE;

protected:
    uint64_t maxRecordLen() const override { return kMaxRecordLen; }
    /* The whole record (header and data) as the data of one plain command
     * 0xEE; a confirmation code other than success is the result. */
    uint32_t sendRecord(void *devHandle, _deviceContext *ctx, const uint8_t *record, uint64_t len) override;
};

#endif
