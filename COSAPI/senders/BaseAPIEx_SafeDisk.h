/*
 * Sender of the safe disk. sendOutput sends one data-out command (command
 * block and payload), sendInput one data-in command whose answer the framer
 * unwraps, and sendCommand joins them with the fixed vendor buffer command
 * blocks m_thirdPartyWrite and m_thirdPartyRead. The channel key is fixed
 * by the disk family and set at construction.
 *
 * The halves are BaseAPIEx's data-out and data-in transfers (sendOnly,
 * receiveCopy, receiveAndUnwrap), as in the Sage and RUV senders.
 */
#ifndef COSAPI_BASEAPIEX_SAFEDISK_H
#define COSAPI_BASEAPIEX_SAFEDISK_H

#include "senders/BaseAPIEx_Framed.h"
#include "protocol/CmdProtocal_SafeDisk.h"
#include "COSAPI.h"
#include "common/DeviceTransaction.h"

class BaseAPIEx_SafeDisk : public BaseAPIEx_Framed<CmdProtocal_SafeDisk> {
public:
    BaseAPIEx_SafeDisk();
    ~BaseAPIEx_SafeDisk() override;

    uint32_t sendOutput(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt, CmdControlParam *control,
                        ProtocalParam_SafeDisk *param, CmdSet *request);
    /* One data-in transfer of answerLength bytes, not unwrapped; with answer
     * null only the received length is reported. answerLength above the
     * 102400-byte receive buffer is ARGUMENTBAD. */
    uint32_t sendInputCore(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt, CmdControlParam *control,
                           ProtocalParam_SafeDisk *param, CmdSet *response, uint8_t *answer, uint64_t *answerLen);
    /* One pass: a safe disk never reports a pending answer. */
    uint32_t sendInput(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt, CmdControlParam *control,
                       ProtocalParam_SafeDisk *param, CmdSet *response);
    /* Write with m_thirdPartyWrite, then read with m_thirdPartyRead, on a
     * copy of param. */
    uint32_t sendCommand(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt, CmdControlParam *control,
                         ProtocalParam_SafeDisk *param, CmdSet *request, CmdSet *response);

    static const uint8_t m_thirdPartyWrite[16];
    static const uint8_t m_thirdPartyRead[16];

    CmdCryptParam cryptParam;
};

/* Write with the fixed write block, then read with the fixed read block,
 * on a copy of the caller's record (Sender: a disk sender, Record: its
 * exchange record). The two SCSI commands are one transaction on the disk,
 * so that no other connection's command comes between this command and the
 * read of its answer, which would then read the other one's. */
template <class Sender, class Record>
uint32_t diskSendCommand(Sender *sender, void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt,
                         CmdControlParam *control, Record *param, CmdSet *request, CmdSet *response)
{
    if (param == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    DeviceTransaction transaction(devHandle);
    if (!transaction.held())
        return transaction.code();
    Record local = *param;
    local.cdb = BaseAPIEx_SafeDisk::m_thirdPartyWrite;
    local.cdbLen = sizeof(BaseAPIEx_SafeDisk::m_thirdPartyWrite);
    uint32_t rc = sender->sendOutput(devHandle, ctx, crypt, control, &local, request);
    if (rc != COSAPI_RET_OK)
        return rc;
    local.cdb = BaseAPIEx_SafeDisk::m_thirdPartyRead;
    local.cdbLen = sizeof(BaseAPIEx_SafeDisk::m_thirdPartyRead);
    return sender->sendInput(devHandle, ctx, crypt, control, &local, response);
}

/* The safe disks' channel key (AES-256, the 32 characters are the key
 * bytes). It is what the disks speak; it is never logged. */
extern const char kSafeDiskChannelKey[33];

#endif
