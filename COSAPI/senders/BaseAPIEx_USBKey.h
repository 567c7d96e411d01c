/*
 * Sender of the HID report families. A message is cut into reports of
 * reportSize bytes that start with the vendor tag: the first carries a
 * marker and the 16-bit message length, each further one a sequence byte.
 * Answers come back the same way; with trailingRead one more report follows
 * the answer and is dropped.
 */
#ifndef COSAPI_BASEAPIEX_USBKEY_H
#define COSAPI_BASEAPIEX_USBKEY_H

#include <mutex>

#include "senders/BaseAPIEx_OneExchange.h"
#include "protocol/CmdProtocal_USBKey.h"

class BaseAPIEx_USBKey : public BaseAPIEx_OneCall<CmdProtocal_USBKey> {
public:
    BaseAPIEx_USBKey();
    /* Every exchange uses trailingRead instead of the record's value. */
    explicit BaseAPIEx_USBKey(uint8_t trailingRead);
    ~BaseAPIEx_USBKey() override;

    uint32_t sendCommand(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt, CmdControlParam *control,
                         ProtocalParam *param, CmdSet *request, CmdSet *response);

    /* Sends data as reports; param is a ProtocalParam_USBKey. */
    uint32_t write_report(void *devHandle, _deviceContext *ctx, ProtocalParam *param, const uint8_t *data,
                          uint64_t dataLen);
    /* Reads one answer message into out (capacity *outLen, message length on
     * return). A continuation report whose sequence byte is not the next one
     * is RECEIVE_DATA_INVALID. */
    uint32_t read_report(void *devHandle, _deviceContext *ctx, ProtocalParam *param, uint8_t *out, uint64_t *outLen);
    /* Clears the transfer fields of ctx (direction, sub-operation, serial
     * settings, time-out, CCID option); param and LUN stay. */
    uint32_t init_devctx(_deviceContext *ctx);

    /* The longest message: its length travels in 16 bits. It is the
       sender's frame capacity (BaseAPIEx::wrapRequest): a longer request
       is refused before any of its bytes is read. */
    static constexpr uint64_t kMessageMax = 0xFFFF;
    /* The most data of one extended APDU without Le that a message
       carries: the message less CLA INS P1 P2, 00 and the two-byte Lc. */
    static constexpr uint64_t kApduDataMax = kMessageMax - 7;

    /* Empty reads in a row that read_report accepts before DEV_TIMEOUT. */
    static const unsigned kMaxEmptyReads = 100;

    /* One exchange of sendCommand (the request's reports out, the answer's
       reports in) is one unit: a second thread that reaches the same sender
       waits instead of reading the first one's answer. Held around the
       transport's per-transfer lock, never inside it. */
    std::mutex exchangeLock;

    uint8_t overrideTrailingRead;
    uint8_t trailingReadValue;
    CmdCryptParam *sessionCrypt;
    CmdCryptParam cryptParam;
    COSFeature_FPModule *feature;
};

#endif
