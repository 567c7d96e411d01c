/*
 * Every flat operation function against recording API objects: it reaches
 * one operation of one COSInstance member with the connection's device
 * handle, the caller's context and its own arguments in order, and returns
 * that operation's code unchanged; without the family it answers
 * NOT_SUPPORTED and calls nothing; with a null handle ARGUMENTBAD.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "flat/COSAPI_Connect.h"
#include "api/device/DevAPI_SafeDisk.h"
#include "api/feature/COSFeature.h"
#include "flat/COSInstance.h"
#include "FlatTestParts.h"

using namespace flattest;

namespace {

/* A value for argument position i that no other position shares. */
template <class T>
T distinct(size_t i)
{
    // Pointers get 0x100000 + 0x1000 * (i + 1), so i = 0 gives 0x101000 and i = 2 gives 0x103000.
    // Integers get 0x0101010101010101 * (i + 1) cut to T, so position 2 is 0x03 as a uint8_t and
    // 0x0303030303030303 as a uint64_t.
    if constexpr (std::is_pointer<T>::value)
        return reinterpret_cast<T>(static_cast<uintptr_t>(0x100000 + 0x1000 * (i + 1)));
    else
        return static_cast<T>(0x0101010101010101ull * (i + 1));
}

/* Calls a flat function with distinct further arguments and reports them. */
using Invoker = std::function<uint32_t(void *cosCtx, _deviceContext *ctx, std::vector<uint64_t> *passed)>;

// Builds the further arguments once and records each one as a uint64_t in passed, in parameter
// order. It then calls fn with those same values, so passed can be compared directly with what the
// recording object saw.
template <class... A, size_t... I>
uint32_t invokeWith(uint32_t (*fn)(void *, _deviceContext *, A...), void *cosCtx, _deviceContext *ctx,
                    std::vector<uint64_t> *passed, std::index_sequence<I...>)
{
    // Braced initialization evaluates the distinct<A>(I) calls left to right, one per parameter
    // index.
    std::tuple<A...> args{distinct<A>(I)...};
    *passed = {asU64(std::get<I>(args))...};
    return fn(cosCtx, ctx, std::get<I>(args)...);
}

// Deduces A from every parameter after the handle and the context. Every flat function of the
// shape uint32_t(void *, _deviceContext *, ...) then fits the one Invoker type stored in the
// table.
template <class... A>
Invoker invoker(uint32_t (*fn)(void *, _deviceContext *, A...))
{
    // Only the function pointer is captured. The index sequence is rebuilt on each call from A.
    return [fn](void *cosCtx, _deviceContext *ctx, std::vector<uint64_t> *passed) {
        return invokeWith(fn, cosCtx, ctx, passed, std::index_sequence_for<A...>{});
    };
}

// One flat function: its name, an invoker for it, the COSInstance member and operation it must
// reach, and where an extra null argument is expected.
struct Row {
    const char *function;
    Invoker call;
    const char *member;  // "" for the e-wallet functions, which call nothing
    const char *op;
    // The index among the further arguments where the forwarded call carries an added null. With
    // 0, the expected record becomes {handle, ctx, 0, passed...}.
    int nullStatusAt;  // the state polls without status parameter pass null here
};

// Stringizes the function for its name and sets nullStatusAt to -1. The two state polls with an
// inserted null are written out as plain Row values.
#define ROW(fn, member, op)                                                                                            \
    Row                                                                                                                \
    {                                                                                                                  \
#fn, invoker(&fn), member, op, -1                                                                              \
    }

// Builds a fresh table on each call. The tests call it several times, and each call makes new
// Invoker objects.
std::vector<Row> allRows()
{
    return {
        ROW(COSAPI_ImportCommCryptKey, "devAPI", "importCommCryptKey"),
        ROW(COSAPI_SetCommCryptKey, "devAPI", "setCommCryptKey"),
        ROW(COSAPI_FormatDevice, "devAPI", "formatDevice"),
        ROW(COSAPI_SignWithSM2, "devAPI", "signWithSM2"),
        ROW(COSAPI_SwitchSerialParameter, "devAPI", "switchSerialParameter"),
        ROW(COSAPI_SendCommand, "devAPI", "sendCommand"),
        ROW(COSAPI_InitPIN, "authAPI", "initPIN"),
        ROW(COSAPI_VerifyPIN, "authAPI", "verifyPIN"),
        ROW(COSAPI_ChangePIN, "authAPI", "changePIN"),
        ROW(COSAPI_GetRetryCount, "authAPI", "getRetryCount"),
        ROW(COSAPI_GetPINInitState, "authAPI", "getPINInitState"),
        ROW(COSAPI_ClearPINState, "authAPI", "clearPINState"),
        ROW(COSAPI_EnrollFP, "fpAPI", "enrollFP"),
        ROW(COSAPI_GetEnrollFPStateEx, "fpAPI", "getEnrollFPState"),
        ROW(COSAPI_VerifyFP, "fpAPI", "verifyFP"),
        ROW(COSAPI_GetVerifyFPStateEx, "fpAPI", "getVerifyFPState"),
        ROW(COSAPI_GetFPList, "fpAPI", "getFPList"),
        ROW(COSAPI_AbortFP, "fpAPI", "abortFP"),
        ROW(COSAPI_DeleteFP, "fpAPI", "deleteFP"),
        ROW(COSAPI_CalibrateFP, "fpAPI", "calibrateFP"),
        ROW(COSAPI_IsFPRecordsEqual, "fpAPI", "isFPRecordsEqual"),
        ROW(COSAPI_EnrollImage, "fpAPI", "enrollImage"),
        ROW(COSAPI_GetSensorImage, "fpAPI", "getSensorImage"),
        ROW(COSAPI_GetEnrollFPData, "fpAPI", "getEnrollFPData"),
        ROW(COSAPI_GetEnrollFPModule, "fpAPI", "getEnrollFPModule"),
        ROW(COSAPI_ImportFPData, "fpAPI", "importFPData"),
        ROW(COSAPI_ImportFPModule, "fpAPI", "importFPModule"),
        ROW(COSAPI_WriteFPName, "fpAPI", "writeFPName"),
        ROW(COSAPI_ReadFPName, "fpAPI", "readFPName"),
        ROW(COSAPI_FPModule_UpdateCOS, "devAPI", "updateCOS"),
        ROW(COSAPI_FPModule_DownloadCOS, "devAPI", "downloadCOS"),
        ROW(COSAPI_FPModule_ClearCOS, "devAPI", "clearCOS"),
        ROW(COSAPI_FPModule_WriteSN, "devAPI", "writeSN"),
        ROW(COSAPI_FPModule_Activate, "devAPI", "activate"),
        ROW(COSAPI_Test_SM4, "testAPI", "testSM4"),
        ROW(COSAPI_Test_SM2, "testAPI", "testSM2"),
        ROW(COSAPI_Test_CheckDeviceValid, "testAPI", "checkDeviceValid"),
        ROW(COSAPI_Disk_ReadBlockData, "diskAPI", "readBlockData"),
        ROW(COSAPI_Disk_WriteBlockData, "diskAPI", "writeBlockData"),
        ROW(COSAPI_Disk_GetSecSize, "diskAPI", "getSectorSize"),
        ROW(COSAPI_Disk_Lock, "diskAPI", "lockDisk"),
        ROW(COSAPI_Disk_Unlock, "diskAPI", "unlockDisk"),
        ROW(COSAPI_GetLunInfo, "diskAPI", "getPartitionInfo"),
        ROW(COSAPI_SetLunInfo, "diskAPI", "setPartitionInfo"),
        ROW(COSAPI_Disk_ExternalAuth, "devAPI", "externalAuth"),
        ROW(COSAPI_Disk_Activate, "devAPI", "activate"),
        ROW(COSAPI_Disk_WriteISO, "devAPI", "writeISO"),
        ROW(COSAPI_Disk_ReadISO, "devAPI", "readISO"),
        ROW(COSAPI_Disk_WriteSN, "devAPI", "writeSN"),
        ROW(COSAPI_Disk_GetChallenge, "devAPI", "getChallenge"),
        ROW(COSAPI_Disk_ClearCOS, "devAPI", "clearCOS"),
        ROW(COSAPI_Disk_DownloadCOS, "devAPI", "downloadCOS"),
        ROW(COSAPI_FPDisk_ClearCOS, "devAPI", "clearCOS"),
        ROW(COSAPI_FPDisk_DownloadCOS, "devAPI", "downloadCOS"),
        ROW(COSAPI_FPDisk_GetChallenge, "devAPI", "getChallenge"),
        ROW(COSAPI_FPDisk_ExternalAuth, "devAPI", "externalAuth"),
        ROW(COSAPI_FPDisk_Activate, "devAPI", "activate"),
        ROW(COSAPI_FPDisk_WriteISO, "devAPI", "writeISO"),
        ROW(COSAPI_FPDisk_ReadISO, "devAPI", "readISO"),
        ROW(COSAPI_Reader_PowerOn, "readerAPI", "powerOn"),
        ROW(COSAPI_Reader_PowerOff, "readerAPI", "powerOff"),
        ROW(COSAPI_Reader_SendAPDU, "readerAPI", "sendAPDU"),
        ROW(COSAPI_ProdCtrl_GetUsageCount, "prodCtrlAPI", "getUsageCount"),
        ROW(COSAPI_ProdCtrl_3DES, "prodCtrlAPI", "des3"),
        ROW(COSAPI_ProdCtrl_AES256, "prodCtrlAPI", "aes256"),
        ROW(COSAPI_ProdCtrl_RSAGetPubKey, "prodCtrlAPI", "rsaGetPubKey"),
        ROW(COSAPI_ProdCtrl_RSAPrvSign, "prodCtrlAPI", "rsaPrvSign"),
        ROW(COSAPI_ProdCtrl_RSAPubVerify, "prodCtrlAPI", "rsaPubVerify"),
        ROW(COSAPI_ProdCtrl_SecureDataConvert, "prodCtrlAPI", "secureDataConvert"),
        ROW(COSAPI_ProdCtrl_SecureGetPrvKey, "prodCtrlAPI", "secureGetPrvKey"),
        ROW(COSAPI_RTVB_GetKeyID, "rtvbAPI", "getKeyID"),
        ROW(COSAPI_RTVB_KeyLoaded, "rtvbAPI", "keyLoaded"),
        ROW(COSAPI_RTVB_GenKeyPair, "rtvbAPI", "genKeyPair"),
        ROW(COSAPI_RTVB_ExportPubKey, "rtvbAPI", "exportPubKey"),
        ROW(COSAPI_RTVB_ImportMainKey, "rtvbAPI", "importMainKey"),
        ROW(COSAPI_RTVB_ImportWorkKey, "rtvbAPI", "importWorkKey"),
        ROW(COSAPI_RTVB_EncryptWithWorkKey, "rtvbAPI", "encryptWithWorkKey"),
        ROW(COSAPI_RTVB_DecryptWithWorkKey, "rtvbAPI", "decryptWithWorkKey"),
        ROW(COSAPI_RTVB_DestroySEKey, "rtvbAPI", "destroySEKey"),
        ROW(COSAPI_RTVB_WhoAmI, "rtvbAPI", "whoAmI"),
        ROW(COSAPI_RTVB_GetFlashID, "rtvbAPI", "getFlashID"),
        ROW(COSAPI_RTVB_WriteCert, "rtvbAPI", "writeCert"),
        ROW(COSAPI_RTVB_DeleteCert, "rtvbAPI", "deleteCert"),
        ROW(COSAPI_RTVB_ReadCert, "rtvbAPI", "readCert"),
        ROW(COSAPI_RTVB_GetFreeSpaceSize, "rtvbAPI", "getFreeSpaceSize"),
        ROW(COSAPI_RTVB_DeleteAllCerts, "rtvbAPI", "deleteAllCerts"),
        ROW(COSAPI_SKF_SetLabel, "skfAPI", "setLabel"),
        ROW(COSAPI_SKF_GetDevInfo, "skfAPI", "getDevInfo"),
        ROW(COSAPI_SKF_DevAuth, "skfAPI", "devAuth"),
        ROW(COSAPI_SKF_ChangeDevAuthKey, "skfAPI", "changeDevAuthKey"),
        ROW(COSAPI_SKF_ChangeDevAuthKey_Plain, "skfAPI", "changeDevAuthKey_Plain"),
        ROW(COSAPI_SKF_GenRandom, "skfAPI", "genRandom"),
        ROW(COSAPI_SKF_VerifyPin, "skfAPI", "verifyPin"),
        ROW(COSAPI_SKF_ChangePin, "skfAPI", "changePin"),
        ROW(COSAPI_SKF_UnlockPin, "skfAPI", "unlockPin"),
        ROW(COSAPI_SKF_GetPinInfo, "skfAPI", "getPinInfo"),
        ROW(COSAPI_SKF_ClearSecureState, "skfAPI", "clearSecureState"),
        ROW(COSAPI_SKF_CreateApplication, "skfAPI", "createApplication"),
        ROW(COSAPI_SKF_EnumApplication, "skfAPI", "enumApplication"),
        ROW(COSAPI_SKF_DeleteApplication, "skfAPI", "deleteApplication"),
        ROW(COSAPI_SKF_OpenApplication, "skfAPI", "openApplication"),
        ROW(COSAPI_SKF_CloseApplication, "skfAPI", "closeApplication"),
        ROW(COSAPI_SKF_CreateFile, "skfAPI", "createFile"),
        ROW(COSAPI_SKF_DeleteFile, "skfAPI", "deleteFile"),
        ROW(COSAPI_SKF_EnumFiles, "skfAPI", "enumFiles"),
        ROW(COSAPI_SKF_GetFileInfo, "skfAPI", "getFileInfo"),
        ROW(COSAPI_SKF_ReadFile, "skfAPI", "readFile"),
        ROW(COSAPI_SKF_WriteFile, "skfAPI", "writeFile"),
        ROW(COSAPI_SKF_CreateContainer, "skfAPI", "createContainer"),
        ROW(COSAPI_SKF_OpenContainer, "skfAPI", "openContainer"),
        ROW(COSAPI_SKF_CloseContainer, "skfAPI", "closeContainer"),
        ROW(COSAPI_SKF_EnumContainer, "skfAPI", "enumContainer"),
        ROW(COSAPI_SKF_DeleteContainer, "skfAPI", "deleteContainer"),
        ROW(COSAPI_SKF_GetContainerInfo, "skfAPI", "getContainerInfo"),
        ROW(COSAPI_SKF_ImportCertificate, "skfAPI", "importCertificate"),
        ROW(COSAPI_SKF_ExportCertificate, "skfAPI", "exportCertificate"),
        ROW(COSAPI_SKF_GenECCKeyPair, "skfAPI", "genECCKeyPair"),
        ROW(COSAPI_SKF_ImportECCKeyPair, "skfAPI", "importECCKeyPair"),
        ROW(COSAPI_SKF_ECCSignData, "skfAPI", "eccSignData"),
        ROW(COSAPI_SKF_ECCVerify, "skfAPI", "eccVerify"),
        ROW(COSAPI_SKF_ECCExportSessionKey, "skfAPI", "eccExportSessionKey"),
        ROW(COSAPI_SKF_ECCExportSessionKeyEx, "skfAPI", "eccExportSessionKeyEx"),
        ROW(COSAPI_SKF_ExtECCEncrypt, "skfAPI", "extECCEncrypt"),
        ROW(COSAPI_SKF_ExtECCDecrypt, "skfAPI", "extECCDecrypt"),
        ROW(COSAPI_SKF_ExtECCSign, "skfAPI", "extECCSign"),
        ROW(COSAPI_SKF_generateAgreementDataWithECC, "skfAPI", "generateAgreementDataWithECC"),
        ROW(COSAPI_SKF_generateAgreementDataAndKeyWithECC, "skfAPI", "generateAgreementDataAndKeyWithECC"),
        ROW(COSAPI_SKF_generateKeyWithECC, "skfAPI", "generateKeyWithECC"),
        ROW(COSAPI_SKF_ExportPublicKey, "skfAPI", "exportPublicKey"),
        ROW(COSAPI_SKF_ImportSessionKey, "skfAPI", "importSessionKey"),
        ROW(COSAPI_SKF_ImportSymmKey, "skfAPI", "importSymmKey"),
        ROW(COSAPI_SKF_SetSymmKey, "skfAPI", "setSymmKey"),
        ROW(COSAPI_SKF_EncryptInit, "skfAPI", "encryptInit"),
        ROW(COSAPI_SKF_Encrypt, "skfAPI", "encrypt"),
        ROW(COSAPI_SKF_EncryptUpdate, "skfAPI", "encryptUpdate"),
        ROW(COSAPI_SKF_EncryptFinal, "skfAPI", "encryptFinal"),
        ROW(COSAPI_SKF_DecryptInit, "skfAPI", "decryptInit"),
        ROW(COSAPI_SKF_Decrypt, "skfAPI", "decrypt"),
        ROW(COSAPI_SKF_DecryptUpdate, "skfAPI", "decryptUpdate"),
        ROW(COSAPI_SKF_DecryptFinal, "skfAPI", "decryptFinal"),
        ROW(COSAPI_SKF_DigestInit, "skfAPI", "digestInit"),
        ROW(COSAPI_SKF_Digest, "skfAPI", "digest"),
        ROW(COSAPI_SKF_DigestUpdate, "skfAPI", "digestUpdate"),
        ROW(COSAPI_SKF_DigestFinal, "skfAPI", "digestFinal"),
        ROW(COSAPI_SKF_MACInit, "skfAPI", "macInit"),
        ROW(COSAPI_SKF_MAC, "skfAPI", "mac"),
        ROW(COSAPI_SKF_MACUpdate, "skfAPI", "macUpdate"),
        ROW(COSAPI_SKF_MACFinal, "skfAPI", "macFinal"),
        ROW(COSAPI_SKF_DestroySessionKey, "skfAPI", "destroySessionKey"),
        ROW(COSAPI_SKF_GenExtRSAKey, "skfAPI", "genExtRSAKey"),
        ROW(COSAPI_SKF_GenRSAKeyPair, "skfAPI", "genRSAKeyPair"),
        ROW(COSAPI_SKF_ImportRSAKeyPair, "skfAPI", "importRSAKeyPair"),
        ROW(COSAPI_SKF_RSASignData, "skfAPI", "RSASignData"),
        ROW(COSAPI_SKF_RSAVerify, "skfAPI", "RSAVerify"),
        ROW(COSAPI_SKF_RSAExportSessionKey, "skfAPI", "RSAExportSessionKey"),
        ROW(COSAPI_SKF_RSAExportSessionKeyEx, "skfAPI", "RSAExportSessionKeyEx"),
        ROW(COSAPI_SKF_ExtRSAPubKeyOperation, "skfAPI", "extRSAPubKeyOperation"),
        ROW(COSAPI_SKF_ExtRSAPriKeyOperation, "skfAPI", "extRSAPriKeyOperation"),
        ROW(COSAPI_SKF_SendCmd, "skfAPI", "sendCommand"),
        ROW(COSAPI_SKF_VerifyFP, "fpAPI", "verifyFP"),
        Row{"COSAPI_GetEnrollFPState", invoker(&COSAPI_GetEnrollFPState), "fpAPI", "getEnrollFPState", 0},
        Row{"COSAPI_GetVerifyFPState", invoker(&COSAPI_GetVerifyFPState), "fpAPI", "getVerifyFPState", 0},
        ROW(COSAPI_EWallet_ImportMnemonics, "", ""),
        ROW(COSAPI_EWallet_GenerateMnemonics, "", ""),
        ROW(COSAPI_EWallet_ConfirmMnemonics, "", ""),
        ROW(COSAPI_EWallet_DerivePrivateKey, "", ""),
        ROW(COSAPI_EWallet_GetPublicKey, "", ""),
        ROW(COSAPI_EWallet_GetSignResultByHash, "", ""),
    };
}

/* Connections made straight from the factory (no transport needed). */
class ForwardingTest : public WorldTest {
protected:
    // Type 58 is configured with every family. Each flat function that has a family therefore
    // reaches a recording object on this connection.
    static constexpr _COSAPI_COSTYPE kFull = 58;
    // Type 45 is configured with no family. Every flat function must answer NOT_SUPPORTED on this
    // connection.
    static constexpr _COSAPI_COSTYPE kEmpty = 45;

    // The family bits are set before the connections are opened, because the cores are made during
    // opening.
    void SetUp() override
    {
        WorldTest::SetUp();
        world().cores[kFull].families = FAM_ALL;
        world().cores[kEmpty].families = 0;
        // Opens both connections on the same fake device handle. No transport is involved.
        full = openWithoutTransport(devHandle, kFull);
        empty = openWithoutTransport(devHandle, kEmpty);
        // A failed ASSERT in SetUp ends the test before its body runs.
        ASSERT_NE(full, nullptr);
        ASSERT_NE(empty, nullptr);
    }
    void TearDown() override
    {
        // Both connections are closed before the base TearDown runs.
        COSAPI_Inner_CloseHandle(full);
        COSAPI_Inner_CloseHandle(empty);
        WorldTest::TearDown();
    }

    // A member initializer runs when the fixture is constructed, before SetUp. Both types are
    // therefore registered by the time SetUp opens its connections.
    COSCoreRegistration reg{&COSFactory::makeCore<TestCore>, {kFull, kEmpty}};
    // Only compared as the first recorded argument of every forwarded operation.
    void *devHandle = reinterpret_cast<void *>(0xD0D0);
    // Only its address matters: it must arrive as the second recorded argument.
    _deviceContext ctx{};
    void *full = nullptr;
    void *empty = nullptr;
};

TEST_F(ForwardingTest, TableCoversEveryFlatFunction)
{
    // The 168 table rows plus COSAPI_GetDeviceInfo, which is tested separately, must total 95 + 74
    // = 169 flat functions.
    EXPECT_EQ(allRows().size() + 1 /* COSAPI_GetDeviceInfo */, 95u + 74u);
    std::set<std::string> names;
    for (const Row &row : allRows())
        names.insert(row.function);
    // A function listed twice would make the set smaller than the table.
    EXPECT_EQ(names.size(), allRows().size()) << "no function is listed twice";
    // GetDeviceInfo must stay out of the table, because its forwarding differs and is checked by
    // its own tests.
    EXPECT_EQ(names.count("COSAPI_GetDeviceInfo"), 0u);
}

/* The public signatures whose widths differ from the common 64-bit lengths:
   a change here breaks every caller built against the header. */
#define EXPECT_FLAT_SIGNATURE(fn, ...)                                                                                 \
    static_assert(std::is_same<decltype(&fn), uint32_t (*)(void *, _deviceContext *, __VA_ARGS__)>::value, #fn)
// Each static_assert compares the exact function pointer type at compile time. A changed parameter
// width fails the build, with the function's name as the message.
EXPECT_FLAT_SIGNATURE(COSAPI_GetDeviceInfo, uint32_t, _COSAPI_DevInfo *);
EXPECT_FLAT_SIGNATURE(COSAPI_SwitchSerialParameter, uint32_t, uint8_t, uint8_t, uint8_t, uint8_t);
EXPECT_FLAT_SIGNATURE(COSAPI_GetPINInitState, uint8_t, uint8_t *);
EXPECT_FLAT_SIGNATURE(COSAPI_GetSensorImage, uint8_t, uint8_t *, uint64_t *);
EXPECT_FLAT_SIGNATURE(COSAPI_FPModule_UpdateCOS, const uint8_t *, uint64_t, COSAPI_PROGRESS_CALLBACK, void *);
EXPECT_FLAT_SIGNATURE(COSAPI_Disk_DownloadCOS, const uint8_t *, uint64_t, uint64_t, const uint8_t *, uint64_t, uint64_t,
                      const uint8_t *, uint64_t, uint64_t);
EXPECT_FLAT_SIGNATURE(COSAPI_FPDisk_ExternalAuth, uint64_t, const uint8_t *, uint64_t);
EXPECT_FLAT_SIGNATURE(COSAPI_ProdCtrl_3DES, uint8_t, uint64_t, const uint8_t *, uint64_t, uint8_t *, uint64_t *);
EXPECT_FLAT_SIGNATURE(COSAPI_RTVB_GetKeyID, uint32_t, uint8_t *, uint32_t *);
EXPECT_FLAT_SIGNATURE(COSAPI_RTVB_ImportWorkKey, const uint8_t *, const uint8_t *, uint32_t, uint32_t, uint32_t,
                      uint8_t, uint8_t);
EXPECT_FLAT_SIGNATURE(COSAPI_RTVB_EncryptWithWorkKey, const uint8_t *, uint32_t, const uint8_t *, uint8_t *,
                      uint32_t *);
EXPECT_FLAT_SIGNATURE(COSAPI_RTVB_WriteCert, uint32_t, const uint8_t *, uint32_t);
EXPECT_FLAT_SIGNATURE(COSAPI_RTVB_GetFreeSpaceSize, uint32_t *);
EXPECT_FLAT_SIGNATURE(COSAPI_EWallet_GetSignResultByHash, uint32_t, uint8_t, uint8_t, uint8_t, uint8_t, uint64_t,
                      uint64_t, uint64_t, uint64_t);
EXPECT_FLAT_SIGNATURE(COSAPI_SKF_VerifyPin, uint8_t, uint16_t, const uint8_t *, uint64_t);
EXPECT_FLAT_SIGNATURE(COSAPI_SKF_ECCSignData, uint16_t, uint16_t, uint8_t, const uint8_t *, uint64_t, const uint8_t *,
                      uint64_t, uint32_t *, uint8_t *, uint64_t *);
EXPECT_FLAT_SIGNATURE(COSAPI_SKF_ExportPublicKey, uint16_t, uint16_t, uint8_t, uint8_t *, uint32_t *, uint8_t *,
                      uint64_t *);
EXPECT_FLAT_SIGNATURE(COSAPI_SKF_ImportSessionKey, uint16_t, uint16_t, uint32_t, uint8_t, uint32_t, const uint8_t *,
                      uint64_t, uint16_t *);
EXPECT_FLAT_SIGNATURE(COSAPI_SKF_ImportRSAKeyPair, uint16_t, uint16_t, uint32_t, const uint8_t *, uint32_t, uint32_t,
                      const uint8_t *, uint32_t);
EXPECT_FLAT_SIGNATURE(COSAPI_SKF_RSAVerify, uint8_t, uint32_t, uint32_t, const uint8_t *, uint64_t, const uint8_t *,
                      uint64_t, const uint8_t *, uint64_t);
EXPECT_FLAT_SIGNATURE(COSAPI_SKF_VerifyFP, uint16_t);
#undef EXPECT_FLAT_SIGNATURE

// Calls every flat function on the full connection. Each must reach exactly one recorded
// operation, with the device handle, the context and its own arguments in order.
TEST_F(ForwardingTest, EachFunctionReachesItsOperationWithItsArguments)
{
    for (const Row &row : allRows()) {
        SCOPED_TRACE(row.function);
        world().calls.clear();
        // The recording objects answer with world().nextCode. It is captured first, so the
        // function's return value can be compared with it.
        const uint32_t code = world().nextCode;
        std::vector<uint64_t> passed;
        uint32_t rc = row.call(full, &ctx, &passed);
        // The e-wallet rows answer NOT_SUPPORTED even on a full connection, and they must record
        // no call.
        if (row.member[0] == '\0') {
            EXPECT_EQ(rc, COSAPI_RET_NOT_SUPPORTED);
            EXPECT_TRUE(world().calls.empty());
            continue;
        }
        EXPECT_EQ(rc, code) << "the operation's code comes back unchanged";
        ASSERT_EQ(world().calls.size(), 1u);
        const Call &call = world().calls[0];
        EXPECT_EQ(call.member, row.member);
        EXPECT_EQ(call.op, row.op);
        // For example, a function with two further arguments, uint8_t and a pointer, expects
        // {devHandle, &ctx, 0x01, 0x102000}.
        std::vector<uint64_t> expected = {asU64(devHandle), asU64(&ctx)};
        expected.insert(expected.end(), passed.begin(), passed.end());
        if (row.nullStatusAt >= 0)
            expected.insert(expected.begin() + 2 + row.nullStatusAt, 0);
        // Comparing whole vectors also catches extra or missing arguments.
        EXPECT_EQ(call.args, expected);
    }
}

// Every function must answer NOT_SUPPORTED on the connection without families and ARGUMENTBAD on a
// null handle. Neither case may reach any operation.
TEST_F(ForwardingTest, MissingFamilyOrHandleCallsNothing)
{
    for (const Row &row : allRows()) {
        SCOPED_TRACE(row.function);
        world().calls.clear();
        std::vector<uint64_t> passed;
        EXPECT_EQ(row.call(empty, &ctx, &passed), COSAPI_RET_NOT_SUPPORTED);
        EXPECT_EQ(row.call(nullptr, &ctx, &passed), COSAPI_RET_ARGUMENTBAD);
        EXPECT_TRUE(world().calls.empty());
    }
    /* A context without an instance behaves like a missing family. */
    void *bare = adoptContext(new _COSAPIContext{devHandle, nullptr, kFull});
    std::vector<uint64_t> passed;
    // Row 0 is COSAPI_ImportCommCryptKey. It must answer as if its family were missing.
    EXPECT_EQ(allRows()[0].call(bare, &ctx, &passed), COSAPI_RET_NOT_SUPPORTED);
    // Closing a context without an instance still succeeds.
    EXPECT_EQ(COSAPI_Inner_CloseHandle(bare), COSAPI_RET_OK);
}

TEST_F(ForwardingTest, AnExceptionNeverCrossesTheFlatInterface)
{
    // With throwOnCall set, the recording objects throw. Each flat function must turn that into
    // HOST_MEMORY, checked here for one fingerprint, one SKF and one device function.
    world().throwOnCall = true;
    EXPECT_EQ(COSAPI_AbortFP(full, nullptr), COSAPI_RET_HOST_MEMORY);
    EXPECT_EQ(COSAPI_SKF_GenRandom(full, nullptr, nullptr, 8), COSAPI_RET_HOST_MEMORY);
    EXPECT_EQ(COSAPI_Disk_ClearCOS(full, nullptr), COSAPI_RET_HOST_MEMORY);
}

// One GetDeviceInfo case: the mask the caller passes, the mask the device family must receive, and
// the cosType the family must find in its cleared record.
struct DevInfoCase {
    const char *name;
    uint32_t mask;
    uint32_t familyMask;  // what the family must see
    uint8_t cosTypeByte;  // in the record
};

TEST_F(ForwardingTest, GetDeviceInfoClearsAnswersTheTypeAndPassesTheRest)
{
    // The family mask is the caller's mask with only the type bit removed, and unknown high bits
    // still pass through. Without the type bit, as in "version only", cosType stays 0 in the
    // record the family sees.
    const std::vector<DevInfoCase> cases = {
        {"type only", DEVINFO_COS_TYPE, 0, kFull},
        {"type and version", DEVINFO_COS_TYPE | DEVINFO_COS_VERSION, DEVINFO_COS_VERSION, kFull},
        {"version only", DEVINFO_COS_VERSION | DEVINFO_SERIAL_NUMBER, DEVINFO_COS_VERSION | DEVINFO_SERIAL_NUMBER, 0},
        {"unknown bits pass through", 0x80000022u, 0x80000020u, kFull},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        world().calls.clear();
        _COSAPI_DevInfo info;
        // Filling the record with 0xAA makes any byte the flat layer fails to clear visible.
        std::memset(&info, 0xAA, sizeof(info));
        const uint32_t code = world().nextCode;
        EXPECT_EQ(COSAPI_GetDeviceInfo(full, &ctx, c.mask, &info), code);
        ASSERT_EQ(world().calls.size(), 1u);
        const Call &call = world().calls[0];
        EXPECT_EQ(call.op, "getDeviceInfo");
        // GetDeviceInfo forwards the handle, the context, the reduced mask, the instance's
        // fingerprint object and the caller's record, in that order.
        const std::vector<uint64_t> expected = {asU64(devHandle), asU64(&ctx), c.familyMask,
                                                asU64(COSAPI_Inner_Context(full)->instance->fpAPI), asU64(&info)};
        EXPECT_EQ(call.args, expected);
        _COSAPI_DevInfo cleared;
        std::memset(&cleared, 0, sizeof(cleared));
        cleared.cosType = c.cosTypeByte;
        // The family must see a record that is all zero except cosType, and cosType is set only
        // when the type bit was asked for.
        EXPECT_EQ(std::memcmp(&world().devInfoSeen, &cleared, sizeof(cleared)), 0)
            << "the family receives a cleared record";
    }
}

TEST_F(ForwardingTest, GetDeviceInfoWithoutDeviceFamilyOrRecord)
{
    _COSAPI_DevInfo info;
    std::memset(&info, 0xAA, sizeof(info));
    // Even with no device family, the record is cleared and the type filled before NOT_SUPPORTED
    // is returned.
    EXPECT_EQ(COSAPI_GetDeviceInfo(empty, nullptr, DEVINFO_COS_TYPE | DEVINFO_PIN_STATE, &info),
              COSAPI_RET_NOT_SUPPORTED);
    // The type answered is the connection's own, 45.
    EXPECT_EQ(info.cosType, kEmpty);
    EXPECT_EQ(info.pinState, 0) << "the record is cleared before the family is looked for";
    EXPECT_EQ(info.infoWord, 0u);

    std::memset(&info, 0xAA, sizeof(info));
    // A null handle is refused before the record is touched.
    EXPECT_EQ(COSAPI_GetDeviceInfo(nullptr, nullptr, DEVINFO_COS_TYPE, &info), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(info.cosType, 0xAA) << "untouched";
    world().calls.clear();
    // A null record is refused before any family is called.
    EXPECT_EQ(COSAPI_GetDeviceInfo(full, nullptr, DEVINFO_COS_TYPE, nullptr), COSAPI_RET_ARGUMENTBAD);
    EXPECT_TRUE(world().calls.empty());
}

TEST_F(ForwardingTest, FingerprintApiIsPassedOnlyWhenPresent)
{
    // Type 45 is reconfigured to the device family only. This affects just the new connection
    // opened below, not the one SetUp opened.
    world().cores[kEmpty].families = FAM_DEV;
    void *devOnly = openWithoutTransport(devHandle, kEmpty);
    ASSERT_NE(devOnly, nullptr);
    _COSAPI_DevInfo info;
    world().calls.clear();
    COSAPI_GetDeviceInfo(devOnly, nullptr, DEVINFO_SERIAL_NUMBER, &info);
    ASSERT_EQ(world().calls.size(), 1u);
    // Argument 3 is the fingerprint object. A connection without that family must pass null there.
    EXPECT_EQ(world().calls[0].args.at(3), 0u) << "no fingerprint family: null";
    COSAPI_Inner_CloseHandle(devOnly);
}

/* Operations a family does not override answer NOT_SUPPORTED without
   reading their arguments (the arguments here are addresses nothing may
   touch). Only the operations that have a default are run. */
TEST_F(ForwardingTest, DefaultsAnswerNotSupportedWithoutReadingArguments)
{
    // The members whose interfaces have defaults. For the disk family, only the two partition
    // operations have one.
    const std::vector<std::string> withDefaults = {"devAPI", "fpAPI", "authAPI", "testAPI", "prodCtrlAPI", "rtvbAPI"};
    world().cores[kEmpty] = CoreConfig();
    world().cores[kEmpty].families = FAM_ALL;
    // plain asks the test core for family objects that keep the interfaces' defaults. Every
    // operation with a default should then answer NOT_SUPPORTED.
    world().cores[kEmpty].plain = true;
    void *plain = openWithoutTransport(devHandle, kEmpty);
    ASSERT_NE(plain, nullptr);
    int run = 0;
    for (const Row &row : allRows()) {
        const std::string member = row.member, op = row.op;
        bool hasDefault = std::find(withDefaults.begin(), withDefaults.end(), member) != withDefaults.end() ||
                          op == "getPartitionInfo" || op == "setPartitionInfo";
        // isFPRecordsEqual is skipped here because its default compares records. It is checked
        // separately below.
        if (!hasDefault || op == "isFPRecordsEqual")
            continue;
        std::vector<uint64_t> passed;
        EXPECT_EQ(row.call(plain, &ctx, &passed), COSAPI_RET_NOT_SUPPORTED) << row.function;
        ++run;
    }
    // Requiring more than 60 runs keeps an over-broad filter from letting the loop pass with
    // almost nothing checked.
    EXPECT_GT(run, 60);

    /* The interfaces' own defaults that no flat function reaches. */
    COSInstance *plainObjects = COSAPI_Inner_Context(plain)->instance;
    AuthAPI *auth = plainObjects->authAPI;
    // reloadPIN has no flat function, so its default is called directly on the plain family
    // object.
    EXPECT_EQ(auth->reloadPIN(nullptr, nullptr, 0, nullptr, 0, 1, nullptr, 0), COSAPI_RET_NOT_SUPPORTED);
    // The device family's initdevice default answers OK, not NOT_SUPPORTED.
    EXPECT_EQ(plainObjects->devAPI->initdevice(nullptr, nullptr), COSAPI_RET_OK);
    COSFeature feature;
    EXPECT_EQ(feature.setFeatures(nullptr, 0, nullptr, 0), COSAPI_RET_NOT_SUPPORTED);

    /* The default record comparison answers for the fingerprint family. */
    _COSAPI_FPRecord a{FP_RECORD_INDEX, 5, 0}, b{FP_RECORD_INDEX, 5, 0}, c{FP_RECORD_INDEX, 6, 0};
    EXPECT_EQ(COSAPI_IsFPRecordsEqual(plain, nullptr, &a, &b), COSAPI_RET_OK);
    EXPECT_EQ(COSAPI_IsFPRecordsEqual(plain, nullptr, &a, &c), COSAPI_RET_DEV_FP_COMMON_ERROR);
    EXPECT_EQ(COSAPI_IsFPRecordsEqual(plain, nullptr, &a, nullptr), COSAPI_RET_ARGUMENTBAD);
    COSAPI_Inner_CloseHandle(plain);
}

/* A family that reads one argument list of an operation answers the other
   lists of the same operation with NOT_SUPPORTED instead of reading
   arguments that were never passed. */
class FingerprintDiskDevAPI : public PlainDevAPI {
public:
    using DevAPI::downloadCOS;
    using DevAPI::externalAuth;
    // Built with a null sender. Its overrides only check the arguments they receive.
    explicit FingerprintDiskDevAPI(BaseAPIEx *sender) : PlainDevAPI(sender) {}
    // Answers OK only for level 3 with non-null data of length 16, and ARGUMENTBAD otherwise. A
    // call that reaches it with wrongly mapped arguments therefore shows as ARGUMENTBAD, not as OK
    // or NOT_SUPPORTED.
    uint32_t externalAuth(void *, _deviceContext *, uint64_t keyLevel, const uint8_t *authData,
                          uint64_t authDataLen) override
    {
        return keyLevel == 3 && authData != nullptr && authDataLen == 16 ? COSAPI_RET_OK : COSAPI_RET_ARGUMENTBAD;
    }
    // Answers OK only when the third image is non-null and its load address is 0x8000. This shows
    // that all three image triples arrived in place.
    uint32_t downloadCOS(void *, _deviceContext *, const uint8_t *, uint64_t, uint64_t, const uint8_t *, uint64_t,
                         uint64_t, const uint8_t *image3, uint64_t, uint64_t loadAddress3) override
    {
        return image3 != nullptr && loadAddress3 == 0x8000 ? COSAPI_RET_OK : COSAPI_RET_ARGUMENTBAD;
    }
};

TEST_F(ForwardingTest, EachArgumentListReachesOnlyTheFamilyThatReadsIt)
{
    // Sixteen bytes, matching the length the overrides require.
    static const uint8_t data[16] = {};
    using Call = uint32_t (*)(void *conn);
    // Each row has a factory for the device family, the COS type stored in the context, a call
    // through one flat entry point, and the code that entry must return.
    const struct {
        const char *name;
        DevAPI *(*family)();
        _COSAPI_COSTYPE cosType;
        Call call;
        uint32_t rc;
    } rows[] = {
        {"fingerprint disk, its entry", [] { return (DevAPI *)new FingerprintDiskDevAPI(nullptr); }, 30,
         [](void *c) { return COSAPI_FPDisk_ExternalAuth(c, nullptr, 3, data, 16); }, COSAPI_RET_OK},
        {"fingerprint disk, the level entry", [] { return (DevAPI *)new FingerprintDiskDevAPI(nullptr); }, 30,
         [](void *c) { return COSAPI_Disk_ExternalAuth(c, nullptr, 3); }, COSAPI_RET_NOT_SUPPORTED},
        // The secure disk reads the level of either entry: its level form
        // runs (and, without a sender, answers so).
        {"secure disk, the level entry", [] { return (DevAPI *)new DevAPI_SafeDisk(nullptr); }, 19,
         [](void *c) { return COSAPI_Disk_ExternalAuth(c, nullptr, 1); }, COSAPI_RET_BASEAPI_INVALID},
        {"secure disk, the fingerprint disks' entry", [] { return (DevAPI *)new DevAPI_SafeDisk(nullptr); }, 50,
         [](void *c) { return COSAPI_FPDisk_ExternalAuth(c, nullptr, 1, data, 16); }, COSAPI_RET_BASEAPI_INVALID},
        {"fingerprint disk, three-image download", [] { return (DevAPI *)new FingerprintDiskDevAPI(nullptr); }, 30,
         [](void *c) { return COSAPI_FPDisk_DownloadCOS(c, nullptr, data, 16, 0, data, 16, 0x4000, data, 16, 0x8000); },
         COSAPI_RET_OK},
        {"fingerprint disk, three-image download as a disk",
         [] { return (DevAPI *)new FingerprintDiskDevAPI(nullptr); }, 30,
         [](void *c) { return COSAPI_Disk_DownloadCOS(c, nullptr, data, 16, 0, data, 16, 0x4000, data, 16, 0x8000); },
         COSAPI_RET_OK},
        {"fingerprint disk, module download", [] { return (DevAPI *)new FingerprintDiskDevAPI(nullptr); }, 30,
         [](void *c) { return COSAPI_FPModule_DownloadCOS(c, nullptr, data, 16, nullptr, nullptr); },
         COSAPI_RET_NOT_SUPPORTED},
        {"fingerprint disk, module update", [] { return (DevAPI *)new FingerprintDiskDevAPI(nullptr); }, 30,
         [](void *c) { return COSAPI_FPModule_UpdateCOS(c, nullptr, data, 16, nullptr, nullptr); },
         COSAPI_RET_NOT_SUPPORTED},
    };
    // The fingerprint disk's level-only ExternalAuth and its module download and update must
    // answer NOT_SUPPORTED. Both three-image DownloadCOS entries reach its override and answer OK.
    // The secure disk answers BASEAPI_INVALID through either ExternalAuth entry.
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Only the third constructor argument, the device family, is set. Every other member is
        // null.
        auto *instance = new COSInstance(nullptr, nullptr, row.family(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                         nullptr, nullptr, nullptr, nullptr);
        // Uses the row's COS type with the instance built above. Closing the handle afterwards
        // must succeed.
        void *conn = adoptContext(new _COSAPIContext{devHandle, instance, row.cosType});
        EXPECT_EQ(row.call(conn), row.rc);
        EXPECT_EQ(COSAPI_Inner_CloseHandle(conn), COSAPI_RET_OK);
    }
}

}  // namespace
