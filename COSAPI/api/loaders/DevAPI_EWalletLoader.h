/*
 * Device management of the HID firmware loaders (e-wallet, module and WBF
 * loaders): a firmware update from an image of APDU records (updateCOS of
 * the base), and raw commands. Device information is not offered.
 */
#ifndef COSAPI_DEVAPI_EWALLETLOADER_H
#define COSAPI_DEVAPI_EWALLETLOADER_H

#include "senders/BaseAPIEx_USBKey.h"
#include "api/loaders/ApduRecordLoaderDevAPI.h"

class DevAPI_EWalletLoader : public ApduRecordLoaderDevAPI<BaseAPIEx_USBKey, ProtocalParam_USBKey, 0> {
public:
    explicit DevAPI_EWalletLoader(BaseAPIEx_USBKey *sender);
    ~DevAPI_EWalletLoader() override;

    /* NOT_SUPPORTED for every mask. */
    uint32_t getDeviceInfo(void *devHandle, _deviceContext *ctx, uint32_t infoMask, FPAPI *fpApi,
                           _COSAPI_DevInfo *info) override;
    /* The caller's bytes as one message; the answer comes back unread. */
    uint32_t sendCommand(void *devHandle, _deviceContext *ctx, const uint8_t *cmd, uint64_t cmdLen, uint8_t *resp,
                         uint64_t *respLen) override;

    /* How long each report of a record's exchange may wait when the caller's
     * context sets no time-out: a loader that stops answering ends the
     * update instead of holding it for ever. */
    static constexpr uint64_t kRecordTimeoutMs = 10000;
    /* The longest record a HID message carries (its length field is 16 bits). */
    static constexpr uint64_t kMaxRecordLen = 0xFFFF;

protected:
    uint64_t maxRecordLen() const override { return kMaxRecordLen; }
    /* The record goes out as CLA INS P1 P2 00 Lc(LE) data, each report under
     * the caller's time-out or kRecordTimeoutMs; a status word other than
     * 9000 is the result. */
    uint32_t sendRecord(void *devHandle, _deviceContext *ctx, const uint8_t *record, uint64_t len) override;
};

#endif
