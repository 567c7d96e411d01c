/*
 * Framed and raw disk exchanges shared by the disk API objects, the disks'
 * block trailer and their pause.
 */
#include "api/shared/DiskCommand.h"

#include <atomic>
#include <string.h>

#include "CommUtil.h"
#include "protocol/RecvParser_Meriva.h"

const uint8_t kDiskBlockTrailer[4] = {0x55, 0xAA, 0x28, 0xF6};

namespace {

// Atomic, so a hook set on one thread and a pause on another never race on the pointer; null means
// the normal sleep.
std::atomic<DiskPauseHook> g_pauseHook{nullptr};

}  // namespace

DiskPauseHook Disk_SetPauseHook(DiskPauseHook hook)
{
    return g_pauseHook.exchange(hook);
}

void Disk_Pause(uint32_t milliseconds)
{
    // Loaded once, so the null check and the call use the same hook even if it is swapped
    // meanwhile.
    DiskPauseHook hook = g_pauseHook.load();
    if (hook != nullptr)
        hook(milliseconds);
    else
        CommUtil_Sleep(milliseconds);
}

uint32_t Disk_FramedCommand(BaseAPIEx_Sage *sender, void *devHandle, _deviceContext *ctx, uint8_t command,
                            const uint8_t *payload, uint64_t payloadLen, CmdSet_Meriva *response)
{
    CmdSet_Meriva request;
    // A payload the frame cannot carry fails here, before anything is sent.
    uint32_t rc = request.compose(command, payload, payloadLen);
    if (rc != COSAPI_RET_OK)
        return rc;
    response->resetInData();
    ProtocalParam_Sage param;
    CmdControlParam control;
    control.pollWhileBusy = 1;
    rc = sender->sendCommand(devHandle, ctx, &sender->cryptParam, &control, &param, &request, response);
    if (rc != COSAPI_RET_OK)
        return rc;
    // The echoed command is matched against the one sent, so an answer to another command is not
    // taken for this one.
    return RecvParser_Meriva::answer2COSRet(command, response->cmd, response->status);
}

uint32_t Disk_FramedWrite(BaseAPIEx_Sage *sender, void *devHandle, _deviceContext *ctx, const uint8_t *cdb,
                          uint8_t command, const uint8_t *payload, uint64_t payloadLen)
{
    CmdSet_Meriva request;
    uint32_t rc = request.compose(command, payload, payloadLen);
    if (rc != COSAPI_RET_OK)
        return rc;
    ProtocalParam_Sage param;
    param.cdb = cdb;
    param.cdbLen = DISK_CDB_SIZE;
    CmdControlParam control;
    return sender->sendOutput(devHandle, ctx, &sender->cryptParam, &control, &param, &request);
}

uint32_t Disk_FramedPoll(BaseAPIEx_Sage *sender, void *devHandle, _deviceContext *ctx, const uint8_t *cdb,
                         uint8_t started, CmdSet_Meriva *response)
{
    response->resetInData();
    ProtocalParam_Sage param;
    param.cdb = cdb;
    param.cdbLen = DISK_CDB_SIZE;
    CmdControlParam control;
    // One read without busy polling: a pending device becomes DEV_WAITING and the caller decides
    // when to poll again.
    control.pollWhileBusy = 0;
    uint32_t rc = sender->sendInput(devHandle, ctx, &sender->cryptParam, &control, &param, response);
    if (rc == COSAPI_RET_DEV_RESPONSE_PENDING)
        return COSAPI_RET_DEV_WAITING;
    if (rc != COSAPI_RET_OK)
        return rc;
    return RecvParser_Meriva::answer2COSRet(started, response->cmd, response->status);
}

void Disk_SectorCdb(uint8_t cdb[DISK_CDB_SIZE], uint8_t b0, uint8_t b1, uint8_t b2, uint32_t firstSector,
                    uint32_t sectorCount)
{
    memset(cdb, 0, DISK_CDB_SIZE);
    cdb[0] = b0;
    cdb[1] = b1;
    cdb[2] = b2;
    // Little-endian split: first sector 0x0102 and count 8 give cdb[3] = 0x02, cdb[4] = 0x01,
    // cdb[7] = 0x08; bytes 11 to 15 stay zero from the memset.
    for (int i = 0; i < 4; ++i) {
        cdb[3 + i] = (uint8_t)(firstSector >> (8 * i));
        cdb[7 + i] = (uint8_t)(sectorCount >> (8 * i));
    }
}
