/*
 * Test-only parts of the connection factory: a sender, API objects of every
 * family that record each call, and a family core whose families and faults
 * a test chooses per COS type. Everything counts its live objects and logs
 * its destruction, so that tests can check ownership and release order.
 */
#ifndef FLATAPI_TEST_PARTS_H
#define FLATAPI_TEST_PARTS_H

#include <cstdint>
#include <map>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "api/pin/AuthAPI.h"
#include "senders/BaseAPIEx.h"
#include "COSAPI.h"
#include "flat/COSAPI_Connect.h"
#include "flat/COSFactory.h"
#include "cores/CommonCore.h"
#include "api/device/DevAPI.h"
#include "api/disk/DiskAPI.h"
#include "api/fingerprint/FPAPI.h"
#include "api/prodctrl/ProdCtrlAPI.h"
#include "api/bankkey/RTVBAPI.h"
#include "api/reader/ReaderAPI.h"
#include "api/skf/SKFAPI.h"
#include "api/test/TestAPI.h"

namespace flattest {

/* Any argument as a 64-bit value (pointers by address). */
template <class T>
uint64_t asU64(T value)
{
    // Chosen at compile time: a pointer becomes its address through uintptr_t, so null is 0 and
    // the same buffer always gives the same value; anything else is converted, so a uint8_t 0xFF
    // is recorded as 255.
    if constexpr (std::is_pointer<T>::value)
        return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(value));
    else
        return static_cast<uint64_t>(value);
}

// One recorded call; args hold every parameter in declaration order with devHandle and ctx first,
// so args[0] and args[1] show whether the handle and context reached the object unchanged.
struct Call {
    std::string member;  // COSInstance member of the object called
    // Taken from __func__ of the overriding method, so overloads share a name: both downloadCOS
    // record "downloadCOS" and differ in args size, 6 against 11.
    std::string op;      // interface operation
    std::vector<uint64_t> args;
};

/* Families a test core offers (bit per family). */
enum Family : unsigned {
    // One bit per family, combined with | into CoreConfig::families; e.g. FAM_DEV | FAM_SKF is
    // 0x9, and TestCore::make tests a single bit with &.
    FAM_DEV = 1u << 0,
    FAM_FP = 1u << 1,
    FAM_AUTH = 1u << 2,
    FAM_SKF = 1u << 3,
    FAM_DISK = 1u << 4,
    FAM_TEST = 1u << 5,
    FAM_READER = 1u << 6,
    FAM_PRODCTRL = 1u << 7,
    FAM_RTVB = 1u << 8,
    // The nine bits 0 to 8 together: 0xFF + 0x100 is 0x1FF, so FAM_ALL offers every family listed
    // above.
    FAM_ALL = 0x1FFu,
};

/* Getter positions in the factory's order. */
enum Getter { G_BASE, G_EWALLET, G_FP, G_AUTH, G_DEV, G_SKF, G_DISK, G_TEST, G_READER, G_PRODCTRL, G_RTVB };

// The fault plan of one COS type, found in World::cores by TestCore::config on each getter call.
struct CoreConfig {
    // With 0 no family is offered, so every family getter without a fault answers with
    // getNullAPI's result.
    unsigned families = 0;
    // -1 matches no Getter value, since those run from G_BASE at 0 to G_RTVB at 10; in make the
    // failure is checked before the family bit, so a getter can fail even for a family not
    // offered.
    int failAt = -1;  // getter that returns failCode
    uint32_t failCode = 0;
    // In make the object left behind is always the recording type, even with plain set, and only
    // when getBaseAPI succeeds; getEWalletAPI never leaves one.
    bool leaveObject = false;  // the failing getter leaves a new object in *out
    // Checked before failAt in every getter, so setting both to the same getter throws rather than
    // fails.
    int throwAt = -1;          // getter that throws std::bad_alloc
    // Has no effect on the SKF and reader getters, whose plain and recording types are the same
    // class.
    bool plain = false;        // objects that keep every default of their interface
};

/* Shared state of one test. */
struct World {
    // Appended only by RecBase::record, in call order; a call that throws through throwOnCall adds
    // nothing.
    std::vector<Call> calls;
    // Ordered log of "initdevice", "uninitdevice" and "free:..." entries, which lets a test check
    // release order as well as what ran.
    std::vector<std::string> events;
    std::map<_COSAPI_COSTYPE, CoreConfig> cores;
    // Raised by each TestSender, RecBase and TestCore constructor and lowered by its destructor;
    // WorldTest expects 0 when a test ends.
    int live = 0;
    // The code the next recorded call returns; each call takes the current value and then moves it
    // on by one, so three calls return 0x7A000001, 0x7A000002 and 0x7A000003 and a test can tell
    // whose code a flat function handed back.
    uint32_t nextCode = 0x7A000001u;
    // Makes every record throw std::bad_alloc before anything is logged; methods answered without
    // record, such as the SKF check methods, are not affected.
    bool throwOnCall = false;
    // What initDevice returns when it does not throw; 0 unless a test sets it.
    uint32_t initResult = 0;
    // Makes initDevice throw std::bad_alloc after logging its event.
    bool initThrows = false;
    // Written to the caller's mask by getSupportedDevInfo of both RecDevAPI and PlainDevAPI; every
    // bit is set unless a test narrows it.
    uint32_t supportedMask = 0xFFFFFFFFu;
    // A copy of the _COSAPI_DevInfo that RecDevAPI::getDeviceInfo received, taken on entry, so a
    // test sees what the caller's struct held before the call.
    _COSAPI_DevInfo devInfoSeen{};
};

// One shared instance for the whole process, created on first use.
World &world();
// Clears every field of the shared World back to its defaults.
void resetWorld();

// A sender that does nothing but count itself in live and log "free:sender" when destroyed.
class TestSender : public BaseAPIEx {
public:
    TestSender();
    ~TestSender() override;
};

/* What every recording object shares. */
class RecBase {
public:
    // member names the object in its calls and in its "free:" event; sender is kept only so
    // sender() can report it and is not deleted by RecBase.
    RecBase(const char *member, BaseAPIEx *sender);
    // Virtual, so deleting an object through a RecBase pointer still runs the derived destructor.
    virtual ~RecBase();
    // Lets a test check which sender the core handed to an API object.
    BaseAPIEx *sender() const { return sender_; }

protected:
    // Takes any argument list and converts each argument with asU64 in order, so args match the
    // method's parameter order exactly.
    template <class... A>
    uint32_t record(const char *op, A... args)
    {
        // The throw comes before logging and before nextCode moves, so a throwing call leaves
        // calls and the code sequence as they were.
        if (world().throwOnCall)
            throw std::bad_alloc();
        world().calls.push_back(Call{member_, op, {asU64(args)...}});
        // Post-increment: this call gets the current code and the next call gets one more.
        return world().nextCode++;
    }
    // Shared by RecDevAPI and PlainDevAPI; these three answer from World settings and never add to
    // calls.
    uint32_t supportedDevInfo(uint32_t *mask);
    uint32_t initDevice(void *devHandle, _deviceContext *ctx);
    uint32_t uninitDevice(void *devHandle, _deviceContext *ctx);

private:
    // Used for Call::member and for the "free:" event in the destructor.
    std::string member_;
    BaseAPIEx *sender_;
};

/* ---- DevAPI ---- */
class RecDevAPI : public DevAPI, public RecBase {
public:
    // Every recorded call from this object carries "devAPI" as its member.
    explicit RecDevAPI(BaseAPIEx *sender) : RecBase("devAPI", sender) {}
    // Rejects a null mask, otherwise writes world().supportedMask; not recorded in calls.
    uint32_t getSupportedDevInfo(uint32_t *infoMask) override { return RecBase::supportedDevInfo(infoMask); }
    // Follows initResult and initThrows and logs "initdevice"; not recorded in calls and takes no
    // code.
    uint32_t initdevice(void *devHandle, _deviceContext *ctx) override { return RecBase::initDevice(devHandle, ctx); }
    uint32_t uninitdevice(void *devHandle, _deviceContext *ctx) override
    {
        uint32_t rc = RecBase::uninitDevice(devHandle, ctx);
        // RecBase::uninitDevice logs "uninitdevice" and returns COSAPI_RET_OK, so the interface's
        // own uninitdevice always runs after it and its code is the one returned.
        return rc != COSAPI_RET_OK ? rc : DevAPI::uninitdevice(devHandle, ctx);
    }
    uint32_t getDeviceInfo(void *devHandle, _deviceContext *ctx, uint32_t infoMask, FPAPI *fpApi,
                           _COSAPI_DevInfo *info) override
    {
        // The copy is taken before record, so devInfoSeen is set even when throwOnCall makes
        // record throw; a null info leaves the previous copy in place.
        if (info != nullptr)
            world().devInfoSeen = *info;
        // Five args: handle, context, infoMask, the fpApi address and the info address; nothing is
        // written into info.
        return record(__func__, devHandle, ctx, infoMask, fpApi, info);
    }
    uint32_t formatDevice(void *devHandle, _deviceContext *ctx, uint8_t formatType, const uint8_t *param,
                          uint64_t paramLen) override
    {
        // formatType is widened to 64 bits and param is kept by address, so a test compares it
        // with the buffer it passed.
        return record(__func__, devHandle, ctx, formatType, param, paramLen);
    }
    uint32_t signWithSM2(void *devHandle, _deviceContext *ctx, const uint8_t *data, uint64_t dataLen, uint8_t *sig,
                         uint64_t *sigLen) override
    {
        // sigLen is recorded as the pointer's address, not the length it points to; neither sig
        // nor *sigLen is written, as in every recording method.
        return record(__func__, devHandle, ctx, data, dataLen, sig, sigLen);
    }
    // Only the handle and context, so args has two entries.
    uint32_t clearCOS(void *devHandle, _deviceContext *ctx) override { return record(__func__, devHandle, ctx); }
    uint32_t downloadCOS(void *devHandle, _deviceContext *ctx, const uint8_t *image, uint64_t imageLen,
                         COSAPI_PROGRESS_CALLBACK progress, void *user) override
    {
        // This overload records six args; the progress callback and user pointer are kept as
        // values alongside the image address and length.
        return record(__func__, devHandle, ctx, image, imageLen, progress, user);
    }
    uint32_t downloadCOS(void *devHandle, _deviceContext *ctx, const uint8_t *image1, uint64_t image1Len,
                         uint64_t loadAddress1, const uint8_t *image2, uint64_t image2Len, uint64_t loadAddress2,
                         const uint8_t *image3, uint64_t image3Len, uint64_t loadAddress3) override
    {
        // Eleven args in parameter order, three address, length and load-address groups after the
        // handle and context.
        return record(__func__, devHandle, ctx, image1, image1Len, loadAddress1, image2, image2Len, loadAddress2,
                      image3, image3Len, loadAddress3);
    }
    uint32_t updateCOS(void *devHandle, _deviceContext *ctx, const uint8_t *image, uint64_t imageLen,
                       COSAPI_PROGRESS_CALLBACK progress, void *user) override
    {
        // Same args as the first downloadCOS; only op tells the two apart.
        return record(__func__, devHandle, ctx, image, imageLen, progress, user);
    }
    uint32_t getChallenge(void *devHandle, _deviceContext *ctx, uint8_t *challenge, uint64_t *len) override
    {
        // The len pointer is recorded by address; the challenge buffer is left untouched.
        return record(__func__, devHandle, ctx, challenge, len);
    }
    uint32_t externalAuth(void *devHandle, _deviceContext *ctx, uint64_t keyLevel) override
    {
        // This externalAuth records three args, the other five, which is how a test tells the
        // overloads apart.
        return record(__func__, devHandle, ctx, keyLevel);
    }
    uint32_t externalAuth(void *devHandle, _deviceContext *ctx, uint64_t keyLevel, const uint8_t *authData,
                          uint64_t authDataLen) override
    {
        // keyLevel first, then the auth data address and its length.
        return record(__func__, devHandle, ctx, keyLevel, authData, authDataLen);
    }
    uint32_t activate(void *devHandle, _deviceContext *ctx, const uint8_t *data, uint64_t dataLen) override
    {
        // The data address and length as passed, so a test can check a caller's length reached the
        // object unchanged.
        return record(__func__, devHandle, ctx, data, dataLen);
    }
    uint32_t writeISO(void *devHandle, _deviceContext *ctx, uint64_t offset, const uint8_t *data,
                      uint64_t dataLen) override
    {
        // offset comes before the data pointer in args.
        return record(__func__, devHandle, ctx, offset, data, dataLen);
    }
    uint32_t readISO(void *devHandle, _deviceContext *ctx, uint64_t offset, uint8_t *out, uint64_t *outLen) override
    {
        // out and outLen are recorded as addresses, neither is filled.
        return record(__func__, devHandle, ctx, offset, out, outLen);
    }
    uint32_t writeSN(void *devHandle, _deviceContext *ctx, const uint8_t *sn, uint64_t snLen) override
    {
        // The serial number address and its length.
        return record(__func__, devHandle, ctx, sn, snLen);
    }
    uint32_t switchSerialParameter(void *devHandle, _deviceContext *ctx, uint32_t baudRate, uint8_t flowCtrl,
                                   uint8_t dataBits, uint8_t parity, uint8_t stopBits) override
    {
        // The five serial settings follow the handle and context in parameter order, each widened
        // to 64 bits.
        return record(__func__, devHandle, ctx, baudRate, flowCtrl, dataBits, parity, stopBits);
    }
    uint32_t setCommCryptKey(void *devHandle, _deviceContext *ctx, const uint8_t *key, uint64_t keyLen) override
    {
        // Same args as importCommCryptKey; only op separates them.
        return record(__func__, devHandle, ctx, key, keyLen);
    }
    uint32_t importCommCryptKey(void *devHandle, _deviceContext *ctx, const uint8_t *key, uint64_t keyLen) override
    {
        return record(__func__, devHandle, ctx, key, keyLen);
    }
    uint32_t sendCommand(void *devHandle, _deviceContext *ctx, const uint8_t *cmd, uint64_t cmdLen, uint8_t *resp,
                         uint64_t *respLen) override
    {
        // SKF objects also have a sendCommand, so member ("devAPI" or "skfAPI") is what tells the
        // two apart in calls.
        return record(__func__, devHandle, ctx, cmd, cmdLen, resp, respLen);
    }
};

/* ---- FPAPI ---- */
class RecFPAPI : public FPAPI, public RecBase {
public:
    // Every recorded call from this object carries "fpAPI" as its member.
    explicit RecFPAPI(BaseAPIEx *sender) : RecBase("fpAPI", sender) {}
    uint32_t enrollFP(void *devHandle, _deviceContext *ctx, const _COSAPI_EnrollFPMessage *msg) override
    {
        // The message is recorded by address; its fields are not read.
        return record(__func__, devHandle, ctx, msg);
    }
    uint32_t getEnrollFPState(void *devHandle, _deviceContext *ctx, const _COSAPI_GetFPStatusParam *statusParam,
                              _COSAPI_FPRecord *newFP) override
    {
        return record(__func__, devHandle, ctx, statusParam, newFP);
    }
    uint32_t verifyFP(void *devHandle, _deviceContext *ctx, const _COSAPI_VerifyFPMessage *msg) override
    {
        return record(__func__, devHandle, ctx, msg);
    }
    uint32_t verifyFP(void *devHandle, _deviceContext *ctx, uint16_t fpIndex) override
    {
        // Both verifyFP overloads record three args and the same op, so only args[2], a message
        // address or an index, separates them.
        return record(__func__, devHandle, ctx, fpIndex);
    }
    uint32_t getVerifyFPState(void *devHandle, _deviceContext *ctx, const _COSAPI_GetFPStatusParam *statusParam,
                              _COSAPI_VerifyFPResult *results, uint64_t *count) override
    {
        // results and count are recorded as addresses; count is not written.
        return record(__func__, devHandle, ctx, statusParam, results, count);
    }
    uint32_t abortFP(void *devHandle, _deviceContext *ctx) override { return record(__func__, devHandle, ctx); }
    uint32_t calibrateFP(void *devHandle, _deviceContext *ctx) override { return record(__func__, devHandle, ctx); }
    uint32_t getFPList(void *devHandle, _deviceContext *ctx, _COSAPI_FPRecord *list, uint64_t *count) override
    {
        return record(__func__, devHandle, ctx, list, count);
    }
    uint32_t deleteFP(void *devHandle, _deviceContext *ctx, const _COSAPI_FPRecord *list, uint64_t count) override
    {
        // Here count is a value, unlike getFPList where it is a pointer.
        return record(__func__, devHandle, ctx, list, count);
    }
    uint32_t getEnrollFPData(void *devHandle, _deviceContext *ctx, uint8_t *out, uint64_t *len) override
    {
        return record(__func__, devHandle, ctx, out, len);
    }
    uint32_t getEnrollFPModule(void *devHandle, _deviceContext *ctx, uint8_t *out, uint64_t *len) override
    {
        return record(__func__, devHandle, ctx, out, len);
    }
    // The data address and length, recorded as passed.
    uint32_t importFPData(void *devHandle, _deviceContext *ctx, const uint8_t *data, uint64_t len) override
    {
        return record(__func__, devHandle, ctx, data, len);
    }
    uint32_t importFPModule(void *devHandle, _deviceContext *ctx, const uint8_t *data, uint64_t len) override
    {
        return record(__func__, devHandle, ctx, data, len);
    }
    uint32_t enrollImage(void *devHandle, _deviceContext *ctx) override { return record(__func__, devHandle, ctx); }
    uint32_t getSensorImage(void *devHandle, _deviceContext *ctx, uint8_t imageKind, uint8_t *image,
                            uint64_t *len) override
    {
        // imageKind comes before the image buffer and its length pointer.
        return record(__func__, devHandle, ctx, imageKind, image, len);
    }
    uint32_t writeFPName(void *devHandle, _deviceContext *ctx, const _COSAPI_FPRecord *fp, const char *name) override
    {
        // name is recorded by address only; the string's contents are not read.
        return record(__func__, devHandle, ctx, fp, name);
    }
    uint32_t readFPName(void *devHandle, _deviceContext *ctx, const _COSAPI_FPRecord *fp, char *name,
                        uint64_t *len) override
    {
        return record(__func__, devHandle, ctx, fp, name, len);
    }
    uint32_t isFPRecordsEqual(void *devHandle, _deviceContext *ctx, const _COSAPI_FPRecord *a,
                              const _COSAPI_FPRecord *b) override
    {
        // Records both record addresses and returns the next code; no comparison takes place.
        return record(__func__, devHandle, ctx, a, b);
    }
};

/* ---- AuthAPI ---- */
class RecAuthAPI : public AuthAPI, public RecBase {
public:
    // Every recorded call from this object carries "authAPI" as its member.
    explicit RecAuthAPI(BaseAPIEx *sender) : RecBase("authAPI", sender) {}
    uint32_t initPIN(void *devHandle, _deviceContext *ctx, uint8_t pinType, const uint8_t *pin,
                     uint64_t pinLen) override
    {
        return record(__func__, devHandle, ctx, pinType, pin, pinLen);
    }
    uint32_t verifyPIN(void *devHandle, _deviceContext *ctx, uint8_t pinType, const uint8_t *pin,
                       uint64_t pinLen) override
    {
        return record(__func__, devHandle, ctx, pinType, pin, pinLen);
    }
    uint32_t changePIN(void *devHandle, _deviceContext *ctx, uint8_t pinType, const uint8_t *oldPin, uint64_t oldPinLen,
                       const uint8_t *newPin, uint64_t newPinLen) override
    {
        // Seven args: pinType, then old PIN address and length, then new PIN address and length.
        return record(__func__, devHandle, ctx, pinType, oldPin, oldPinLen, newPin, newPinLen);
    }
    uint32_t reloadPIN(void *devHandle, _deviceContext *ctx, uint8_t pinType1, const uint8_t *pin1, uint64_t pin1Len,
                       uint8_t pinType2, const uint8_t *pin2, uint64_t pin2Len) override
    {
        // Two type, address and length groups after the handle and context, eight args in all.
        return record(__func__, devHandle, ctx, pinType1, pin1, pin1Len, pinType2, pin2, pin2Len);
    }
    uint32_t getRetryCount(void *devHandle, _deviceContext *ctx, uint8_t pinType, uint64_t *retries) override
    {
        // retries is recorded by address and not written.
        return record(__func__, devHandle, ctx, pinType, retries);
    }
    uint32_t getPINInitState(void *devHandle, _deviceContext *ctx, uint8_t pinType, uint8_t *initState) override
    {
        return record(__func__, devHandle, ctx, pinType, initState);
    }
    uint32_t clearPINState(void *devHandle, _deviceContext *ctx, uint8_t pinType) override
    {
        return record(__func__, devHandle, ctx, pinType);
    }
};

/* ---- DiskAPI ---- */
class RecDiskAPI : public DiskAPI, public RecBase {
public:
    // Every recorded call from this object carries "diskAPI" as its member.
    explicit RecDiskAPI(BaseAPIEx *sender) : RecBase("diskAPI", sender) {}
    uint32_t readBlockData(void *devHandle, _deviceContext *ctx, uint64_t startSector, uint8_t *out,
                           uint64_t sectorCount) override
    {
        // startSector comes before the out buffer and sectorCount after it, matching the parameter
        // order.
        return record(__func__, devHandle, ctx, startSector, out, sectorCount);
    }
    uint32_t writeBlockData(void *devHandle, _deviceContext *ctx, uint64_t startSector, const uint8_t *data,
                            uint64_t sectorCount) override
    {
        return record(__func__, devHandle, ctx, startSector, data, sectorCount);
    }
    uint32_t getSectorSize(void *devHandle, _deviceContext *ctx, uint64_t *sectorSize) override
    {
        return record(__func__, devHandle, ctx, sectorSize);
    }
    uint32_t lockDisk(void *devHandle, _deviceContext *ctx, uint64_t lockMode) override
    {
        return record(__func__, devHandle, ctx, lockMode);
    }
    uint32_t unlockDisk(void *devHandle, _deviceContext *ctx, uint64_t unlockMode) override
    {
        return record(__func__, devHandle, ctx, unlockMode);
    }
    uint32_t getPartitionInfo(void *devHandle, _deviceContext *ctx, _COSAPI_LunInfo *luns, uint64_t *count) override
    {
        // luns and count are recorded by address; count is left as the caller set it.
        return record(__func__, devHandle, ctx, luns, count);
    }
    uint32_t setPartitionInfo(void *devHandle, _deviceContext *ctx, const _COSAPI_LunInfo *luns,
                              uint64_t count) override
    {
        // Here count is a value, unlike getPartitionInfo.
        return record(__func__, devHandle, ctx, luns, count);
    }
};

/* ---- SKFAPI ---- */
class RecSKFAPI : public SKFAPI, public RecBase {
public:
    // Every recorded call from this object carries "skfAPI" as its member.
    explicit RecSKFAPI(BaseAPIEx *sender) : RecBase("skfAPI", sender) {}
    // These eight methods answer COSAPI_RET_NOT_SUPPORTED without record, so they never appear in
    // calls, never use a code and are not affected by throwOnCall.
    uint32_t checkSignType(uint8_t) override { return COSAPI_RET_NOT_SUPPORTED; }
    uint32_t checkPinType(uint8_t) override { return COSAPI_RET_NOT_SUPPORTED; }
    uint32_t checkPaddingType(uint8_t) override { return COSAPI_RET_NOT_SUPPORTED; }
    uint32_t checkHashAlg(uint32_t) override { return COSAPI_RET_NOT_SUPPORTED; }
    uint32_t getAlgBlockLen(uint32_t, uint64_t *) override { return COSAPI_RET_NOT_SUPPORTED; }
    uint32_t getAlgKeyLen(uint32_t, uint64_t *) override { return COSAPI_RET_NOT_SUPPORTED; }
    uint32_t encryptCmd(void *, _deviceContext *, uint32_t, const uint8_t *, uint64_t, const uint8_t *, uint64_t,
                        const uint8_t *, uint64_t, uint8_t *, uint64_t *, bool) override
    {
        return COSAPI_RET_NOT_SUPPORTED;
    }
    uint32_t doCmdMAC(void *, _deviceContext *, uint32_t, const uint8_t *, uint64_t, const uint8_t *, uint64_t,
                      uint8_t *, uint64_t *) override
    {
        return COSAPI_RET_NOT_SUPPORTED;
    }
    uint32_t setLabel(void *devHandle, _deviceContext *ctx, const uint8_t *label, uint64_t labelLen) override
    {
        // The label address and length, recorded as passed.
        return record(__func__, devHandle, ctx, label, labelLen);
    }
    uint32_t getDevInfo(void *devHandle, _deviceContext *ctx, _COSAPI_SKF_DevInfo *info) override
    {
        return record(__func__, devHandle, ctx, info);
    }
    uint32_t devAuth(void *devHandle, _deviceContext *ctx, uint32_t algId, const uint8_t *authData,
                     uint64_t authDataLen) override
    {
        // algId comes before the auth data address and length.
        return record(__func__, devHandle, ctx, algId, authData, authDataLen);
    }
    uint32_t changeDevAuthKey(void *devHandle, _deviceContext *ctx, uint32_t algId, const uint8_t *authKey,
                              uint64_t authKeyLen, const uint8_t *newKey, uint64_t newKeyLen) override
    {
        return record(__func__, devHandle, ctx, algId, authKey, authKeyLen, newKey, newKeyLen);
    }
    uint32_t changeDevAuthKey_Plain(void *devHandle, _deviceContext *ctx, const uint8_t *newKey,
                                    uint64_t newKeyLen) override
    {
        return record(__func__, devHandle, ctx, newKey, newKeyLen);
    }
    uint32_t genRandom(void *devHandle, _deviceContext *ctx, uint8_t *out, uint64_t len) override
    {
        // len is a value here, unlike most output lengths in this class, which are pointers.
        return record(__func__, devHandle, ctx, out, len);
    }
    uint32_t verifyPin(void *devHandle, _deviceContext *ctx, uint8_t pinType, uint16_t app, const uint8_t *pin,
                       uint64_t pinLen) override
    {
        // app is a uint16_t widened to 64 bits and sits between pinType and the PIN pointer.
        return record(__func__, devHandle, ctx, pinType, app, pin, pinLen);
    }
    uint32_t changePin(void *devHandle, _deviceContext *ctx, uint8_t pinType, uint16_t app, const uint8_t *oldPin,
                       uint64_t oldPinLen, const uint8_t *newPin, uint64_t newPinLen) override
    {
        return record(__func__, devHandle, ctx, pinType, app, oldPin, oldPinLen, newPin, newPinLen);
    }
    uint32_t unlockPin(void *devHandle, _deviceContext *ctx, uint16_t app, const uint8_t *adminPin,
                       uint64_t adminPinLen, const uint8_t *newPin, uint64_t newPinLen) override
    {
        return record(__func__, devHandle, ctx, app, adminPin, adminPinLen, newPin, newPinLen);
    }
    uint32_t getPinInfo(void *devHandle, _deviceContext *ctx, uint8_t pinType, uint16_t app,
                        _COSAPI_SKF_PinInfo *info) override
    {
        // The info struct is recorded by address and left unfilled.
        return record(__func__, devHandle, ctx, pinType, app, info);
    }
    uint32_t clearSecureState(void *devHandle, _deviceContext *ctx, uint16_t app) override
    {
        return record(__func__, devHandle, ctx, app);
    }
    uint32_t createApplication(void *devHandle, _deviceContext *ctx, const Struct_cosAPPLICATIONINFO *info) override
    {
        // Only the application info address is kept; its fields are not read.
        return record(__func__, devHandle, ctx, info);
    }
    uint32_t enumApplication(void *devHandle, _deviceContext *ctx, uint8_t *names, uint64_t *namesLen) override
    {
        return record(__func__, devHandle, ctx, names, namesLen);
    }
    uint32_t deleteApplication(void *devHandle, _deviceContext *ctx, const uint8_t *name, uint64_t nameLen) override
    {
        return record(__func__, devHandle, ctx, name, nameLen);
    }
    uint32_t openApplication(void *devHandle, _deviceContext *ctx, const uint8_t *name, uint64_t nameLen,
                             _COSAPI_SKF_AppOpenInfo *info) override
    {
        return record(__func__, devHandle, ctx, name, nameLen, info);
    }
    uint32_t closeApplication(void *devHandle, _deviceContext *ctx, uint16_t app) override
    {
        return record(__func__, devHandle, ctx, app);
    }
    uint32_t createFile(void *devHandle, _deviceContext *ctx, uint16_t app, const _COSAPI_SKF_FileAttr *attr) override
    {
        return record(__func__, devHandle, ctx, app, attr);
    }
    uint32_t deleteFile(void *devHandle, _deviceContext *ctx, uint16_t app, const uint8_t *fileName,
                        uint64_t fileNameLen) override
    {
        return record(__func__, devHandle, ctx, app, fileName, fileNameLen);
    }
    uint32_t enumFiles(void *devHandle, _deviceContext *ctx, uint16_t app, uint8_t *names, uint64_t *namesLen) override
    {
        return record(__func__, devHandle, ctx, app, names, namesLen);
    }
    uint32_t getFileInfo(void *devHandle, _deviceContext *ctx, uint16_t app, const uint8_t *fileName,
                         uint64_t fileNameLen, _COSAPI_SKF_FileInfo *info) override
    {
        return record(__func__, devHandle, ctx, app, fileName, fileNameLen, info);
    }
    uint32_t readFile(void *devHandle, _deviceContext *ctx, uint16_t app, uint64_t offset, uint64_t size,
                      const uint8_t *fileName, uint64_t fileNameLen, uint8_t *out, uint64_t *outLen) override
    {
        // Nine args: app, offset and size come before the file name, then the out buffer and its
        // length pointer.
        return record(__func__, devHandle, ctx, app, offset, size, fileName, fileNameLen, out, outLen);
    }
    uint32_t writeFile(void *devHandle, _deviceContext *ctx, uint16_t app, uint64_t offset, const uint8_t *fileName,
                       uint64_t fileNameLen, const uint8_t *data, uint64_t dataLen) override
    {
        // offset comes before the file name here, and the data buffer last.
        return record(__func__, devHandle, ctx, app, offset, fileName, fileNameLen, data, dataLen);
    }
    uint32_t createContainer(void *devHandle, _deviceContext *ctx, uint16_t app, const uint8_t *name, uint64_t nameLen,
                             uint16_t *con) override
    {
        // The con pointer is recorded by address; no container number is written to it.
        return record(__func__, devHandle, ctx, app, name, nameLen, con);
    }
    uint32_t openContainer(void *devHandle, _deviceContext *ctx, uint16_t app, const uint8_t *name, uint64_t nameLen,
                           uint16_t *con) override
    {
        return record(__func__, devHandle, ctx, app, name, nameLen, con);
    }
    uint32_t closeContainer(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con) override
    {
        return record(__func__, devHandle, ctx, app, con);
    }
    uint32_t enumContainer(void *devHandle, _deviceContext *ctx, uint16_t app, uint8_t *names,
                           uint64_t *namesLen) override
    {
        return record(__func__, devHandle, ctx, app, names, namesLen);
    }
    uint32_t deleteContainer(void *devHandle, _deviceContext *ctx, uint16_t app, const uint8_t *name,
                             uint64_t nameLen) override
    {
        return record(__func__, devHandle, ctx, app, name, nameLen);
    }
    uint32_t getContainerInfo(void *devHandle, _deviceContext *ctx, uint16_t app, const uint8_t *name, uint64_t nameLen,
                              _COSAPI_SKF_ContainerInfo *info) override
    {
        return record(__func__, devHandle, ctx, app, name, nameLen, info);
    }
    uint32_t importCertificate(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con, uint8_t signFlag,
                               const uint8_t *cert, uint64_t certLen) override
    {
        // signFlag follows app and con, then the certificate address and length.
        return record(__func__, devHandle, ctx, app, con, signFlag, cert, certLen);
    }
    uint32_t exportCertificate(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con, uint8_t signFlag,
                               uint8_t *cert, uint64_t *certLen) override
    {
        return record(__func__, devHandle, ctx, app, con, signFlag, cert, certLen);
    }
    uint32_t genECCKeyPair(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con, uint32_t algId,
                           uint8_t *pubKey, uint64_t *pubKeyLen) override
    {
        return record(__func__, devHandle, ctx, app, con, algId, pubKey, pubKeyLen);
    }
    uint32_t importECCKeyPair(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con, uint32_t version,
                              uint32_t symmAlgId, uint32_t bits, const uint8_t *encSymmKey, uint64_t encSymmKeyLen,
                              uint32_t encPriKeyBits, const uint8_t *encPriKey, uint64_t encPriKeyLen,
                              const uint8_t *pubKey, uint64_t pubKeyLen) override
    {
        // Fourteen args in parameter order; the three key buffers keep their addresses and lengths
        // side by side.
        return record(__func__, devHandle, ctx, app, con, version, symmAlgId, bits, encSymmKey, encSymmKeyLen,
                      encPriKeyBits, encPriKey, encPriKeyLen, pubKey, pubKeyLen);
    }
    uint32_t eccSignData(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con, uint8_t signType,
                         const uint8_t *userId, uint64_t userIdLen, const uint8_t *data, uint64_t dataLen,
                         uint32_t *sigFlags, uint8_t *sig, uint64_t *sigLen) override
    {
        // sigFlags, sig and sigLen are all recorded by address and none is written.
        return record(__func__, devHandle, ctx, app, con, signType, userId, userIdLen, data, dataLen, sigFlags, sig,
                      sigLen);
    }
    uint32_t eccVerify(void *devHandle, _deviceContext *ctx, uint32_t bits, const uint8_t *pubKey, uint64_t pubKeyLen,
                       const uint8_t *data, uint64_t dataLen, const uint8_t *sig, uint64_t sigLen) override
    {
        return record(__func__, devHandle, ctx, bits, pubKey, pubKeyLen, data, dataLen, sig, sigLen);
    }
    uint32_t eccExportSessionKey(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con, uint32_t algId,
                                 const uint8_t *pubKey, uint64_t pubKeyLen, uint32_t bits, uint32_t *cipherFlags,
                                 uint8_t *cipher, uint64_t *cipherLen, uint16_t *kh) override
    {
        return record(__func__, devHandle, ctx, app, con, algId, pubKey, pubKeyLen, bits, cipherFlags, cipher,
                      cipherLen, kh);
    }
    uint32_t eccExportSessionKeyEx(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con, uint16_t kh,
                                   uint32_t bits, const uint8_t *pubKey, uint64_t pubKeyLen, uint32_t *cipherFlags,
                                   uint8_t *cipher, uint64_t *cipherLen) override
    {
        // kh comes before bits here, unlike eccExportSessionKey, where kh is the last arg.
        return record(__func__, devHandle, ctx, app, con, kh, bits, pubKey, pubKeyLen, cipherFlags, cipher, cipherLen);
    }
    uint32_t extECCEncrypt(void *devHandle, _deviceContext *ctx, uint32_t bits, const uint8_t *pubKey,
                           uint64_t pubKeyLen, const uint8_t *in, uint64_t inLen, uint32_t *cipherFlags, uint8_t *out,
                           uint64_t *outLen) override
    {
        return record(__func__, devHandle, ctx, bits, pubKey, pubKeyLen, in, inLen, cipherFlags, out, outLen);
    }
    uint32_t extECCDecrypt(void *devHandle, _deviceContext *ctx, uint32_t bits, const uint8_t *priKey,
                           uint64_t priKeyLen, const uint8_t *in, uint64_t inLen, uint8_t *out,
                           uint64_t *outLen) override
    {
        return record(__func__, devHandle, ctx, bits, priKey, priKeyLen, in, inLen, out, outLen);
    }
    uint32_t extECCSign(void *devHandle, _deviceContext *ctx, uint32_t bits, const uint8_t *priKey, uint64_t priKeyLen,
                        const uint8_t *data, uint64_t dataLen, uint8_t *sig, uint64_t *sigLen) override
    {
        return record(__func__, devHandle, ctx, bits, priKey, priKeyLen, data, dataLen, sig, sigLen);
    }
    uint32_t generateAgreementDataWithECC(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con,
                                          uint32_t algId, const uint8_t *id, uint64_t idLen, uint32_t *tempBits,
                                          uint8_t *tempPubKey, uint64_t *tempPubKeyLen,
                                          uint32_t *agreementHandle) override
    {
        // agreementHandle is recorded by address and no handle is written to it.
        return record(__func__, devHandle, ctx, app, con, algId, id, idLen, tempBits, tempPubKey, tempPubKeyLen,
                      agreementHandle);
    }
    uint32_t generateAgreementDataAndKeyWithECC(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con,
                                                uint32_t algId, uint32_t bits, const uint8_t *pubKey,
                                                uint64_t pubKeyLen, uint32_t tempBits, const uint8_t *tempPubKey,
                                                uint64_t tempPubKeyLen, const uint8_t *id, uint64_t idLen,
                                                const uint8_t *peerId, uint64_t peerIdLen, uint32_t *ownTempBits,
                                                uint8_t *ownTempPubKey, uint64_t *ownTempPubKeyLen,
                                                uint16_t *kh) override
    {
        // Nineteen args, the peer's key and IDs first, then the four output pointers by address.
        return record(__func__, devHandle, ctx, app, con, algId, bits, pubKey, pubKeyLen, tempBits, tempPubKey,
                      tempPubKeyLen, id, idLen, peerId, peerIdLen, ownTempBits, ownTempPubKey, ownTempPubKeyLen, kh);
    }
    uint32_t generateKeyWithECC(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con,
                                uint32_t agreementHandle, uint32_t bits, const uint8_t *pubKey, uint64_t pubKeyLen,
                                uint32_t tempBits, const uint8_t *tempPubKey, uint64_t tempPubKeyLen, const uint8_t *id,
                                uint64_t idLen, uint16_t *kh) override
    {
        // agreementHandle is a value here, the one generateAgreementDataWithECC would have given
        // back.
        return record(__func__, devHandle, ctx, app, con, agreementHandle, bits, pubKey, pubKeyLen, tempBits,
                      tempPubKey, tempPubKeyLen, id, idLen, kh);
    }
    uint32_t exportPublicKey(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con, uint8_t signFlag,
                             uint8_t *pubKey, uint32_t *pubKeyBits, uint8_t *out, uint64_t *outLen) override
    {
        return record(__func__, devHandle, ctx, app, con, signFlag, pubKey, pubKeyBits, out, outLen);
    }
    uint32_t importSessionKey(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con, uint32_t algId,
                              uint8_t wrapType, uint32_t wrapAlgId, const uint8_t *wrappedKey, uint64_t wrappedKeyLen,
                              uint16_t *kh) override
    {
        return record(__func__, devHandle, ctx, app, con, algId, wrapType, wrapAlgId, wrappedKey, wrappedKeyLen, kh);
    }
    uint32_t importSymmKey(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con, uint32_t algId,
                           const uint8_t *key, uint64_t keyLen, uint16_t *kh) override
    {
        // Same args as setSymmKey; only op separates them.
        return record(__func__, devHandle, ctx, app, con, algId, key, keyLen, kh);
    }
    uint32_t setSymmKey(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con, uint32_t algId,
                        const uint8_t *key, uint64_t keyLen, uint16_t *kh) override
    {
        return record(__func__, devHandle, ctx, app, con, algId, key, keyLen, kh);
    }
    uint32_t encryptInit(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con, uint16_t kh, uint32_t algId,
                         const uint8_t *iv, uint64_t ivLen, uint32_t paddingType, uint32_t feedBits) override
    {
        // encryptInit, decryptInit and macInit record the same ten args; only op tells them apart.
        return record(__func__, devHandle, ctx, app, con, kh, algId, iv, ivLen, paddingType, feedBits);
    }
    uint32_t encrypt(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con, uint16_t kh, const uint8_t *in,
                     uint64_t inLen, uint8_t *out, uint64_t *outLen) override
    {
        // The one-shot encrypt and its Update and Final steps share one set of args; op is what
        // distinguishes them.
        return record(__func__, devHandle, ctx, app, con, kh, in, inLen, out, outLen);
    }
    uint32_t encryptUpdate(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con, uint16_t kh,
                           const uint8_t *in, uint64_t inLen, uint8_t *out, uint64_t *outLen) override
    {
        return record(__func__, devHandle, ctx, app, con, kh, in, inLen, out, outLen);
    }
    uint32_t encryptFinal(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con, uint16_t kh,
                          const uint8_t *in, uint64_t inLen, uint8_t *out, uint64_t *outLen) override
    {
        return record(__func__, devHandle, ctx, app, con, kh, in, inLen, out, outLen);
    }
    uint32_t decryptInit(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con, uint16_t kh, uint32_t algId,
                         const uint8_t *iv, uint64_t ivLen, uint32_t paddingType, uint32_t feedBits) override
    {
        return record(__func__, devHandle, ctx, app, con, kh, algId, iv, ivLen, paddingType, feedBits);
    }
    uint32_t decrypt(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con, uint16_t kh, const uint8_t *in,
                     uint64_t inLen, uint8_t *out, uint64_t *outLen) override
    {
        return record(__func__, devHandle, ctx, app, con, kh, in, inLen, out, outLen);
    }
    uint32_t decryptUpdate(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con, uint16_t kh,
                           const uint8_t *in, uint64_t inLen, uint8_t *out, uint64_t *outLen) override
    {
        return record(__func__, devHandle, ctx, app, con, kh, in, inLen, out, outLen);
    }
    uint32_t decryptFinal(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con, uint16_t kh,
                          const uint8_t *in, uint64_t inLen, uint8_t *out, uint64_t *outLen) override
    {
        return record(__func__, devHandle, ctx, app, con, kh, in, inLen, out, outLen);
    }
    uint32_t digestInit(void *devHandle, _deviceContext *ctx, uint32_t hashAlg, uint32_t bits, const uint8_t *pubKey,
                        uint64_t pubKeyLen, const uint8_t *id, uint64_t idLen) override
    {
        // hashAlg and bits first, then the public key and ID addresses with their lengths.
        return record(__func__, devHandle, ctx, hashAlg, bits, pubKey, pubKeyLen, id, idLen);
    }
    uint32_t digest(void *devHandle, _deviceContext *ctx, uint32_t hashAlg, const uint8_t *in, uint64_t inLen,
                    uint8_t *out, uint64_t *outLen) override
    {
        return record(__func__, devHandle, ctx, hashAlg, in, inLen, out, outLen);
    }
    uint32_t digestUpdate(void *devHandle, _deviceContext *ctx, const uint8_t *in, uint64_t inLen) override
    {
        // Unlike digest and digestFinal there is no hashAlg, so only four args.
        return record(__func__, devHandle, ctx, in, inLen);
    }
    uint32_t digestFinal(void *devHandle, _deviceContext *ctx, uint32_t hashAlg, const uint8_t *in, uint64_t inLen,
                         uint8_t *out, uint64_t *outLen) override
    {
        return record(__func__, devHandle, ctx, hashAlg, in, inLen, out, outLen);
    }
    uint32_t macInit(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con, uint16_t kh, uint32_t algId,
                     const uint8_t *iv, uint64_t ivLen, uint32_t paddingType, uint32_t feedBits) override
    {
        return record(__func__, devHandle, ctx, app, con, kh, algId, iv, ivLen, paddingType, feedBits);
    }
    uint32_t mac(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con, uint16_t kh, const uint8_t *in,
                 uint64_t inLen, uint8_t *out, uint64_t *outLen) override
    {
        return record(__func__, devHandle, ctx, app, con, kh, in, inLen, out, outLen);
    }
    uint32_t macUpdate(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con, uint16_t kh, const uint8_t *in,
                       uint64_t inLen) override
    {
        return record(__func__, devHandle, ctx, app, con, kh, in, inLen);
    }
    uint32_t macFinal(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con, uint16_t kh, const uint8_t *in,
                      uint64_t inLen, uint8_t *out, uint64_t *outLen) override
    {
        return record(__func__, devHandle, ctx, app, con, kh, in, inLen, out, outLen);
    }
    uint32_t destroySessionKey(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con, uint16_t kh) override
    {
        // The session key handle last, after app and con.
        return record(__func__, devHandle, ctx, app, con, kh);
    }
    uint32_t genExtRSAKey(void *devHandle, _deviceContext *ctx, uint16_t bits,
                          _COSAPI_SKF_RSAPRIVATEKEYBLOB *blob) override
    {
        // bits is a uint16_t and the blob is recorded by address, left unfilled.
        return record(__func__, devHandle, ctx, bits, blob);
    }
    uint32_t genRSAKeyPair(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con, uint16_t bits,
                           uint8_t *pubKey, uint64_t *pubKeyLen) override
    {
        return record(__func__, devHandle, ctx, app, con, bits, pubKey, pubKeyLen);
    }
    uint32_t importRSAKeyPair(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con, uint32_t symmAlgId,
                              const uint8_t *wrappedKey, uint32_t wrappedKeyLen, uint32_t bits,
                              const uint8_t *encPriKey, uint32_t encPriKeyLen) override
    {
        // The uint32_t lengths are widened like every other integer.
        return record(__func__, devHandle, ctx, app, con, symmAlgId, wrappedKey, wrappedKeyLen, bits, encPriKey,
                      encPriKeyLen);
    }
    uint32_t RSASignData(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con, uint8_t signFlag,
                         uint32_t hashAlg, const uint8_t *data, uint64_t dataLen, uint8_t *sig,
                         uint64_t *sigLen) override
    {
        return record(__func__, devHandle, ctx, app, con, signFlag, hashAlg, data, dataLen, sig, sigLen);
    }
    uint32_t RSAVerify(void *devHandle, _deviceContext *ctx, uint8_t signFlag, uint32_t bits, uint32_t hashAlg,
                       const uint8_t *pubKey, uint64_t pubKeyLen, const uint8_t *data, uint64_t dataLen,
                       const uint8_t *sig, uint64_t sigLen) override
    {
        // signFlag, bits and hashAlg come before the three buffers.
        return record(__func__, devHandle, ctx, signFlag, bits, hashAlg, pubKey, pubKeyLen, data, dataLen, sig, sigLen);
    }
    uint32_t RSAExportSessionKey(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con, uint32_t algId,
                                 uint32_t bits, const uint8_t *pubKey, uint64_t pubKeyLen, uint8_t *out,
                                 uint64_t *outLen, uint16_t *kh) override
    {
        return record(__func__, devHandle, ctx, app, con, algId, bits, pubKey, pubKeyLen, out, outLen, kh);
    }
    uint32_t RSAExportSessionKeyEx(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con, uint16_t kh,
                                   uint32_t bits, const uint8_t *pubKey, uint64_t pubKeyLen, uint8_t *out,
                                   uint64_t *outLen) override
    {
        return record(__func__, devHandle, ctx, app, con, kh, bits, pubKey, pubKeyLen, out, outLen);
    }
    uint32_t extRSAPubKeyOperation(void *devHandle, _deviceContext *ctx, uint32_t bits, const uint8_t *pubKey,
                                   uint64_t pubKeyLen, const uint8_t *in, uint64_t inLen, uint8_t *out,
                                   uint64_t *outLen) override
    {
        return record(__func__, devHandle, ctx, bits, pubKey, pubKeyLen, in, inLen, out, outLen);
    }
    uint32_t extRSAPriKeyOperation(void *devHandle, _deviceContext *ctx, _COSAPI_SKF_RSAPRIVATEKEYBLOB *blob,
                                   const uint8_t *in, uint64_t inLen, uint8_t *out, uint64_t *outLen) override
    {
        return record(__func__, devHandle, ctx, blob, in, inLen, out, outLen);
    }
    uint32_t sendCommand(void *devHandle, _deviceContext *ctx, const uint8_t *cmd, uint64_t cmdLen, uint8_t *resp,
                         uint64_t *respLen) override
    {
        // Shares its args with DevAPI's sendCommand; member "skfAPI" separates them.
        return record(__func__, devHandle, ctx, cmd, cmdLen, resp, respLen);
    }
};

/* ---- TestAPI ---- */
class RecTestAPI : public TestAPI, public RecBase {
public:
    // Every recorded call from this object carries "testAPI" as its member.
    explicit RecTestAPI(BaseAPIEx *sender) : RecBase("testAPI", sender) {}
    uint32_t testSM4(void *devHandle, _deviceContext *ctx, uint8_t encrypt) override
    {
        // encrypt is a uint8_t flag, widened to 64 bits.
        return record(__func__, devHandle, ctx, encrypt);
    }
    uint32_t testSM2(void *devHandle, _deviceContext *ctx, uint8_t *out, uint64_t *len) override
    {
        return record(__func__, devHandle, ctx, out, len);
    }
    uint32_t checkDeviceValid(void *devHandle, _deviceContext *ctx) override
    {
        return record(__func__, devHandle, ctx);
    }
};

/* ---- ReaderAPI ---- */
class RecReaderAPI : public ReaderAPI, public RecBase {
public:
    // Every recorded call from this object carries "readerAPI" as its member.
    explicit RecReaderAPI(BaseAPIEx *sender) : RecBase("readerAPI", sender) {}
    uint32_t powerOn(void *devHandle, _deviceContext *ctx, uint64_t slot, uint8_t *atr, uint64_t *atrLen) override
    {
        // slot comes first after the context, then the ATR buffer and its length pointer.
        return record(__func__, devHandle, ctx, slot, atr, atrLen);
    }
    uint32_t powerOff(void *devHandle, _deviceContext *ctx, uint64_t slot) override
    {
        return record(__func__, devHandle, ctx, slot);
    }
    uint32_t sendAPDU(void *devHandle, _deviceContext *ctx, uint64_t slot, const uint8_t *apdu, uint64_t apduLen,
                      uint8_t *out, uint64_t *outLen) override
    {
        // Seven args: slot, the APDU address and length, then the out buffer and length pointer.
        return record(__func__, devHandle, ctx, slot, apdu, apduLen, out, outLen);
    }
};

/* ---- ProdCtrlAPI ---- */
class RecProdCtrlAPI : public ProdCtrlAPI, public RecBase {
public:
    // Every recorded call from this object carries "prodCtrlAPI" as its member.
    explicit RecProdCtrlAPI(BaseAPIEx *sender) : RecBase("prodCtrlAPI", sender) {}
    uint32_t getUsageCount(void *devHandle, _deviceContext *ctx, uint64_t counter, uint64_t *count) override
    {
        return record(__func__, devHandle, ctx, counter, count);
    }
    uint32_t des3(void *devHandle, _deviceContext *ctx, uint8_t flag, uint64_t index, const uint8_t *in, uint64_t inLen,
                  uint8_t *out, uint64_t *outLen) override
    {
        // des3 and aes256 record the same eight args; only op separates them.
        return record(__func__, devHandle, ctx, flag, index, in, inLen, out, outLen);
    }
    uint32_t aes256(void *devHandle, _deviceContext *ctx, uint8_t flag, uint64_t index, const uint8_t *in,
                    uint64_t inLen, uint8_t *out, uint64_t *outLen) override
    {
        return record(__func__, devHandle, ctx, flag, index, in, inLen, out, outLen);
    }
    uint32_t rsaGetPubKey(void *devHandle, _deviceContext *ctx, uint64_t keyIndex, uint8_t *pubKey,
                          uint64_t *pubKeyLen) override
    {
        // keyIndex first, then the public key buffer and length pointer by address.
        return record(__func__, devHandle, ctx, keyIndex, pubKey, pubKeyLen);
    }
    uint32_t rsaPrvSign(void *devHandle, _deviceContext *ctx, uint64_t keyIndex, const uint8_t *data, uint64_t dataLen,
                        uint8_t *sig, uint64_t *sigLen) override
    {
        return record(__func__, devHandle, ctx, keyIndex, data, dataLen, sig, sigLen);
    }
    uint32_t rsaPubVerify(void *devHandle, _deviceContext *ctx, uint64_t keyIndex, const uint8_t *data,
                          uint64_t dataLen, const uint8_t *sig, uint64_t sigLen) override
    {
        return record(__func__, devHandle, ctx, keyIndex, data, dataLen, sig, sigLen);
    }
    uint32_t secureDataConvert(void *devHandle, _deviceContext *ctx, const uint8_t *in, uint64_t inLen, uint8_t *out,
                               uint64_t *outLen) override
    {
        // The input and output buffers by address with their lengths.
        return record(__func__, devHandle, ctx, in, inLen, out, outLen);
    }
    uint32_t secureGetPrvKey(void *devHandle, _deviceContext *ctx, uint8_t *out, uint64_t *outLen) override
    {
        return record(__func__, devHandle, ctx, out, outLen);
    }
};

/* ---- RTVBAPI ---- */
class RecRTVBAPI : public RTVBAPI, public RecBase {
public:
    // Every recorded call from this object carries "rtvbAPI" as its member.
    explicit RecRTVBAPI(BaseAPIEx *sender) : RecBase("rtvbAPI", sender) {}
    uint32_t getKeyID(void *devHandle, _deviceContext *ctx, uint32_t keyIndex, uint8_t *keyId,
                      uint32_t *keyIdLen) override
    {
        // keyIdLen is a uint32_t pointer recorded by address and not written.
        return record(__func__, devHandle, ctx, keyIndex, keyId, keyIdLen);
    }
    uint32_t keyLoaded(void *devHandle, _deviceContext *ctx, uint32_t keyIndex, uint8_t *loaded) override
    {
        return record(__func__, devHandle, ctx, keyIndex, loaded);
    }
    uint32_t genKeyPair(void *devHandle, _deviceContext *ctx, uint32_t keyIndex, uint32_t keyAlg,
                        uint32_t bits) override
    {
        // Three integers after the context: keyIndex, keyAlg and bits.
        return record(__func__, devHandle, ctx, keyIndex, keyAlg, bits);
    }
    uint32_t exportPubKey(void *devHandle, _deviceContext *ctx, uint32_t keyIndex, uint8_t *pubKey,
                          uint32_t *pubKeyLen) override
    {
        return record(__func__, devHandle, ctx, keyIndex, pubKey, pubKeyLen);
    }
    uint32_t importMainKey(void *devHandle, _deviceContext *ctx, const uint8_t *keyId, const uint8_t *keyData,
                           uint32_t keyDataLen, uint32_t keyLen, uint32_t keyIndex) override
    {
        // keyIndex comes last here, after the two lengths.
        return record(__func__, devHandle, ctx, keyId, keyData, keyDataLen, keyLen, keyIndex);
    }
    uint32_t importWorkKey(void *devHandle, _deviceContext *ctx, const uint8_t *keyId, const uint8_t *keyData,
                           uint32_t keyDataLen, uint32_t keyLen, uint32_t keyIndex, uint8_t option1,
                           uint8_t option2) override
    {
        // The two option bytes follow keyIndex at the end, nine args in all.
        return record(__func__, devHandle, ctx, keyId, keyData, keyDataLen, keyLen, keyIndex, option1, option2);
    }
    uint32_t encryptWithWorkKey(void *devHandle, _deviceContext *ctx, const uint8_t *data, uint32_t dataLen,
                                const uint8_t *keyId, uint8_t *out, uint32_t *outLen) override
    {
        return record(__func__, devHandle, ctx, data, dataLen, keyId, out, outLen);
    }
    uint32_t decryptWithWorkKey(void *devHandle, _deviceContext *ctx, const uint8_t *data, uint32_t dataLen,
                                const uint8_t *keyId, uint8_t *out, uint32_t *outLen) override
    {
        return record(__func__, devHandle, ctx, data, dataLen, keyId, out, outLen);
    }
    // Only the handle and context are recorded.
    uint32_t destroySEKey(void *devHandle, _deviceContext *ctx) override { return record(__func__, devHandle, ctx); }
    uint32_t whoAmI(void *devHandle, _deviceContext *ctx, uint8_t *out, uint32_t *outLen) override
    {
        return record(__func__, devHandle, ctx, out, outLen);
    }
    uint32_t getFlashID(void *devHandle, _deviceContext *ctx, uint8_t *flashId, uint32_t *flashIdLen) override
    {
        return record(__func__, devHandle, ctx, flashId, flashIdLen);
    }
    uint32_t writeCert(void *devHandle, _deviceContext *ctx, uint32_t certIndex, const uint8_t *cert,
                       uint32_t certLen) override
    {
        // certIndex first, then the certificate address and its uint32_t length.
        return record(__func__, devHandle, ctx, certIndex, cert, certLen);
    }
    uint32_t deleteCert(void *devHandle, _deviceContext *ctx, uint32_t certIndex) override
    {
        return record(__func__, devHandle, ctx, certIndex);
    }
    uint32_t readCert(void *devHandle, _deviceContext *ctx, uint32_t certIndex, uint8_t *cert,
                      uint32_t *certLen) override
    {
        return record(__func__, devHandle, ctx, certIndex, cert, certLen);
    }
    uint32_t getFreeSpaceSize(void *devHandle, _deviceContext *ctx, uint32_t *freeSpace) override
    {
        return record(__func__, devHandle, ctx, freeSpace);
    }
    // Only the handle and context are recorded.
    uint32_t deleteAllCerts(void *devHandle, _deviceContext *ctx) override { return record(__func__, devHandle, ctx); }
};
/* Objects that keep every default of their interface (only what has no
   default is supplied). */
template <class Api>
class Plain : public Api, public RecBase {
public:
    // Adds only the RecBase bookkeeping under the member name "plain": live counting and a
    // "free:plain" event; no interface method is overridden here, so nothing is recorded.
    explicit Plain(BaseAPIEx *sender) : RecBase("plain", sender) {}
};

class PlainDevAPI : public DevAPI, public RecBase {
public:
    explicit PlainDevAPI(BaseAPIEx *sender) : RecBase("plain", sender) {}
    // Still follows supportedMask, through the same helper RecDevAPI uses.
    uint32_t getSupportedDevInfo(uint32_t *infoMask) override { return supportedDevInfo(infoMask); }
    // Returns COSAPI_RET_OK without recording, writing info or touching devInfoSeen.
    uint32_t getDeviceInfo(void *, _deviceContext *, uint32_t, FPAPI *, _COSAPI_DevInfo *) override
    {
        return COSAPI_RET_OK;
    }
};

class PlainDiskAPI : public DiskAPI, public RecBase {
public:
    explicit PlainDiskAPI(BaseAPIEx *sender) : RecBase("plain", sender) {}
    // Each of these five returns 1 without recording; getPartitionInfo and setPartitionInfo are
    // not overridden here.
    uint32_t readBlockData(void *, _deviceContext *, uint64_t, uint8_t *, uint64_t) override { return 1; }
    uint32_t writeBlockData(void *, _deviceContext *, uint64_t, const uint8_t *, uint64_t) override { return 1; }
    uint32_t getSectorSize(void *, _deviceContext *, uint64_t *) override { return 1; }
    uint32_t lockDisk(void *, _deviceContext *, uint64_t) override { return 1; }
    uint32_t unlockDisk(void *, _deviceContext *, uint64_t) override { return 1; }
};

/* A family core whose families and faults come from world().cores. */
class TestCore : public CommonCore {
public:
    // The COS type, kept by CommonCore, is the key config() looks up in world().cores; the
    // constructor also counts the core in live.
    explicit TestCore(_COSAPI_COSTYPE cosType);
    ~TestCore() override;

    // Checks a null out first, then throwAt and failAt for G_BASE, and otherwise hands out a new
    // TestSender.
    uint32_t getUserBaseAPI(BaseAPIEx **out) override;
    // Each family getter passes its Getter position, its family bit and its recording and plain
    // types to make.
    uint32_t getFPAPI(FPAPI **out) override { return make<RecFPAPI, Plain<FPAPI>>(G_FP, FAM_FP, out); }
    uint32_t getAuthAPI(AuthAPI **out) override { return make<RecAuthAPI, Plain<AuthAPI>>(G_AUTH, FAM_AUTH, out); }
    uint32_t getDevAPI(DevAPI **out) override { return make<RecDevAPI, PlainDevAPI>(G_DEV, FAM_DEV, out); }
    // The same type is given twice, so plain makes no difference for SKF, and the object always
    // records.
    uint32_t getSKFAPI(SKFAPI **out) override { return make<RecSKFAPI, RecSKFAPI>(G_SKF, FAM_SKF, out); }
    uint32_t getDiskAPI(DiskAPI **out) override { return make<RecDiskAPI, PlainDiskAPI>(G_DISK, FAM_DISK, out); }
    uint32_t getTestAPI(TestAPI **out) override { return make<RecTestAPI, Plain<TestAPI>>(G_TEST, FAM_TEST, out); }
    uint32_t getReaderAPI(ReaderAPI **out) override
    {
        // As with SKF, the reader getter always gives a recording object.
        return make<RecReaderAPI, RecReaderAPI>(G_READER, FAM_READER, out);
    }
    uint32_t getProdCtrlAPI(ProdCtrlAPI **out) override
    {
        return make<RecProdCtrlAPI, Plain<ProdCtrlAPI>>(G_PRODCTRL, FAM_PRODCTRL, out);
    }
    uint32_t getRTVBAPI(RTVBAPI **out) override { return make<RecRTVBAPI, Plain<RTVBAPI>>(G_RTVB, FAM_RTVB, out); }
    // No recording type here: only throwAt and failAt for G_EWALLET apply, and otherwise
    // CommonCore's getter answers.
    uint32_t getEWalletAPI(EWalletAPI **out) override;

private:
    // Looked up on each call, so a change to world().cores takes effect on the next getter call.
    const CoreConfig &config() const;

    template <class Rec, class PlainApi, class Api>
    uint32_t make(int getter, unsigned family, Api **out)
    {
        const CoreConfig &cfg = config();
        // A throw takes precedence over failAt and over the families set.
        if (cfg.throwAt == getter)
            throw std::bad_alloc();
        if (cfg.failAt == getter) {
            BaseAPIEx *sender = nullptr;
            // getBaseAPI is only called when leaveObject is set; if it fails, *out is left
            // unwritten but failCode is still returned.
            if (cfg.leaveObject && getBaseAPI(&sender) == COSAPI_RET_OK)
                *out = new Rec(sender);
            return cfg.failCode;
        }
        // E.g. families 0x3 (FAM_DEV | FAM_FP) and getSKFAPI: 0x3 & 0x8 is 0, so getNullAPI
        // answers and no sender is fetched.
        if ((cfg.families & family) == 0)
            return getNullAPI(out);
        BaseAPIEx *sender = nullptr;
        uint32_t rc = getBaseAPI(&sender);
        // A failing getBaseAPI's code is returned as it is and *out is not written.
        if (rc != COSAPI_RET_OK)
            return rc;
        // Both types get the same sender, which they keep and do not delete.
        if (cfg.plain)
            *out = new PlainApi(sender);
        else
            *out = new Rec(sender);
        return COSAPI_RET_OK;
    }
};

/* A connection straight from the factory with no transport behind it: the
   handle of a new context of the COS type (null when the factory fails).
   End it with COSAPI_Inner_CloseHandle. */
void *openWithoutTransport(void *devHandle, _COSAPI_COSTYPE cosType);
/* The handle of a context put together by the test; the handle table owns
   it from then on. */
void *adoptContext(_COSAPIContext *context);

/* A test that starts from a fresh world and leaves no object alive. */
class WorldTest : public ::testing::Test {
protected:
    // Resets the world so calls, events, cores, codes and the live count start over for each test.
    void SetUp() override { resetWorld(); }
    // Every TestSender, RecBase and TestCore made during the test must be destroyed by now.
    void TearDown() override { EXPECT_EQ(world().live, 0) << "objects left alive"; }
};

}  // namespace flattest

#endif
