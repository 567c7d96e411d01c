/*
 * Exchanges shared by the API objects of the disks: framed disk commands
 * (a command byte and payload in the disk frame, through the Sage senders'
 * fixed buffer command blocks), raw buffer commands (a 16-byte command
 * block and a data block of whole 512-byte sectors, enciphered under the
 * sender's channel key or in clear), the 512-byte blocks' fixed trailer and
 * the pause the fingerprint disks need after some commands.
 */
#ifndef COSAPI_DISKCOMMAND_H
#define COSAPI_DISKCOMMAND_H

#include <stdint.h>

#include "senders/BaseAPIEx_SafeDisk.h"
#include "senders/BaseAPIEx_Sage.h"
#include "protocol/CmdSet_Meriva.h"
#include "api/shared/DiskAnswer.h"
#include "COSAPI.h"

/* One sector, and the size of every raw block these disks exchange. */
#define DISK_SECTOR_SIZE 512u
/* Sectors that fit the senders' 102400-byte receive buffer. */
#define DISK_MAX_READ_SECTORS 200u
/* Size of a SCSI command block of the disks. */
#define DISK_CDB_SIZE 16u
/* Payload bytes one framed command carries: its frame of at most 508 bytes
 * fills the 512-byte block before the trailer, 12 of them length field,
 * header and CRC. */
#define DISK_FRAMED_PAYLOAD_MAX 496u

/* Commands of the disk frame. */
enum DiskCommandByte : uint8_t {
    DISK_CMD_ENROLL = 0x01,
    DISK_CMD_VERIFY = 0x02,
    DISK_CMD_DELETE = 0x03,
    DISK_CMD_ABORT = 0x04,
    DISK_CMD_LIST = 0x05,
    DISK_CMD_CALIBRATE = 0x07,
    DISK_CMD_VERIFY_STATE = 0x51,
    DISK_CMD_PIN_STATE = 0x52,
    DISK_CMD_VERIFY_PIN = 0x53,
    DISK_CMD_CHANGE_PIN = 0x54,
    DISK_CMD_FORMAT = 0x55,
    DISK_CMD_READ_NAME = 0x56,
    DISK_CMD_WRITE_NAME = 0x57,
    DISK_CMD_INFO_DATA = 0x7E,
    DISK_CMD_INFO_TEXT = 0x7F,
};

/* Fixed 4-byte device constant that ends the serial-number, lock, unlock and
 * partition-table blocks of the disks. */
extern const uint8_t kDiskBlockTrailer[4];

/* Pauses the calling thread; the disks need time after opening their link
 * and after a lock or unlock. Tests may replace the pause (null restores
 * CommUtil_Sleep); the previous hook is returned. */
typedef void (*DiskPauseHook)(uint32_t milliseconds);
DiskPauseHook Disk_SetPauseHook(DiskPauseHook hook);
void Disk_Pause(uint32_t milliseconds);

/* The disk command a fingerprint or PIN operation sends: request and
 * response sets with the response's receive buffer ready. */
struct DiskFramedCommand {
    CmdSet_Meriva request;
    CmdSet_Meriva response;
};

/* A framed command written and its answer read (polling while the disk is
 * busy, up to the sender's limit): the sender's failure, else the answer's
 * code by RecvParser_Meriva::answer2COSRet (DEV_DEV_OPERATING when the disk
 * answers with the progress of an operation it runs, RECEIVE_DATA_INVALID
 * when it echoes another command). The answer's data are in
 * response.inData / inLen. */
uint32_t Disk_FramedCommand(BaseAPIEx_Sage *sender, void *devHandle, _deviceContext *ctx, uint8_t command,
                            const uint8_t *payload, uint64_t payloadLen, CmdSet_Meriva *response);
/* A framed command written only, under the write buffer command block
 * `cdb`; its answer is left to a later poll. */
uint32_t Disk_FramedWrite(BaseAPIEx_Sage *sender, void *devHandle, _deviceContext *ctx, const uint8_t *cdb,
                          uint8_t command, const uint8_t *payload, uint64_t payloadLen);
/* One read (read buffer command block `cdb`) of the answer to an earlier
 * write-only command: a busy disk is DEV_WAITING; the answer of `started` or
 * of the abort command (which ends what was started) is mapped, another
 * operation's is DEV_DEV_OPERATING, any other RECEIVE_DATA_INVALID. */
uint32_t Disk_FramedPoll(BaseAPIEx_Sage *sender, void *devHandle, _deviceContext *ctx, const uint8_t *cdb,
                         uint8_t started, CmdSet_Meriva *response);

/* The exchange record of a raw command for each disk sender. */
inline void Disk_SetRawParam(ProtocalParam_Sage &param, const uint8_t *cdb, uint64_t answerLength)
{
    param.reset();
    param.rawMode = 1;
    param.explicitAnswerLength = 1;
    param.answerLength = answerLength;
    param.cdb = cdb;
    param.cdbLen = DISK_CDB_SIZE;
}
inline void Disk_SetRawParam(ProtocalParam_SafeDisk &param, const uint8_t *cdb, uint64_t answerLength)
{
    param = ProtocalParam_SafeDisk();
    param.rawMode = 1;
    param.answerLength = answerLength;
    param.cdb = cdb;
    param.cdbLen = DISK_CDB_SIZE;
}

/* Which record a sender takes. */
template <class Sender>
struct DiskRawParamOf {
    typedef ProtocalParam_Sage type;
};
template <>
struct DiskRawParamOf<BaseAPIEx_SafeDisk> {
    typedef ProtocalParam_SafeDisk type;
};

/* Raw data-in command: answerLength bytes asked for, deciphered with the
 * sender's channel key when keyed; the bytes that arrived are in
 * response->inData / inLen. */
template <class Sender>
uint32_t Disk_RawRead(Sender *sender, void *devHandle, _deviceContext *ctx, const uint8_t *cdb, uint64_t answerLength,
                      bool keyed, CmdControlParam *control, CmdSet_Meriva *response)
{
    typename DiskRawParamOf<Sender>::type param;
    Disk_SetRawParam(param, cdb, answerLength);
    response->resetInData();
    return sender->sendInput(devHandle, ctx, keyed ? &sender->cryptParam : nullptr, control, &param, response);
}

/* Raw data-out command: the data block (whole cipher blocks when keyed)
 * after the command block. A data pointer without length, or the reverse,
 * is ARGUMENTBAD. */
template <class Sender>
uint32_t Disk_RawWrite(Sender *sender, void *devHandle, _deviceContext *ctx, const uint8_t *cdb, const uint8_t *data,
                       uint64_t len, bool keyed)
{
    CmdSet_Meriva request;
    uint32_t rc = request.compose(0x00, data, len);
    if (rc != COSAPI_RET_OK)
        return rc;
    typename DiskRawParamOf<Sender>::type param;
    Disk_SetRawParam(param, cdb, 0);
    return sender->sendOutput(devHandle, ctx, keyed ? &sender->cryptParam : nullptr, nullptr, &param, &request);
}

/* One 512-byte block read into response; an answer shorter than `needed`
 * bytes is RECEIVE_DATA_INVALID. */
template <class Sender>
uint32_t Disk_ReadBlock(Sender *sender, void *devHandle, _deviceContext *ctx, const uint8_t *cdb, bool keyed,
                        uint64_t needed, CmdSet_Meriva *response)
{
    uint32_t rc = Disk_RawRead(sender, devHandle, ctx, cdb, DISK_SECTOR_SIZE, keyed, nullptr, response);
    if (rc == COSAPI_RET_OK && response->inLen < needed)
        rc = COSAPI_RET_RECEIVE_DATA_INVALID;
    return rc;
}

/* One 512-byte block written: `len` bytes of content, zeros up to 512. */
template <class Sender>
uint32_t Disk_WriteBlock(Sender *sender, void *devHandle, _deviceContext *ctx, const uint8_t *cdb,
                         const uint8_t *content, uint64_t len, bool keyed)
{
    uint8_t block[DISK_SECTOR_SIZE] = {0};
    if (len > DISK_SECTOR_SIZE)
        return COSAPI_RET_ARGUMENTBAD;
    for (uint64_t i = 0; i < len; ++i)
        block[i] = content[i];
    return Disk_RawWrite(sender, devHandle, ctx, cdb, block, DISK_SECTOR_SIZE, keyed);
}

/* A partition-table block (deciphered with the channel key). */
template <class Sender>
uint32_t Disk_ReadTable(Sender *sender, void *devHandle, _deviceContext *ctx, const uint8_t *cdb,
                        CmdSet_Meriva *response)
{
    return Disk_RawRead(sender, devHandle, ctx, cdb, DISK_SECTOR_SIZE, true, nullptr, response);
}

/* The lock-state query of an area (answer deciphered with the channel key):
 * *state 1 locked, 0 unlocked, -1 neither. */
template <class Sender>
uint32_t Disk_QueryLock(Sender *sender, void *devHandle, _deviceContext *ctx, uint8_t area, int *state)
{
    const uint8_t cdb[16] = {0x3C, 0x04, 0x05, 0, 0, 0, area, 0, 0x01, 0, 0, 0, 0, 0, 0x4F, 0};
    CmdSet_Meriva response;
    uint32_t rc = Disk_ReadBlock(sender, devHandle, ctx, cdb, true, 2, &response);
    if (rc != COSAPI_RET_OK)
        return rc;
    return DiskAnswer_LockState(response.inData, response.inLen, state);
}

/* A sector command block: b0 b1 b2, the first sector in bytes 3-6 and the
 * sector count in bytes 7-10 (u32 little-endian each), the rest 00. */
void Disk_SectorCdb(uint8_t cdb[DISK_CDB_SIZE], uint8_t b0, uint8_t b1, uint8_t b2, uint32_t firstSector,
                    uint32_t sectorCount);

#endif
