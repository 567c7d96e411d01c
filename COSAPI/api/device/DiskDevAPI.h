/*
 * What the device-management objects of the Sage disk and the fingerprint
 * disks share: the connection's sender, the response-parser object, the
 * disk link opened at connection and closed at disconnection, the verify
 * state queries, the PIN and fingerprint states of the device information,
 * its text and data blocks, and formatting.
 *
 * Sender is the connection's sender class (BaseAPIEx_Sage or a class
 * derived from it).
 */
#ifndef COSAPI_DISKDEVAPI_H
#define COSAPI_DISKDEVAPI_H

#include "common/COSCommon.h"
#include "api/device/DevAPI.h"
#include "api/shared/DiskAnswer.h"
#include "api/shared/DiskCommand.h"
#include "api/shared/DiskObject.h"
#include "api/fingerprint/FPAPI.h"
#include "common/DeviceTransaction.h"
#include "DeviceOperation.h"
#include "DeviceRecord.h"

#include <atomic>

/* Payload bytes of the verify-state query 0x51. */
struct DiskVerifyQuery {
    uint8_t pin;
    uint8_t finger;
};

/* Sender, parser object and the served information bits of a disk's
 * device-management object. */
template <class Sender>
class DiskDevBase : public DevAPI, public DiskObject<Sender> {
public:
    DiskDevBase(Sender *sender, uint32_t infoMask) : DiskObject<Sender>(sender), infoMask_(infoMask) {}
    ~DiskDevBase() override {}

    uint32_t getSupportedDevInfo(uint32_t *infoMask) override
    {
        if (infoMask == nullptr)
            return COSAPI_RET_ARGUMENTBAD;
        *infoMask = infoMask_;
        return COSAPI_RET_OK;
    }

protected:
    using DiskObject<Sender>::checkObjects;

    /* Opening checks of getDeviceInfo: sender, parser object, record, then
       every requested bit among those the family serves. */
    uint32_t checkInfoRequest(uint32_t infoMask, const _COSAPI_DevInfo *info)
    {
        uint32_t rc = checkObjects();
        if (rc != COSAPI_RET_OK)
            return rc;
        return this->checkInfoMask(infoMask, info);
    }

private:
    uint32_t infoMask_;
};

template <class Sender>
class DiskDevAPI : public DiskDevBase<Sender> {
public:
    DiskDevAPI(Sender *sender, uint32_t infoMask, DiskVerifyQuery query)
        : DiskDevBase<Sender>(sender, infoMask), linkOpen(0), query_(query)
    {}
    ~DiskDevAPI() override {}
    using DiskObject<Sender>::baseAPI;

    /* Closes the disk link when this connection opened it and no other
       connection of the process to the disk has it open (its result does
       not count), then the transport. */
    uint32_t uninitdevice(void *devHandle, _deviceContext *ctx) override
    {
        if (linkOpen)
            leaveLink(devHandle, ctx);
        return DevAPI::uninitdevice(devHandle, ctx);
    }

    /* Framed command 0x55; the arguments are not used. */
    uint32_t formatDevice(void *devHandle, _deviceContext *ctx, uint8_t, const uint8_t *, uint64_t) override
    {
        CmdSet_Meriva response;
        return command(devHandle, ctx, DISK_CMD_FORMAT, nullptr, 0, &response);
    }

    uint32_t connectThirdParty(void *devHandle, _deviceContext *ctx) { return link(devHandle, ctx, true); }
    uint32_t disconnectThirdParty(void *devHandle, _deviceContext *ctx) { return link(devHandle, ctx, false); }

    /* 1 when the disk reports the PIN (or a finger) verified, 0 when it
       answers PIN_VERIFY_FAIL; other codes are returned, *state untouched. */
    uint32_t getPINVerifyState(void *devHandle, _deviceContext *ctx, uint8_t *state)
    {
        return verifyState(devHandle, ctx, query_.pin, state);
    }
    uint32_t getFPVerifyState(void *devHandle, _deviceContext *ctx, uint8_t *state)
    {
        return verifyState(devHandle, ctx, query_.finger, state);
    }

    uint8_t linkOpen; /* 1 while the disk link is open */

protected:
    using DiskObject<Sender>::checkObjects;
    using DiskObject<Sender>::checkCall;

    uint32_t command(void *devHandle, _deviceContext *ctx, uint8_t cmd, const uint8_t *payload, uint64_t len,
                     CmdSet_Meriva *response)
    {
        uint32_t rc = checkObjects();
        if (rc != COSAPI_RET_OK)
            return rc;
        return Disk_FramedCommand(baseAPI, devHandle, ctx, cmd, payload, len, response);
    }

    /* The opening of getDeviceInfo shared by the disks: the request's
       checks, then pinState (PIN-state query with the family's payload) and
       fpState where asked. */
    uint32_t putUserStates(void *devHandle, _deviceContext *ctx, uint32_t infoMask, FPAPI *fpApi, _COSAPI_DevInfo *info,
                           const uint8_t *pinPayload, uint64_t pinPayloadLen)
    {
        uint32_t rc = this->checkInfoRequest(infoMask, info);
        if (rc == COSAPI_RET_OK && (infoMask & DEVINFO_PIN_STATE))
            rc = putPINState(devHandle, ctx, pinPayload, pinPayloadLen, info);
        if (rc == COSAPI_RET_OK && (infoMask & DEVINFO_FP_STATE))
            rc = putFPState(devHandle, ctx, fpApi, info);
        return rc;
    }

    /* The text of framed command 0x7F handed to read(text, length). */
    template <class Read>
    uint32_t readInfoText(void *devHandle, _deviceContext *ctx, Read read)
    {
        CmdSet_Meriva response;
        uint32_t rc = command(devHandle, ctx, DISK_CMD_INFO_TEXT, nullptr, 0, &response);
        return rc != COSAPI_RET_OK ? rc : read(response.inData, response.inLen);
    }

    /* pinState from the PIN-state query (its payload given by the family):
       0 no PIN set, 1 set (then the verify state tells in or out), else
       invalid. */
    uint32_t putPINState(void *devHandle, _deviceContext *ctx, const uint8_t *payload, uint64_t len,
                         _COSAPI_DevInfo *info)
    {
        CmdSet_Meriva response;
        uint32_t rc = command(devHandle, ctx, DISK_CMD_PIN_STATE, payload, len, &response);
        if (rc != COSAPI_RET_OK)
            return rc;
        if (response.inLen == 0)
            return COSAPI_RET_DATA_LEN_ERROR;
        if (response.inData[0] == 0) {
            info->pinState = PIN_UNSET;
            return COSAPI_RET_OK;
        }
        if (response.inData[0] != 1) {
            info->pinState = PIN_INVALID_STATE;
            return COSAPI_RET_OK;
        }
        return putVerifyState(devHandle, ctx, query_.pin, &info->pinState, PIN_LOGIN, PIN_LOGOUT);
    }

    /* fpState: no enrolled finger is FP_UNSET; else the verify state. */
    uint32_t putFPState(void *devHandle, _deviceContext *ctx, FPAPI *fpApi, _COSAPI_DevInfo *info)
    {
        if (fpApi == nullptr)
            return COSAPI_RET_ARGUMENTBAD;
        uint64_t count = 0;
        uint32_t rc = fpApi->getFPList(devHandle, ctx, nullptr, &count);
        if (rc != COSAPI_RET_OK)
            return rc;
        if (count == 0) {
            info->fpState = FP_UNSET;
            return COSAPI_RET_OK;
        }
        return putVerifyState(devHandle, ctx, query_.finger, &info->fpState, FP_LOGIN, FP_LOGOUT);
    }

    /* The data of framed command 0x7E, at most 32 bytes, into a zeroed field. */
    uint32_t putInfoData(void *devHandle, _deviceContext *ctx, uint8_t *field, uint64_t fieldSize)
    {
        CmdSet_Meriva response;
        uint32_t rc = command(devHandle, ctx, DISK_CMD_INFO_DATA, nullptr, 0, &response);
        if (rc != COSAPI_RET_OK)
            return rc;
        return DiskAnswer_CopyLimited(response.inData, response.inLen, field, fieldSize, 32);
    }

    /* The lock state of an area from the lock-state query: 0 unlocked, 1
       any other answer. */
    uint32_t putLockState(void *devHandle, _deviceContext *ctx, uint8_t area, uint8_t *field)
    {
        int state = 0;
        uint32_t rc = Disk_QueryLock(baseAPI, devHandle, ctx, area, &state);
        if (rc == COSAPI_RET_OK)
            *field = state == 0 ? 0 : 1;
        return rc;
    }

private:
    /* The connections of the process that have the disk's link open, kept
     * on the disk's record: the link is one state of the disk, which one
     * connection's close would end for all. Counted up under the record's
     * hold, with the link's opening; counted down at a close without it, so
     * that a close is counted whatever bound cuts its wait for the disk. */
    struct LinkUsers : DeviceRecord::Part {
        std::atomic<unsigned> open{0};
        bool owes(int64_t) const override { return false; }
    };

    /* This connection's link ends: the disk's link is closed once no other
     * connection has it open. A transport that keeps no record of the disk
     * (a caller's own) closes it as before. */
    void leaveLink(void *devHandle, _deviceContext *ctx)
    {
        DeviceRecord *record = DeviceIo_Inner_RecordOf(devHandle);
        LinkUsers *users = linkUsers_;
        linkOpen = 0;
        linkUsers_ = nullptr;
        if (record == nullptr || users == nullptr) {
            disconnectThirdParty(devHandle, ctx);
            return;
        }
        /* The others keep it: nothing to wait for. */
        if (users->open.fetch_sub(1) > 1)
            return;
        /* The last one closes it, unless a connection opened it meanwhile
           (that one counts itself under the hold, as it writes). A bound that
           passes while another connection's exchange holds the disk leaves
           the link open, to a connection on its way to open it or to one
           that does not use it. */
        DeviceRecord::Hold hold(*record);
        if (hold.held() && users->open.load() == 0)
            disconnectThirdParty(devHandle, ctx);
    }

    uint32_t link(void *devHandle, _deviceContext *ctx, bool open)
    {
        static const uint8_t cdb[16] = {0x3B, 0x03, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x4F, 0};
        uint32_t rc = checkObjects();
        if (rc != COSAPI_RET_OK)
            return rc;
        const uint8_t block[2] = {(uint8_t)(open ? 0xAA : 0x55), (uint8_t)(open ? 0x55 : 0xAA)};
        /* The link's write and the count of its users together. */
        DeviceTransaction transaction(devHandle);
        if (!transaction.held())
            return transaction.code();
        DeviceRecord *record = DeviceIo_Inner_RecordOf(devHandle);
        rc = Disk_WriteBlock(baseAPI, devHandle, ctx, cdb, block, sizeof block, true);
        if (rc != COSAPI_RET_OK)
            return rc;
        if (open && !linkOpen && record != nullptr) {
            linkUsers_ = &record->part<LinkUsers>();
            ++linkUsers_->open;
        }
        linkOpen = open ? 1 : 0;
        return rc;
    }

    /* A state field from the verify-state query: `in` when verified, `out`
       when the disk answers PIN_VERIFY_FAIL. */
    uint32_t putVerifyState(void *devHandle, _deviceContext *ctx, uint8_t which, uint8_t *field, uint8_t in,
                            uint8_t out)
    {
        uint8_t state = 0;
        uint32_t rc = verifyState(devHandle, ctx, which, &state);
        if (rc == COSAPI_RET_OK)
            *field = state ? in : out;
        return rc;
    }

    uint32_t verifyState(void *devHandle, _deviceContext *ctx, uint8_t which, uint8_t *state)
    {
        uint32_t check = checkCall(state);
        if (check != COSAPI_RET_OK)
            return check;
        CmdSet_Meriva response;
        uint32_t rc = command(devHandle, ctx, DISK_CMD_VERIFY_STATE, &which, 1, &response);
        if (rc == COSAPI_RET_OK)
            *state = 1;
        else if (rc == COSAPI_RET_DEV_PIN_VERIFY_FAIL)
            *state = 0;
        else
            return rc;
        return COSAPI_RET_OK;
    }

    DiskVerifyQuery query_;
    /* The disk's count of link users while this connection is among them:
     * the part lives as long as the record, which the connection holds. */
    LinkUsers *linkUsers_ = nullptr;
};

#endif
