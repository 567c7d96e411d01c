/*
 * PIN API of the fingerprint disks: verify and change the PIN, read the
 * retry counter and whether a PIN is set, each one framed disk command. The
 * Sage disk and the typed disks send the PINs alone; the customer disk puts
 * the PIN type in front of every PIN command's payload (TypeByte).
 */
#ifndef COSAPI_DISKAUTHAPI_H
#define COSAPI_DISKAUTHAPI_H

#include "api/pin/AuthAPI.h"
#include "api/shared/CommandData.h"
#include "api/shared/DiskCommand.h"
#include "api/shared/DiskObject.h"

/* Separates the old PIN from the new one in a change command. */
#define DISK_PIN_SEPARATOR 0xFFu

template <class Sender, bool TypeByte>
class DiskAuthAPI : public AuthAPI, public DiskObject<Sender> {
public:
    explicit DiskAuthAPI(Sender *sender) : DiskObject<Sender>(sender) {}
    ~DiskAuthAPI() override {}
    using DiskObject<Sender>::baseAPI;

    uint32_t verifyPIN(void *devHandle, _deviceContext *ctx, uint8_t pinType, const uint8_t *pin,
                       uint64_t pinLen) override
    {
        uint32_t rc = checkObjects();
        if (rc != COSAPI_RET_OK)
            return rc;
        /* Without the type byte a PIN pointer and its length go together
           (an empty PIN is sent as an empty payload). */
        if (!TypeByte && (pin == nullptr) != (pinLen == 0))
            return COSAPI_RET_ARGUMENTBAD;
        CommandData payload = start(pinType);
        payload.put(pin, pinLen);
        return send(devHandle, ctx, DISK_CMD_VERIFY_PIN, payload, nullptr);
    }

    uint32_t changePIN(void *devHandle, _deviceContext *ctx, uint8_t pinType, const uint8_t *oldPin, uint64_t oldPinLen,
                       const uint8_t *newPin, uint64_t newPinLen) override
    {
        uint32_t rc = checkObjects();
        if (rc != COSAPI_RET_OK)
            return rc;
        CommandData payload = start(pinType);
        payload.put(oldPin, oldPinLen).u8(DISK_PIN_SEPARATOR).put(newPin, newPinLen);
        return send(devHandle, ctx, DISK_CMD_CHANGE_PIN, payload, nullptr);
    }

    /* The disk's PIN-state answer: byte 1 is the number of tries left. */
    uint32_t getRetryCount(void *devHandle, _deviceContext *ctx, uint8_t pinType, uint64_t *retries) override
    {
        CmdSet_Meriva response;
        uint32_t rc = pinState(devHandle, ctx, pinType, retries, 2, &response);
        if (rc == COSAPI_RET_OK)
            *retries = response.inData[1];
        return rc;
    }

    /* 1 when the disk has no PIN (its PIN-set byte is 0), else 0. */
    uint32_t getPINInitState(void *devHandle, _deviceContext *ctx, uint8_t pinType, uint8_t *initState) override
    {
        CmdSet_Meriva response;
        uint32_t rc = pinState(devHandle, ctx, pinType, initState, 1, &response);
        if (rc == COSAPI_RET_OK)
            *initState = response.inData[0] == 0 ? 1 : 0;
        return rc;
    }

private:
    using DiskObject<Sender>::checkObjects;
    using DiskObject<Sender>::checkCall;

    /* A PIN command's payload so far: the type byte where the disk takes it.
       The PINs that follow are compared with what one framed command
       carries before any of their bytes is read. */
    static CommandData start(uint8_t pinType)
    {
        CommandData payload(DISK_FRAMED_PAYLOAD_MAX);
        if (TypeByte)
            payload.u8(pinType);
        return payload;
    }

    /* A payload the frame cannot carry is DATA_LEN_ERROR (as the framer
       answers it), a PIN length without a pointer ARGUMENTBAD; nothing is
       sent then. */
    uint32_t send(void *devHandle, _deviceContext *ctx, uint8_t command, const CommandData &payload,
                  CmdSet_Meriva *response)
    {
        if (payload.tooLong())
            return COSAPI_RET_DATA_LEN_ERROR;
        if (payload.bad())
            return COSAPI_RET_ARGUMENTBAD;
        CmdSet_Meriva local;
        return Disk_FramedCommand(baseAPI, devHandle, ctx, command, payload.size() == 0 ? nullptr : payload.data(),
                                  payload.size(), response != nullptr ? response : &local);
    }

    /* The PIN-state query; its answer must hold `needed` bytes
       (DATA_LEN_ERROR otherwise). */
    uint32_t pinState(void *devHandle, _deviceContext *ctx, uint8_t pinType, const void *out, uint64_t needed,
                      CmdSet_Meriva *response)
    {
        uint32_t rc = checkCall(out);
        if (rc != COSAPI_RET_OK)
            return rc;
        rc = send(devHandle, ctx, DISK_CMD_PIN_STATE, start(pinType), response);
        if (rc == COSAPI_RET_OK && response->inLen < needed)
            rc = COSAPI_RET_DATA_LEN_ERROR;
        return rc;
    }
};

#endif
