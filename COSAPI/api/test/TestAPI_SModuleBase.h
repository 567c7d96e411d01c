/*
 * Self-tests of the fingerprint modules that speak the module command set:
 * the module tests its SM4 encryption (0xFE 01), SM4 decryption (0xFE 02)
 * or SM2 (0xFE 00, answer data returned), and the validity check sends
 * 0x08 over the connection's channel.
 *
 * TestAPI_SModuleBase holds the operations once; each family supplies its
 * exchange and whether the validity check is always sent (mass storage) or
 * only when the module's feature record offers it.
 */
#ifndef COSAPI_TESTAPI_SMODULEBASE_H
#define COSAPI_TESTAPI_SMODULEBASE_H

#include "protocol/CmdSet_SModule.h"
#include "protocol/RecvParser_SModule.h"
#include "api/shared/SModuleFP.h"
#include "api/test/TestAPI.h"

class TestAPI_SModuleBase : public TestAPI {
public:
    TestAPI_SModuleBase();
    ~TestAPI_SModuleBase() override;

    uint32_t testSM4(void *devHandle, _deviceContext *ctx, uint8_t encrypt) override;
    uint32_t testSM2(void *devHandle, _deviceContext *ctx, uint8_t *out, uint64_t *len) override;
    uint32_t checkDeviceValid(void *devHandle, _deviceContext *ctx) override;

    RecvParser_SModule *recvParser; /* owned */

protected:
    virtual bool hasSender() const = 0;
    /* The validity command is to be sent. */
    virtual bool checkValidOffered() const = 0;
    virtual uint32_t exchange(void *devHandle, _deviceContext *ctx, CmdSet_SModule *request,
                              CmdSet_SModule *response) = 0;

private:
    uint32_t command(void *devHandle, _deviceContext *ctx, uint8_t code, const uint8_t *data, uint64_t dataLen,
                     CmdSet_SModule *response);
};

#endif
