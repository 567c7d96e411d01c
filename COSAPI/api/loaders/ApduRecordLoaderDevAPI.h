/*
 * What the two loaders of APDU-record images share (the HID loaders and the
 * serial module loader): the update loop over a checked image, each record
 * handed to the family's own way of sending one record.
 */
#ifndef COSAPI_APDURECORDLOADERDEVAPI_H
#define COSAPI_APDURECORDLOADERDEVAPI_H

#include "api/device/KeyDevAPI.h"
#include "api/loaders/LoaderImage.h"
#include "common/DeviceTransaction.h"

template <class Sender, class Param, uint32_t InfoMask, class Parser = RecvParser_SKF>
class ApduRecordLoaderDevAPI : public KeyDevAPI<Sender, Param, InfoMask, Parser> {
public:
    using KeyDevAPI<Sender, Param, InfoMask, Parser>::KeyDevAPI;

    /* Every record of the image through sendRecord, in order, with the
     * progress reports; the first failure ends the update. The whole image
     * is checked (records of at most maxRecordLen bytes) before anything is
     * sent. The loader takes the records one after the other into one
     * image: the update is one transaction on the device, so that no other
     * connection's record comes between two of them. */
    uint32_t updateCOS(void *devHandle, _deviceContext *ctx, const uint8_t *image, uint64_t imageLen,
                       COSAPI_PROGRESS_CALLBACK progress, void *user) override
    {
        uint32_t rc = this->checkObjects();
        if (rc != COSAPI_RET_OK)
            return rc;
        const LoaderImage records(LoaderImage::Format::ApduRecords, image, imageLen, maxRecordLen());
        rc = records.check(nullptr);
        if (rc != COSAPI_RET_OK)
            return rc;
        DeviceTransaction transaction(devHandle);
        if (!transaction.held())
            return transaction.code();
        return LoaderProgress(progress, user).eachRecord(records, [&](uint64_t, const LoaderRecord &r) {
            return sendRecord(devHandle, ctx, image + r.offset, r.length);
        });
    }

protected:
    /* The longest record (header and data) one command of the family carries. */
    virtual uint64_t maxRecordLen() const = 0;
    /* Sends one whole record and maps the device's answer. */
    virtual uint32_t sendRecord(void *devHandle, _deviceContext *ctx, const uint8_t *record, uint64_t len) = 0;
};

#endif
