/*
 * Device management of a fingerprint module (match-on-chip or match-on-host)
 * over one of its four transports: device information, connection set-up,
 * the encrypted channel, SM2 signature, format, the switch to the firmware
 * loader and, on the serial line, the maintenance operations.
 *
 * The channel lives in the connection's shared sender: initdevice stores the
 * module's 16-byte IV in the sender's cryptParam; setCommCryptKey sends a
 * 16-byte session key SM2-encrypted under the module's public key and then
 * points the sender's sessionCrypt at cryptParam, so every API object of the
 * connection talks SM4-CBC from then on. A key that is refused (wrong length,
 * module refusal, transport failure) leaves the channel as it was. Keys are
 * never logged.
 *
 * PureBase is the family's pass-through class (raw frames), Sender its sender.
 * What differs between the families is told by their FPModuleTraits record
 * (serial behaviour, match on host, key import, how the loader switch goes)
 * and by what the sender itself offers (how it makes one exchange, whether
 * it keeps a feature record: SModuleFP.h); the template never asks which
 * sender it has.
 */
#ifndef COSAPI_FPMODULEDEVAPI_H
#define COSAPI_FPMODULEDEVAPI_H

#include <stdint.h>
#include <memory>
#include <new>

#include "senders/BaseAPIEx_BHolmModule.h"
#include "senders/BaseAPIEx_SerialFPModule.h"
#include "senders/BaseAPIEx_USBKey.h"
#include "senders/BaseAPIEx_WBFKey.h"
#include "COSAPI.h"
#include "api/feature/COSFeature_FPModule.h"
#include "protocol/CmdCryptParam.h"
#include "protocol/CmdProtocal_BHolmModule.h"
#include "protocol/CmdProtocal_WBFKey.h"
#include "protocol/CmdSet_SModule.h"
#include "api/device/FPModuleChannelKey.h"
#include "api/device/FPModulePureDevAPI.h"
#include "protocol/ProtocalParam.h"
#include "protocol/RecvParser_SModule.h"
#include "api/shared/SModuleFP.h"

/* Module command codes of device management. */
enum : uint8_t {
    FPMODULE_CMD_MAX_ENROLL = 0xB7,
    FPMODULE_CMD_INFO_WORD = 0xA7,
    FPMODULE_CMD_GET_IV = 0xB1,
    FPMODULE_CMD_SESSION_KEY = 0xB5,
    FPMODULE_CMD_IMPORT_KEY = 0xB0,
    FPMODULE_CMD_SIGN = 0xB4,
    FPMODULE_CMD_FORMAT = 0xB2,
    FPMODULE_CMD_TO_LOADER = 0xFD,
    FPMODULE_CMD_CLEAR_COS = 0xFE,
    FPMODULE_CMD_LINE_CALIBRATION = 0xA5,
    FPMODULE_CMD_WRITE_SN = 0xA2,
    FPMODULE_CMD_BAUD = 0xA0,
};

#define FPMODULE_INFO_MASK_MOC     0x21818u /* serial number, version, slot range, presses */
#define FPMODULE_INFO_MASK_WBF_MOH 0x61818u /* and the 16-bit information word */
#define FPMODULE_INFO_BLOCK_LEN    64u
#define FPMODULE_IV_LEN            16u
#define FPMODULE_SESSION_KEY_LEN   16u
#define FPMODULE_MOH_ENROLL_COUNT  17
#define FPMODULE_LOADER_CODE_LEN   4u
#define FPMODULE_CLEAR_BLOCK_LEN   128u
#define FPMODULE_CALIBRATION_LEN   200u

/* Library constants shared by every module family. */
extern const uint8_t FPModule_LoaderSwitchCode[FPMODULE_LOADER_CODE_LEN];
extern const uint8_t FPModule_ClearFirmwareBlock[FPMODULE_CLEAR_BLOCK_LEN];

/* Fills the fields of the 0xA1 group that mask asks for from the module's
 * system-parameter answer; an answer under 38 bytes is RECEIVE_DATA_INVALID
 * and writes nothing. */
uint32_t FPModule_StoreSysParam(const uint8_t *answer, uint64_t answerLen, uint32_t mask, _COSAPI_DevInfo *info);

/* Module baud-rate code of a line rate; false for a rate the module lacks. */
bool FPModule_BaudCode(uint32_t baudRate, uint8_t *code);

/* How the switch to the firmware loader (0xFD) goes. */
enum class FPModuleLoaderSwitch : uint8_t {
    Answered,         /* sent plain, the module's confirmation returned */
    WrittenInChannel, /* written through the channel, no answer read */
    WrittenPlain,     /* written plain, no answer read */
};

struct FPModuleTraits {
    uint32_t infoMask; /* bits getDeviceInfo serves */
    bool serial;       /* line calibration at start, every exchange in the sender's repeating form, host-side key
                          without a channel feature, maintenance operations */
    bool matchOnHost;  /* presses fixed at 17, no format */
    bool importKey;    /* importCommCryptKey offered */
    FPModuleLoaderSwitch loaderSwitch;
};

template <class PureBase, class Sender>
class FPModuleDevAPI : public PureBase {
public:
    /* A feature record is made where the sender keeps one. */
    FPModuleDevAPI(Sender *sender, const FPModuleTraits &traits)
        : PureBase(sender), recvParser(new RecvParser_SModule()),
          feature(SModuleFP_SenderKeepsFeature<Sender> ? new COSFeature_FPModule() : nullptr), traits_(traits)
    {}
    /* Frees only what the object made: the sender is gone by now. */
    ~FPModuleDevAPI() override
    {
        delete feature;
        delete recvParser;
    }

    uint32_t getSupportedDevInfo(uint32_t *infoMask) override
    {
        if (infoMask == nullptr)
            return COSAPI_RET_ARGUMENTBAD;
        *infoMask = traits_.infoMask;
        return COSAPI_RET_OK;
    }

    uint32_t getDeviceInfo(void *devHandle, _deviceContext *ctx, uint32_t infoMask, FPAPI *,
                           _COSAPI_DevInfo *info) override
    {
        uint32_t rc = checkObjects();
        if (rc == COSAPI_RET_OK)
            rc = this->checkInfoMask(infoMask, info);
        if (rc != COSAPI_RET_OK)
            return rc;

        const uint32_t sysParamBits =
            DEVINFO_SERIAL_NUMBER | DEVINFO_COS_VERSION | DEVINFO_FP_INDEX_LIMIT | DEVINFO_FP_INDEX_BASE;
        if ((infoMask & sysParamBits) != 0) {
            CmdSet_SModule response;
            rc = confirm(devHandle, ctx, channel(), SMODULE_FP_CMD_SYSPARAM, nullptr, 0, response);
            if (rc != COSAPI_RET_OK)
                return rc;
            rc = FPModule_StoreSysParam(response.inData, response.inLen, infoMask, info);
            if (rc != COSAPI_RET_OK)
                return rc;
        }
        if ((infoMask & DEVINFO_MAX_ENROLL_COUNT) != 0) {
            if (traits_.matchOnHost) {
                info->maxEnrollCount = FPMODULE_MOH_ENROLL_COUNT;
            } else {
                CmdSet_SModule response;
                rc = confirm(devHandle, ctx, channel(), FPMODULE_CMD_MAX_ENROLL, nullptr, 0, response);
                if (rc != COSAPI_RET_OK)
                    return rc;
                if (response.inLen < 1 || response.inData == nullptr)
                    return COSAPI_RET_RECEIVE_DATA_INVALID;
                info->maxEnrollCount = response.inData[0];
            }
        }
        if ((infoMask & DEVINFO_INFO_WORD) != 0) {
            CmdSet_SModule response;
            rc = confirm(devHandle, ctx, channel(), FPMODULE_CMD_INFO_WORD, nullptr, 0, response);
            if (rc != COSAPI_RET_OK)
                return rc;
            if (response.inLen < FPMODULE_INFO_BLOCK_LEN || response.inData == nullptr)
                return COSAPI_RET_RECEIVE_DATA_INVALID;
            info->infoWord = static_cast<uint32_t>(response.inData[0]) * 256u + response.inData[1];
        }
        return COSAPI_RET_OK;
    }

    /* Version and identification into the feature record, which the sender
     * then borrows; then the channel IV, which must be exactly 16 bytes. The
     * channel stays plain. */
    uint32_t initdevice(void *devHandle, _deviceContext *ctx) override
    {
        uint32_t rc = checkObjects();
        if (rc != COSAPI_RET_OK)
            return rc;
        if (traits_.serial) {
            rc = calibrate_communication(devHandle, ctx);
            if (rc != COSAPI_RET_OK)
                return rc;
        }
        if (feature != nullptr) {
            _COSAPI_DevInfo info = {};
            rc = this->getDeviceInfo(devHandle, ctx, DEVINFO_SERIAL_NUMBER | DEVINFO_COS_VERSION, nullptr, &info);
            if (rc != COSAPI_RET_OK)
                return rc;
            rc = feature->setFeatures(info.cosVersion, sizeof(info.cosVersion), info.serialNumber + 16, 16);
            if (rc != COSAPI_RET_OK)
                return rc;
            lendFeature();
        }
        CmdSet_SModule response;
        rc = confirm(devHandle, ctx, nullptr, FPMODULE_CMD_GET_IV, nullptr, 0, response);
        if (rc != COSAPI_RET_OK)
            return rc;
        if (response.inLen != FPMODULE_IV_LEN || response.inData == nullptr)
            return COSAPI_RET_RECEIVE_DATA_INVALID;
        this->baseAPI->cryptParam.setSymmKey(CMD_CRYPT_ALG_SM4, CMD_CRYPT_MODE_DEFAULT, nullptr, 0, response.inData,
                                             response.inLen);
        return COSAPI_RET_OK;
    }

    /* Null or empty key: plain channel from now on. A session key is 16
     * bytes. The key is sent when the module's features offer the channel
     * (always on mass storage); the serial families switch the host side
     * even when it is not sent. */
    uint32_t setCommCryptKey(void *devHandle, _deviceContext *ctx, const uint8_t *key, uint64_t keyLen) override
    {
        uint32_t rc = checkObjects();
        if (rc != COSAPI_RET_OK)
            return rc;
        if (key == nullptr || keyLen == 0) {
            this->baseAPI->sessionCrypt = nullptr;
            return COSAPI_RET_OK;
        }
        if (keyLen != FPMODULE_SESSION_KEY_LEN)
            return COSAPI_RET_ARGUMENTBAD;
        if (moduleTakesKey()) {
            rc = sendSessionKey(devHandle, ctx, key, keyLen);
            if (rc != COSAPI_RET_OK)
                return rc;
        } else if (!traits_.serial) {
            return COSAPI_RET_OK;
        }
        CmdCryptParam &crypt = this->baseAPI->cryptParam;
        rc = crypt.setSymmKey(CMD_CRYPT_ALG_SM4, CMD_CRYPT_MODE_DEFAULT, key, keyLen, nullptr, 0);
        if (rc != COSAPI_RET_OK)
            return rc;
        this->baseAPI->sessionCrypt = &crypt;
        return COSAPI_RET_OK;
    }

    /* The key bytes go to the module as they are; the host side of the
     * channel does not change. */
    uint32_t importCommCryptKey(void *devHandle, _deviceContext *ctx, const uint8_t *key, uint64_t keyLen) override
    {
        if (!traits_.importKey)
            return COSAPI_RET_NOT_SUPPORTED;
        uint32_t rc = checkObjects();
        if (rc != COSAPI_RET_OK)
            return rc;
        CmdSet_SModule response;
        return confirm(devHandle, ctx, nullptr, FPMODULE_CMD_IMPORT_KEY, key, keyLen, response);
    }

    uint32_t signWithSM2(void *devHandle, _deviceContext *ctx, const uint8_t *data, uint64_t dataLen, uint8_t *sig,
                         uint64_t *sigLen) override
    {
        uint32_t rc = checkObjects();
        if (rc != COSAPI_RET_OK)
            return rc;
        if (sigLen == nullptr)
            return COSAPI_RET_ARGUMENTBAD;
        CmdSet_SModule response;
        rc = confirm(devHandle, ctx, channel(), FPMODULE_CMD_SIGN, data, dataLen, response);
        if (rc != COSAPI_RET_OK)
            return rc;
        return CmdProtocal::putOutput(response.inData, response.inLen, sig, sigLen);
    }

    /* The format type and parameters are not used by the modules. */
    uint32_t formatDevice(void *devHandle, _deviceContext *ctx, uint8_t, const uint8_t *, uint64_t) override
    {
        if (traits_.matchOnHost)
            return COSAPI_RET_NOT_SUPPORTED;
        uint32_t rc = checkObjects();
        if (rc != COSAPI_RET_OK)
            return rc;
        CmdSet_SModule response;
        return confirm(devHandle, ctx, channel(), FPMODULE_CMD_FORMAT, nullptr, 0, response);
    }

    /* The image goes to the loader's own connection; here the module is
     * only switched to its loader. */
    uint32_t updateCOS(void *devHandle, _deviceContext *ctx, const uint8_t *, uint64_t, COSAPI_PROGRESS_CALLBACK,
                       void *) override
    {
        return toLoader(devHandle, ctx);
    }

    uint32_t toLoader(void *devHandle, _deviceContext *ctx)
    {
        uint32_t rc = checkObjects();
        if (rc != COSAPI_RET_OK)
            return rc;
        CmdSet_SModule request;
        rc = request.compose(FPMODULE_CMD_TO_LOADER, FPModule_LoaderSwitchCode, FPMODULE_LOADER_CODE_LEN);
        if (rc != COSAPI_RET_OK)
            return rc;
        switch (traits_.loaderSwitch) {
        case FPModuleLoaderSwitch::WrittenInChannel:
            /* The module answers from its loader, if at all. */
            return this->baseAPI->sendOutput(devHandle, ctx, channel(), nullptr, nullptr, &request);
        case FPModuleLoaderSwitch::WrittenPlain:
            return this->baseAPI->sendOutput(devHandle, ctx, nullptr, nullptr, nullptr, &request);
        case FPModuleLoaderSwitch::Answered:
            break;
        }
        CmdSet_SModule response;
        return confirmRequest(devHandle, ctx, nullptr, request, response);
    }

    /* ---- Serial maintenance ------------------------------------------------ */

    /* The 55 AA burst; the module's confirmation code is not looked at. */
    uint32_t calibrate_communication(void *devHandle, _deviceContext *ctx)
    {
        if (this->baseAPI == nullptr)
            return COSAPI_RET_BASEAPI_INVALID;
        uint8_t burst[FPMODULE_CALIBRATION_LEN];
        for (unsigned i = 0; i < FPMODULE_CALIBRATION_LEN; i += 2) {
            burst[i] = 0x55;
            burst[i + 1] = 0xAA;
        }
        CmdSet_SModule request;
        uint32_t rc = request.compose(FPMODULE_CMD_LINE_CALIBRATION, burst, sizeof(burst));
        if (rc != COSAPI_RET_OK)
            return rc;
        CmdSet_SModule response;
        rc = response.resetInData();
        if (rc != COSAPI_RET_OK)
            return rc;
        return exchange(devHandle, ctx, channel(), request, response);
    }

    uint32_t clearCOS(void *devHandle, _deviceContext *ctx) override { return clearUserCOS(devHandle, ctx); }

    uint32_t clearUserCOS(void *devHandle, _deviceContext *ctx)
    {
        if (!traits_.serial)
            return COSAPI_RET_NOT_SUPPORTED;
        uint32_t rc = checkObjects();
        if (rc != COSAPI_RET_OK)
            return rc;
        CmdSet_SModule response;
        return confirm(devHandle, ctx, channel(), FPMODULE_CMD_CLEAR_COS, FPModule_ClearFirmwareBlock,
                       FPMODULE_CLEAR_BLOCK_LEN, response);
    }

    /* Sent plain even on an encrypted channel. */
    uint32_t writeSN(void *devHandle, _deviceContext *ctx, const uint8_t *sn, uint64_t snLen) override
    {
        if (!traits_.serial)
            return COSAPI_RET_NOT_SUPPORTED;
        uint32_t rc = checkObjects();
        if (rc != COSAPI_RET_OK)
            return rc;
        if (sn == nullptr)
            return COSAPI_RET_ARGUMENTBAD;
        CmdSet_SModule response;
        return confirm(devHandle, ctx, nullptr, FPMODULE_CMD_WRITE_SN, sn, snLen, response);
    }

    /* Nothing to do on these modules. */
    uint32_t activate(void *, _deviceContext *, const uint8_t *, uint64_t) override
    {
        if (!traits_.serial)
            return COSAPI_RET_NOT_SUPPORTED;
        return checkObjects();
    }

    /* Only the module's rate changes; the host line keeps its settings. */
    uint32_t switchSerialParameter(void *devHandle, _deviceContext *ctx, uint32_t baudRate, uint8_t, uint8_t, uint8_t,
                                   uint8_t) override
    {
        if (!traits_.serial)
            return COSAPI_RET_NOT_SUPPORTED;
        uint32_t rc = checkObjects();
        if (rc != COSAPI_RET_OK)
            return rc;
        uint8_t code = 0;
        if (!FPModule_BaudCode(baudRate, &code))
            return COSAPI_RET_ARGUMENTBAD;
        CmdSet_SModule response;
        return confirm(devHandle, ctx, channel(), FPMODULE_CMD_BAUD, &code, 1, response);
    }

    RecvParser_SModule *recvParser;
    COSFeature_FPModule *feature;

protected:
    uint32_t checkObjects() const
    {
        if (this->baseAPI == nullptr)
            return COSAPI_RET_BASEAPI_INVALID;
        if (recvParser == nullptr)
            return COSAPI_RET_RECVPARSER_INVALID;
        return COSAPI_RET_OK;
    }

    CmdCryptParam *channel() const { return this->baseAPI->sessionCrypt; }

    /* One module exchange on the family's sender; the serial families use
     * the sender's repeating form under this object's parser. */
    uint32_t exchange(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt, CmdSet_SModule &request,
                      CmdSet_SModule &response)
    {
        return SModuleFP_Exchange(this->baseAPI, traits_.serial ? recvParser : nullptr, devHandle, ctx, crypt, &request,
                                  &response);
    }

    uint32_t confirmRequest(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt, CmdSet_SModule &request,
                            CmdSet_SModule &response)
    {
        uint32_t rc = response.resetInData();
        if (rc != COSAPI_RET_OK)
            return rc;
        rc = exchange(devHandle, ctx, crypt, request, response);
        if (rc != COSAPI_RET_OK)
            return rc;
        return RecvParser_SModule::answer2COSRet(request.cmd, response.status);
    }

    /* Command, exchange and the module's confirmation code. */
    uint32_t confirm(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt, uint8_t code, const uint8_t *data,
                     uint64_t dataLen, CmdSet_SModule &response)
    {
        CmdSet_SModule request;
        uint32_t rc = request.compose(code, data, dataLen);
        if (rc != COSAPI_RET_OK)
            return rc;
        return confirmRequest(devHandle, ctx, crypt, request, response);
    }

private:
    void lendFeature()
    {
        if constexpr (SModuleFP_SenderKeepsFeature<Sender>)
            this->baseAPI->feature = feature;
    }

    /* Whether the module is sent the session key: as its feature record
     * offers the channel; a module whose sender keeps no record always is. */
    bool moduleTakesKey()
    {
        if constexpr (SModuleFP_SenderKeepsFeature<Sender>)
            return COSFeature_FPModule::commCrypt(this->baseAPI->feature);
        else
            return true;
    }

    /* SM2-encrypted key in command 0xB5, plain. */
    uint32_t sendSessionKey(void *devHandle, _deviceContext *ctx, const uint8_t *key, uint64_t keyLen)
    {
        uint64_t cipherLen = 0;
        uint32_t rc = FPModule_EncryptSessionKey(key, keyLen, nullptr, &cipherLen);
        if (rc != COSAPI_RET_OK)
            return rc;
        std::unique_ptr<uint8_t[]> cipher(new (std::nothrow) uint8_t[cipherLen]);
        if (!cipher)
            return COSAPI_RET_HOST_MEMORY;
        rc = FPModule_EncryptSessionKey(key, keyLen, cipher.get(), &cipherLen);
        if (rc != COSAPI_RET_OK)
            return rc;
        CmdSet_SModule response;
        return confirm(devHandle, ctx, nullptr, FPMODULE_CMD_SESSION_KEY, cipher.get(), cipherLen, response);
    }

    FPModuleTraits traits_;
};

#endif
