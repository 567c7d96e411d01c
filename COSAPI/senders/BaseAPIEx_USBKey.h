/*
 * Sender of the HID report families. A message is cut into reports of
 * reportSize bytes that start with the vendor tag: the first carries a
 * marker and the 16-bit message length, each further one a sequence byte.
 * Answers come back the same way; with trailingRead one more report follows
 * the answer and is dropped.
 *
 * A device takes a message's reports as one message. When a report after
 * the first is not taken (its time-out, or under a call bound the finite wait
 * of a begun message, passed), the device holds the first part of a message
 * and would read the next message's reports as its rest. The sender keeps the
 * rest of such a message and, before the connection's next message, writes
 * it, reads the device's answer to the message now whole and drops it.
 */
#ifndef COSAPI_BASEAPIEX_USBKEY_H
#define COSAPI_BASEAPIEX_USBKEY_H

#include <mutex>
#include <vector>

#include "common/SecureBytes.h"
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

    /* Sends data as reports; param is a ProtocalParam_USBKey. Under a call
       bound the first report waits at most the time left (nothing is sent
       when it does not go out); the rest of the message is then written
       whole (CallDeadline::WholeMessage). When a further report is not
       taken, the rest of the message is kept for the next exchange. */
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

private:
    /* What reading and writing reports needs of a parameter record. */
    struct ReportShape {
        const uint8_t *tag;
        uint64_t tagLen;
        uint64_t reportSize;
        uint64_t timeoutMs; /* of each report; 0: none */
        uint8_t trailingRead;
    };
    static ReportShape shapeOf(const ProtocalParam_USBKey &p);

    /* Writes the further reports of a message from data[*at] on, the next
       one with sequence byte *sequence; on a failure *at and *sequence tell
       the report that was not taken. */
    static uint32_t writeFurtherReports(void *devHandle, _deviceContext *context, const ReportShape &shape,
                                        const uint8_t *data, uint64_t dataLen, uint64_t *at, uint8_t *sequence);
    static uint32_t readMessage(void *devHandle, const _deviceContext *ctx, const ReportShape &shape, uint8_t *out,
                                uint64_t *outLen);
    /* Keeps the rest of a message whose report at data[at] was not taken. */
    void keepOwedRest(const ReportShape &shape, const uint8_t *data, uint64_t dataLen, uint64_t at, uint8_t sequence);
    /* Before a message: writes the rest of a message cut short and drops the
       device's answer to it. COSAPI_RET_DEV_TIMEOUT, with the debt kept, when
       the call bound passes first. */
    uint32_t settleOwed(void *devHandle, _deviceContext *ctx);

    /* The rest of a message cut short (guarded by exchangeLock). */
    SecureBytes owedRest_;
    std::vector<uint8_t> owedTag_;
    ReportShape owedShape_{};
    uint8_t owedSequence_ = 0;
    bool reportsOwed_ = false;
    /* The rest went out: the device's answer to that message is still to be read. */
    bool answerOwed_ = false;
};

#endif
