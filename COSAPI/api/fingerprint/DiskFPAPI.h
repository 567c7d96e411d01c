/*
 * Fingerprint API of the disks with a built-in sensor: the disk enrolls and
 * matches; the host starts an enrollment or a verification with a
 * write-only disk command and reads the outcome with single polls, lists and
 * deletes slots, and keeps a short name per slot on the disk. The Sage disk
 * and the fingerprint disks differ only in their sender (and so in the
 * channel key), which is the template's parameter.
 */
#ifndef COSAPI_DISKFPAPI_H
#define COSAPI_DISKFPAPI_H

#include <string.h>

#include "api/shared/DiskAnswer.h"
#include "common/CallerLength.h"
#include "api/shared/DiskCommand.h"
#include "api/shared/DiskObject.h"
#include "api/fingerprint/FPAPI.h"

/* Records in each of the enrollment's before- and after-lists. */
#define DISK_FP_LIST_CAPACITY 128u
/* Name slots the disk keeps (slot i at byte 33 x i of its name area). */
#define DISK_NAME_SLOTS 200u
/* Fingerprint slots a command can name: one byte. */
#define DISK_SLOTS 0x100u

template <class Sender>
class DiskFPAPI : public FPAPI, public DiskObject<Sender> {
public:
    explicit DiskFPAPI(Sender *sender)
        : DiskObject<Sender>(sender), m_fpListBefore(nullptr), m_fpCountBefore(0), m_fpListAfter(nullptr),
          m_fpCountAfter(0)
    {
        COSAPI_NewFPRecord(DISK_FP_LIST_CAPACITY, &m_fpListBefore);
        COSAPI_NewFPRecord(DISK_FP_LIST_CAPACITY, &m_fpListAfter);
    }
    ~DiskFPAPI() override
    {
        COSAPI_DeleteFPRecord(m_fpListBefore, DISK_FP_LIST_CAPACITY);
        COSAPI_DeleteFPRecord(m_fpListAfter, DISK_FP_LIST_CAPACITY);
    }
    using DiskObject<Sender>::baseAPI;

    /* The disk's fingerprint list is read before the enroll command, so that
       the completing poll can find the new slot. */
    uint32_t enrollFP(void *devHandle, _deviceContext *ctx, const _COSAPI_EnrollFPMessage *) override
    {
        uint32_t rc = readList(devHandle, ctx, m_fpListBefore, &m_fpCountBefore);
        if (rc != COSAPI_RET_OK)
            return rc;
        return Disk_FramedWrite(baseAPI, devHandle, ctx, m_thirdPartyWrite, DISK_CMD_ENROLL, nullptr, 0);
    }

    uint32_t getEnrollFPState(void *devHandle, _deviceContext *ctx, const _COSAPI_GetFPStatusParam *,
                              _COSAPI_FPRecord *newFP) override
    {
        uint32_t rc = poll(devHandle, ctx, DISK_CMD_ENROLL, nullptr);
        if (rc != COSAPI_RET_OK || newFP == nullptr)
            return rc;
        rc = readList(devHandle, ctx, m_fpListAfter, &m_fpCountAfter);
        if (rc != COSAPI_RET_OK)
            return rc;
        uint64_t found = 1;
        return findDiff(m_fpListAfter, m_fpCountAfter, m_fpListBefore, m_fpCountBefore, newFP, &found);
    }

    /* The disk verifies against all its slots; the message is not read. */
    uint32_t verifyFP(void *devHandle, _deviceContext *ctx, const _COSAPI_VerifyFPMessage *) override
    {
        uint32_t rc = checkObjects();
        if (rc != COSAPI_RET_OK)
            return rc;
        return Disk_FramedWrite(baseAPI, devHandle, ctx, m_thirdPartyWrite, DISK_CMD_VERIFY, nullptr, 0);
    }
    using FPAPI::verifyFP;

    uint32_t getVerifyFPState(void *devHandle, _deviceContext *ctx, const _COSAPI_GetFPStatusParam *,
                              _COSAPI_VerifyFPResult *results, uint64_t *count) override
    {
        CmdSet_Meriva response;
        uint32_t rc = poll(devHandle, ctx, DISK_CMD_VERIFY, &response, count);
        if (rc != COSAPI_RET_OK)
            return rc;
        return putEntries(response.inLen, results, count,
                          [&](uint64_t k) { return putSlot(&results[k].record, response.inData[k]); });
    }

    uint32_t abortFP(void *devHandle, _deviceContext *ctx) override
    {
        uint32_t rc = checkObjects();
        if (rc != COSAPI_RET_OK)
            return rc;
        return Disk_FramedWrite(baseAPI, devHandle, ctx, m_thirdPartyWrite, DISK_CMD_ABORT, nullptr, 0);
    }

    uint32_t calibrateFP(void *devHandle, _deviceContext *ctx) override
    {
        CmdSet_Meriva response;
        return command(devHandle, ctx, DISK_CMD_CALIBRATE, nullptr, 0, &response);
    }

    uint32_t getFPList(void *devHandle, _deviceContext *ctx, _COSAPI_FPRecord *list, uint64_t *count) override
    {
        CmdSet_Meriva response;
        uint32_t rc = command(devHandle, ctx, DISK_CMD_LIST, nullptr, 0, &response, count);
        if (rc != COSAPI_RET_OK)
            return rc;
        return putEntries(response.inLen, list, count,
                          [&](uint64_t k) { return putSlot(&list[k], response.inData[k]); });
    }

    /* A null list deletes every slot; otherwise one command per record, in
       order, up to the first failure (earlier deletions stay done). A
       record that names no slot is refused before the first command. */
    uint32_t deleteFP(void *devHandle, _deviceContext *ctx, const _COSAPI_FPRecord *list, uint64_t count) override
    {
        CmdSet_Meriva response;
        if (list == nullptr)
            return command(devHandle, ctx, DISK_CMD_DELETE, nullptr, 0, &response);
        uint32_t rc = checkObjects();
        /* Slots travel in one byte: a longer list cannot name them without
           repeating one and is refused before any record is read or any
           slot deleted. */
        if (rc == COSAPI_RET_OK && !CallerLength_Fits(0, count, DISK_SLOTS))
            rc = COSAPI_RET_ARGUMENTBAD;
        if (rc == COSAPI_RET_OK && !indexRecordsUpTo(list, count, DISK_SLOTS - 1))
            rc = COSAPI_RET_ARGUMENTBAD;
        for (uint64_t i = 0; rc == COSAPI_RET_OK && i < count; ++i) {
            const uint8_t slot = (uint8_t)list[i].value;
            rc = command(devHandle, ctx, DISK_CMD_DELETE, &slot, 1, &response);
        }
        return rc;
    }

    /* The name goes into the slot's 33 bytes: its length, then the name
       zero-padded to 32 bytes. */
    uint32_t writeFPName(void *devHandle, _deviceContext *ctx, const _COSAPI_FPRecord *record,
                         const char *name) override
    {
        uint32_t rc = checkObjects();
        uint8_t payload[4 + DISK_NAME_SLOT_SIZE] = {0};
        if (rc == COSAPI_RET_OK)
            rc = nameAddress(record, name, payload);
        const uint64_t nameLen = name == nullptr ? 0 : strnlen(name, DISK_NAME_MAX + 1);
        if (rc == COSAPI_RET_OK && nameLen > DISK_NAME_MAX)
            rc = COSAPI_RET_ARGUMENTBAD;
        if (rc != COSAPI_RET_OK)
            return rc;
        payload[4] = (uint8_t)nameLen;
        memcpy(payload + 5, name, nameLen);
        CmdSet_Meriva response;
        return Disk_FramedCommand(baseAPI, devHandle, ctx, DISK_CMD_WRITE_NAME, payload, sizeof payload, &response);
    }

    uint32_t readFPName(void *devHandle, _deviceContext *ctx, const _COSAPI_FPRecord *record, char *name,
                        uint64_t *len) override
    {
        uint32_t rc = checkCall(len);
        uint8_t payload[4] = {0};
        if (rc == COSAPI_RET_OK)
            rc = nameAddress(record, name, payload);
        if (rc != COSAPI_RET_OK)
            return rc;
        CmdSet_Meriva response;
        rc = Disk_FramedCommand(baseAPI, devHandle, ctx, DISK_CMD_READ_NAME, payload, sizeof payload, &response);
        if (rc != COSAPI_RET_OK)
            return rc;
        return DiskAnswer_NameSlot(response.inData, response.inLen, name, len);
    }

    /* The disk's write and read buffer command blocks of these commands. */
    static constexpr uint8_t m_thirdPartyWrite[16] = {0x3B, 0x02, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x4F, 0};
    static constexpr uint8_t m_thirdPartyRead[16] = {0x3C, 0x01, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x4F, 0};

    _COSAPI_FPRecord *m_fpListBefore;
    uint64_t m_fpCountBefore;
    _COSAPI_FPRecord *m_fpListAfter;
    uint64_t m_fpCountAfter;

protected:
    using DiskObject<Sender>::checkObjects;
    using DiskObject<Sender>::checkCall;

    /* checkCall(required), then one framed command. */
    uint32_t command(void *devHandle, _deviceContext *ctx, uint8_t cmd, const uint8_t *payload, uint64_t len,
                     CmdSet_Meriva *response, const void *required = "")
    {
        uint32_t rc = checkCall(required);
        if (rc != COSAPI_RET_OK)
            return rc;
        return Disk_FramedCommand(baseAPI, devHandle, ctx, cmd, payload, len, response);
    }

    /* checkCall(required), then one read of the answer to the started
       command. */
    uint32_t poll(void *devHandle, _deviceContext *ctx, uint8_t started, CmdSet_Meriva *response,
                  const void *required = "")
    {
        uint32_t rc = checkCall(required);
        if (rc != COSAPI_RET_OK)
            return rc;
        CmdSet_Meriva local;
        return Disk_FramedPoll(baseAPI, devHandle, ctx, m_thirdPartyRead, started,
                               response != nullptr ? response : &local);
    }

    /* The slot byte of an index record; a slot at or above `limit` cannot be
       addressed and is refused rather than cut to a byte. */
    static uint32_t slotOf(const _COSAPI_FPRecord *record, uint64_t limit, uint8_t *slot)
    {
        if (record == nullptr || record->type != FP_RECORD_INDEX || record->value >= limit)
            return COSAPI_RET_ARGUMENTBAD;
        *slot = (uint8_t)record->value;
        return COSAPI_RET_OK;
    }

    /* An output record made the index record of a slot (a buffer it held is
       freed first). */
    static uint32_t putSlot(_COSAPI_FPRecord *record, uint8_t slot)
    {
        COSAPI_FreeFPRecord(record);
        return COSAPI_InitFPRecord_Index(record, slot);
    }

    /* The name commands' first four payload bytes: the slot's offset in the
       name area (high byte first) and the slot size 00 21. Only the 200
       slots of the name area can be named. */
    static uint32_t nameAddress(const _COSAPI_FPRecord *record, const void *name, uint8_t payload[4])
    {
        uint8_t slot = 0;
        if (name == nullptr || slotOf(record, DISK_NAME_SLOTS, &slot) != COSAPI_RET_OK)
            return COSAPI_RET_ARGUMENTBAD;
        const uint32_t offset = DISK_NAME_SLOT_SIZE * slot;
        payload[0] = (uint8_t)(offset >> 8);
        payload[1] = (uint8_t)offset;
        payload[2] = 0x00;
        payload[3] = DISK_NAME_SLOT_SIZE;
        return COSAPI_RET_OK;
    }

    /* The disk's list read with the family's own getFPList into one of the
       two lists; a failed read leaves the list counted empty, so that no
       later comparison reads past its 128 records. */
    uint32_t readList(void *devHandle, _deviceContext *ctx, _COSAPI_FPRecord *list, uint64_t *count)
    {
        uint32_t rc = checkObjects();
        if (rc != COSAPI_RET_OK)
            return rc;
        *count = 0;
        if (list == nullptr)
            return COSAPI_RET_HOST_MEMORY;
        uint64_t n = DISK_FP_LIST_CAPACITY;
        rc = getFPList(devHandle, ctx, list, &n);
        if (rc == COSAPI_RET_OK)
            *count = n;
        return rc;
    }
};

template <class Sender>
constexpr uint8_t DiskFPAPI<Sender>::m_thirdPartyWrite[16];
template <class Sender>
constexpr uint8_t DiskFPAPI<Sender>::m_thirdPartyRead[16];

#endif
