/*
 * What the device-management objects of the APDU fingerprint keys, the
 * loaders and the pass-through devices share: the connection's sender, the
 * response-parser object, the information bits the family serves, the
 * opening checks of a device-information request, and (for the APDU keys)
 * the read of one information answer.
 *
 * Sender is the connection's sender class, Param the protocol record made
 * fresh for each exchange, InfoMask the DEVINFO_ bits the family answers,
 * Parser the class of its response-parser object.
 */
#ifndef COSAPI_KEYDEVAPI_H
#define COSAPI_KEYDEVAPI_H

#include <stdint.h>

#include "api/device/DevAPI.h"
#include "api/shared/KeyApdu.h"
#include "protocol/RecvParser_SKF.h"

template <class Sender, class Param, uint32_t InfoMask, class Parser = RecvParser_SKF>
class KeyDevAPI : public DevAPI {
public:
    explicit KeyDevAPI(Sender *sender) : baseAPI(sender), recvParser(new Parser()) {}
    ~KeyDevAPI() override { delete recvParser; }
    KeyDevAPI(const KeyDevAPI &) = delete;
    KeyDevAPI &operator=(const KeyDevAPI &) = delete;

    uint32_t getSupportedDevInfo(uint32_t *infoMask) override
    {
        if (infoMask == nullptr)
            return COSAPI_RET_ARGUMENTBAD;
        *infoMask = InfoMask;
        return COSAPI_RET_OK;
    }

    Sender *baseAPI; /* the connection's sender, not owned */
    Parser *recvParser;

protected:
    uint32_t checkObjects() const { return KeyApdu_CheckObjects(baseAPI, recvParser); }

    /* Opening checks of getDeviceInfo: sender, parser object, record, then
       every requested bit among those the family serves. */
    uint32_t checkInfoRequest(uint32_t infoMask, const _COSAPI_DevInfo *info)
    {
        uint32_t rc = checkObjects();
        if (rc != COSAPI_RET_OK)
            return rc;
        return this->checkInfoMask(infoMask, info);
    }

    /* cla ins 00 00 with Le 0 under the given crypt record; the answer's
       data are kept in response. */
    uint32_t readCommand(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt, uint8_t cla, uint8_t ins,
                         CmdSet_UKeyEx *response)
    {
        CmdSet_UKeyEx request;
        uint32_t rc = request.compose(cla, ins, 0x00, 0x00, 0);
        if (rc != COSAPI_RET_OK)
            return rc;
        return KeyApdu_Exchange<Param>(baseAPI, crypt, devHandle, ctx, &request, response, true);
    }
};

#endif
