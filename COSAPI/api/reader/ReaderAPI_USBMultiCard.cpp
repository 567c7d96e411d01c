/*
 * Multi-slot card reader: slot power and APDU exchange through the HID
 * sender.
 */
#include "api/reader/ReaderAPI_USBMultiCard.h"

#include "protocol/CmdProtocal.h"
#include "CommUtil.h"
#include "api/shared/KeyApdu.h"

namespace {

// The command is composed as ins, with the slot as P1 and P2 00.
const uint8_t kInsPowerOn = 0x20;
const uint8_t kInsSendApdu = 0x22;
const uint8_t kInsPowerOff = 0x24;

}  // namespace

// The sender is borrowed, while recvParser is owned and deleted in the destructor. The host's byte
// order is read once, at construction.
ReaderAPI_USBMultiCard::ReaderAPI_USBMultiCard(BaseAPIEx_USBKey *sender)
    : hostLittleEndian((uint8_t)CommUtil_IsLittleEndian()), baseAPI(sender), recvParser(new RecvParser_SKF())
{}

ReaderAPI_USBMultiCard::~ReaderAPI_USBMultiCard()
{
    delete recvParser;
}

uint32_t ReaderAPI_USBMultiCard::command(void *devHandle, _deviceContext *ctx, uint8_t ins, uint64_t slot,
                                         const uint8_t *data, uint64_t dataLen, CmdSet_Reader *response,
                                         bool withAnswer)
{
    /* A slot number the command's byte cannot hold would address another
     * slot. */
    if (slot > kMaxSlot)
        return COSAPI_RET_ARGUMENTBAD;
    // A compose failure, such as data too long for the command's length byte, returns before the
    // receive buffer is reset or anything is sent.
    CmdSet_Reader request;
    uint32_t rc = request.compose(ins, (uint8_t)slot, 0x00, data, dataLen);
    if (rc == COSAPI_RET_OK && withAnswer)
        rc = response->resetInData();
    if (rc != COSAPI_RET_OK)
        return rc;
    ProtocalParam_USBKey param;
    // Unlike the production-control keys, every reader command passes the sender's sessionCrypt
    // record.
    rc = baseAPI->sendCommand(devHandle, ctx, baseAPI->sessionCrypt, nullptr, &param, &request, response);
    return rc != COSAPI_RET_OK ? rc : RecvParser_SKF::receiveData2COSRet(response->sw);
}

uint32_t ReaderAPI_USBMultiCard::powerOn(void *devHandle, _deviceContext *ctx, uint64_t slot, uint8_t *atr,
                                         uint64_t *atrLen)
{
    // The objects are checked before the arguments, so a missing parser or sender is reported
    // first.
    uint32_t rc = KeyApdu_CheckObjects(baseAPI, recvParser);
    if (rc != COSAPI_RET_OK)
        return rc;
    if (atrLen == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    CmdSet_Reader response;
    // atr may be null to learn the length only; the ATR is returned unparsed.
    rc = command(devHandle, ctx, kInsPowerOn, slot, nullptr, 0, &response, true);
    return rc != COSAPI_RET_OK ? rc : CmdProtocal::putOutput(response.inData, response.inLen, atr, atrLen);
}

uint32_t ReaderAPI_USBMultiCard::powerOff(void *devHandle, _deviceContext *ctx, uint64_t slot)
{
    const uint32_t rc = KeyApdu_CheckObjects(baseAPI, recvParser);
    if (rc != COSAPI_RET_OK)
        return rc;
    CmdSet_Reader response;
    // There is no answer buffer: only the reader's status word decides the result.
    return command(devHandle, ctx, kInsPowerOff, slot, nullptr, 0, &response, false);
}

uint32_t ReaderAPI_USBMultiCard::sendAPDU(void *devHandle, _deviceContext *ctx, uint64_t slot, const uint8_t *apdu,
                                          uint64_t apduLen, uint8_t *out, uint64_t *outLen)
{
    uint32_t rc = KeyApdu_CheckObjects(baseAPI, recvParser);
    if (rc != COSAPI_RET_OK)
        return rc;
    // apduLen is not checked here; composing the command in command() rejects a length it cannot
    // carry.
    if (apdu == nullptr || outLen == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    CmdSet_Reader response;
    rc = command(devHandle, ctx, kInsSendApdu, slot, apdu, apduLen, &response, true);
    return rc != COSAPI_RET_OK ? rc : CmdProtocal::putOutput(response.inData, response.inLen, out, outLen);
}
