/*
 * The multi-slot card reader's own API: power a card slot on and off and
 * exchange an APDU with the card in a slot, each one reader command
 * (80 INS slot 00 Lc data) over HID reports, whose status word is the
 * reader's; the card's answer comes back unread.
 */
#ifndef COSAPI_READERAPI_USBMULTICARD_H
#define COSAPI_READERAPI_USBMULTICARD_H

#include <stdint.h>

#include "senders/BaseAPIEx_USBKey.h"
#include "protocol/CmdSet_Reader.h"
#include "api/reader/ReaderAPI.h"
#include "protocol/RecvParser_SKF.h"

class ReaderAPI_USBMultiCard : public ReaderAPI {
public:
    explicit ReaderAPI_USBMultiCard(BaseAPIEx_USBKey *sender);
    ~ReaderAPI_USBMultiCard() override;
    ReaderAPI_USBMultiCard(const ReaderAPI_USBMultiCard &) = delete;
    ReaderAPI_USBMultiCard &operator=(const ReaderAPI_USBMultiCard &) = delete;

    /* The card's answer-to-reset into atr (null: length only). */
    uint32_t powerOn(void *devHandle, _deviceContext *ctx, uint64_t slot, uint8_t *atr, uint64_t *atrLen) override;
    uint32_t powerOff(void *devHandle, _deviceContext *ctx, uint64_t slot) override;
    /* The caller's APDU (1 to 255 bytes: the reader command's length is one
     * byte) to the card; its answer, status word included, into out. */
    uint32_t sendAPDU(void *devHandle, _deviceContext *ctx, uint64_t slot, const uint8_t *apdu, uint64_t apduLen,
                      uint8_t *out, uint64_t *outLen) override;

    /* Slots are numbered in one byte of the command. */
    static constexpr uint64_t kMaxSlot = 0xFF;

    uint8_t hostLittleEndian;
    BaseAPIEx_USBKey *baseAPI; /* the connection's sender, not owned */
    RecvParser_SKF *recvParser;

private:
    /* One reader command; with an answer buffer when withAnswer. The
     * reader's status word is mapped. */
    uint32_t command(void *devHandle, _deviceContext *ctx, uint8_t ins, uint64_t slot, const uint8_t *data,
                     uint64_t dataLen, CmdSet_Reader *response, bool withAnswer);
};

#endif
