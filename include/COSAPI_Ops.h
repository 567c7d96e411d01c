/*
 * Flat interface records and operation functions of the device families
 * (connection, fingerprint, device management, disk, SKF, ...).
 *
 * Every function returns a COSAPI_RET_* code. Every operation takes the
 * connection handle returned by COSAPI_Connect first and the caller's
 * _deviceContext (may be null) second. A function of a family that the
 * connected device type lacks answers COSAPI_RET_NOT_SUPPORTED; a null,
 * closed or unknown connection handle gives COSAPI_RET_ARGUMENTBAD. Which
 * calls may run in parallel: see "Threads" in COSAPI.h.
 *
 * Integer widths are fixed; buffer lengths are 64-bit in/out values (capacity
 * on entry, produced length on return), except in the bank-key functions,
 * which use 32-bit lengths.
 */
#ifndef COSAPI_COSAPI_OPS_H
#define COSAPI_COSAPI_OPS_H

#include <stdint.h>
#include <stddef.h>
#include "COSAPI_Export.h"
#include "DeviceIo.h"
#include "COSAPI.h"

#ifdef __cplusplus
extern "C" {
#endif

COSAPI_EXPORT_BEGIN

/* ======================================================================== */
/* Fingerprint records                                                        */
/* ======================================================================== */

#define FP_RECORD_EMPTY 0
#define FP_RECORD_INDEX 1
#define FP_RECORD_DATA  2

/* One fingerprint: empty, a template index, or a byte buffer owned by the
   record (allocated and freed only by the record functions below). */
typedef struct _COSAPI_FPRecord {
    int32_t type;    /* FP_RECORD_* */
    uint64_t value;  /* template index (INDEX) or buffer address (DATA); 0 when empty */
    uint64_t length; /* buffer length (DATA); 0 otherwise */
} _COSAPI_FPRecord;

/* One enrollment request. */
typedef struct _COSAPI_EnrollFPMessage {
    _COSAPI_FPRecord record; /* the finger to enroll (modules: the index of the slot) */
    uint64_t enrollCount;    /* finger presses of one enrollment */
    uint8_t options[3];      /* option flags, each 0 or set */
} _COSAPI_EnrollFPMessage;

#define VERIFY_BY_DEVICE 0
#define VERIFY_BY_RANGE  1
#define VERIFY_BY_LIST   2

/* The forms of a verification request share their storage in an unnamed
   union, whose members are named as the request's own. Unnamed unions are
   C11 and C++; gcc and clang also take them in C99 (`-std=c99 -pedantic`)
   when marked as their extension. */
#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L)
#define COSAPI_UNNAMED_UNION union
#elif defined(__GNUC__)
#define COSAPI_UNNAMED_UNION __extension__ union
#else
#error "COSAPI_Ops.h needs C11 (an unnamed union in _COSAPI_VerifyFPMessage): compile with -std=c11"
#endif

/* One verification request; only the fields of the form named by `type`
   are meaningful. A list-form request does not own `records`. */
typedef struct _COSAPI_VerifyFPMessage {
    int32_t type; /* VERIFY_BY_* */
    COSAPI_UNNAMED_UNION
    {
        struct {                          /* VERIFY_BY_RANGE */
            _COSAPI_FPRecord startRecord; /* index record: first template index */
            uint64_t searchCount;         /* number of indexes from there */
        };
        struct {                       /* VERIFY_BY_LIST */
            _COSAPI_FPRecord *records; /* caller's array of index records */
            uint64_t recordCount;
        };
    };
} _COSAPI_VerifyFPMessage;
#undef COSAPI_UNNAMED_UNION

/* One verification result. */
typedef struct _COSAPI_VerifyFPResult {
    _COSAPI_FPRecord record; /* the matched finger */
    int32_t score;           /* the device's match score */
} _COSAPI_VerifyFPResult;

/* Status parameter of the state polls; no device family reads it. */
typedef struct _COSAPI_GetFPStatusParam {
    uint64_t reserved;
} _COSAPI_GetFPStatusParam;

/* ======================================================================== */
/* Device information                                                         */
/* ======================================================================== */

#define DEVINFO_PIN_STATE        0x00000001u
#define DEVINFO_COS_TYPE         0x00000002u
#define DEVINFO_SERIAL_NUMBER    0x00000008u
#define DEVINFO_COS_VERSION      0x00000010u
#define DEVINFO_FP_STATE         0x00000400u
#define DEVINFO_FP_INDEX_LIMIT   0x00000800u
#define DEVINFO_FP_INDEX_BASE    0x00001000u
#define DEVINFO_LOCK_STATE1      0x00002000u
#define DEVINFO_LOCK_STATE2      0x00004000u
#define DEVINFO_INFO_TEXT        0x00008000u
#define DEVINFO_INFO_DATA        0x00010000u
#define DEVINFO_MAX_ENROLL_COUNT 0x00020000u
#define DEVINFO_INFO_WORD        0x00040000u

#define PIN_LOGOUT        0
#define PIN_LOGIN         1
#define PIN_LOCKED        2
#define PIN_UNSET         3
#define PIN_INVALID_STATE 255

#define FP_LOGOUT        0
#define FP_LOGIN         1
#define FP_UNSET         2
#define FP_INVALID_STATE 255

/* Device information; the library writes only the fields the request mask
   names. 280 bytes. */
typedef struct _COSAPI_DevInfo {
    uint8_t pinState; /* DEVINFO_PIN_STATE */
    uint8_t fpState;  /* DEVINFO_FP_STATE */
    uint8_t cosType;  /* DEVINFO_COS_TYPE: low byte of the COS type */
    uint8_t reserved0;
    uint8_t serialNumber[32]; /* DEVINFO_SERIAL_NUMBER */
    uint8_t cosVersion[4];    /* DEVINFO_COS_VERSION */
    uint8_t reserved1[28];
    int32_t fpIndexLimit;   /* DEVINFO_FP_INDEX_LIMIT: one past the highest slot */
    int32_t fpIndexBase;    /* DEVINFO_FP_INDEX_BASE: lowest slot */
    int32_t maxEnrollCount; /* DEVINFO_MAX_ENROLL_COUNT */
    uint8_t lockState1;     /* DEVINFO_LOCK_STATE1 */
    uint8_t lockState2;     /* DEVINFO_LOCK_STATE2 */
    char infoText[128];     /* DEVINFO_INFO_TEXT */
    uint8_t infoData[64];   /* DEVINFO_INFO_DATA */
    uint32_t infoWord;      /* DEVINFO_INFO_WORD */
} _COSAPI_DevInfo;

/* ======================================================================== */
/* Disk partitions                                                            */
/* ======================================================================== */

#define LUNINFO_INDEX        0x01u
#define LUNINFO_ATTRIBUTE    0x02u
#define LUNINFO_START_SECTOR 0x04u
#define LUNINFO_SECTOR_COUNT 0x08u
#define LUNINFO_SECTOR_SIZE  0x10u

#define LUN_ATTR_CDROM    0x01u
#define LUN_ATTR_PUBLIC   0x02u
#define LUN_ATTR_SECURITY 0x04u
#define LUN_ATTR_HIDE     0x08u

/* One partition (logical unit) of a disk. */
typedef struct _COSAPI_LunInfo {
    uint32_t validMask; /* LUNINFO_* bits of the fields that carry a value */
    uint32_t lunIndex;
    uint32_t lunAttribute; /* LUN_ATTR_* */
    uint64_t startSector;
    uint64_t sectorCount;
    uint64_t sectorSize;
} _COSAPI_LunInfo;

/* ======================================================================== */
/* Firmware progress, PIN types                                               */
/* ======================================================================== */

/* Progress of a firmware update or download, percent 0..100. */
typedef void (*COSAPI_PROGRESS_CALLBACK)(void *user, unsigned long percent);

/* Longest firmware image the module loaders take (COSAPI_FPModule_UpdateCOS
 * and COSAPI_FPModule_DownloadCOS): 64 MiB, many times the largest firmware
 * of the family. A longer one is refused with COSAPI_RET_ARGUMENTBAD before
 * any byte of it is read. */
#define COSAPI_FIRMWARE_IMAGE_MAX_LEN (64ull * 1024 * 1024)

#define PIN_TYPE_ADMIN 0
#define PIN_TYPE_USER  1

/* ======================================================================== */
/* Smart-key (SKF) records; caller-owned, filled or read by the key family    */
/* ======================================================================== */

#pragma pack(push, 1)
/* Device information of the key, 234 bytes; integers in the key's order. */
typedef struct _COSAPI_SKF_DevInfo {
    uint16_t version;
    uint16_t versionExt;
    char manufacturer[64];
    char issuer[64];
    char label[32];
    char serialNumber[32];
    uint16_t hwVersion;
    uint16_t firmwareVersion;
    uint32_t algSymCap;
    uint32_t algAsymCap;
    uint32_t algHashCap;
    uint32_t devAuthAlgId;
    uint32_t totalSpace;
    uint32_t freeSpace;
    uint16_t devWord1;
    uint16_t devWord2;
    uint16_t devWord3;
    uint8_t devByte1;
    uint8_t devByte2;
    uint16_t devWord4;
} _COSAPI_SKF_DevInfo;

/* The three reply bytes of a PIN information query. */
typedef struct _COSAPI_SKF_PinInfo {
    uint8_t pinInfoByte1;
    uint8_t pinInfoByte2;
    uint8_t pinInfoByte3;
} _COSAPI_SKF_PinInfo;

/* Open information of an application, 10 bytes. */
typedef struct _COSAPI_SKF_AppOpenInfo {
    uint32_t openWord;
    uint8_t openByte1;
    uint8_t openByte2;
    uint16_t openShort1;
    uint16_t openShort2;
} _COSAPI_SKF_AppOpenInfo;

/* Container information, 11 bytes. */
typedef struct _COSAPI_SKF_ContainerInfo {
    uint8_t containerByte1;
    uint32_t containerWord1;
    uint32_t containerWord2;
    uint8_t containerByte2;
    uint8_t containerByte3;
} _COSAPI_SKF_ContainerInfo;
#pragma pack(pop)

/* Application creation block, 80 bytes. */
typedef struct Struct_cosAPPLICATIONINFO {
    uint8_t nameAndAdminPin[48]; /* application name followed by the administrator PIN */
    uint32_t adminPinRetryCount;
    uint8_t userPin[16];
    uint32_t userPinRetryCount;
    uint32_t createFileRights;
    uint8_t appByte1;
    uint8_t appByte2;
    uint16_t appShort;
} Struct_cosAPPLICATIONINFO;

/* File attributes for file creation, 44 bytes. */
typedef struct _COSAPI_SKF_FileAttr {
    char fileName[32];
    uint32_t fileSize;
    uint32_t readRights;
    uint32_t writeRights;
} _COSAPI_SKF_FileAttr;

/* File information, 12 bytes. */
typedef struct _COSAPI_SKF_FileInfo {
    uint32_t fileSize;
    uint32_t readRights;
    uint32_t writeRights;
} _COSAPI_SKF_FileInfo;

/* RSA private-key blob, 1164 bytes; keys of at most 2048 bits. */
typedef struct _COSAPI_SKF_RSAPRIVATEKEYBLOB {
    uint32_t AlgID;
    uint32_t BitLen;
    uint8_t Modulus[256];
    uint8_t PublicExponent[4];
    uint8_t PrivateExponent[256];
    uint8_t Prime1[128];
    uint8_t Prime2[128];
    uint8_t Prime1Exponent[128];
    uint8_t Prime2Exponent[128];
    uint8_t Coefficient[128];
} _COSAPI_SKF_RSAPRIVATEKEYBLOB;

/* ======================================================================== */
/* Fingerprint record functions                                               */
/* ======================================================================== */
/* A record, request or result must be initialised (Init or New) before any
   other function touches it; only the Init functions of the four kinds and
   COSAPI_InitFPRecord_Index take one that was never initialised. The records
   a fingerprint function fills for its caller (the record of an enrollment
   poll, a verification result, the entries of a list) are records too: give
   them initialised, as a data record's buffer is released before it is
   overwritten. Arrays made by a New function are released only by the
   matching Delete function. Null pointers give COSAPI_RET_ARGUMENTBAD. */

/* An empty record (type 0, value and length 0); reads nothing of the old
   contents and frees nothing. */
uint32_t COSAPI_InitFPRecord(_COSAPI_FPRecord *record);
/* Sets type FP_RECORD_INDEX and the index, nothing else: it reads nothing of
   the old contents and frees nothing, so a record only declared may be given
   to it. A data record given to it keeps its buffer, which is then lost: free
   it first (COSAPI_FreeFPRecord). */
uint32_t COSAPI_InitFPRecord_Index(_COSAPI_FPRecord *record, uint64_t index);
/* COSAPI_InitFPRecord_Data and COSAPI_InitFPRecord_Buffer read what they
   overwrite and release it (a data record's buffer is freed), so the record
   must have been prepared by an Init or New function; a record only declared
   holds whatever was in memory there, and its "buffer" would be freed. The
   new buffer of `length` bytes holds a copy of the data (_Data) or is the
   caller's to fill (_Buffer). On failure the record keeps its old contents. */
uint32_t COSAPI_InitFPRecord_Data(_COSAPI_FPRecord *record, const uint8_t *data, uint64_t length);
uint32_t COSAPI_InitFPRecord_Buffer(_COSAPI_FPRecord *record, uint64_t length);
/* Deep copy; copying a record onto itself changes nothing. On failure the
   destination keeps its old contents. */
uint32_t COSAPI_CopyFPRecord(_COSAPI_FPRecord *destination, const _COSAPI_FPRecord *source);
uint32_t COSAPI_FreeFPRecord(_COSAPI_FPRecord *record);
uint32_t COSAPI_NewFPRecord(uint64_t count, _COSAPI_FPRecord **records);
void COSAPI_DeleteFPRecord(_COSAPI_FPRecord *records, uint64_t count);

uint32_t COSAPI_InitEnrollFPMessage(_COSAPI_EnrollFPMessage *message);
uint32_t COSAPI_FreeEnrollFPMessage(_COSAPI_EnrollFPMessage *message);
uint32_t COSAPI_NewEnrollFPMessage(uint64_t count, _COSAPI_EnrollFPMessage **messages);
void COSAPI_DeleteEnrollFPMessage(_COSAPI_EnrollFPMessage *messages, uint64_t count);

uint32_t COSAPI_InitVerifyFPMessage(_COSAPI_VerifyFPMessage *message);
uint32_t COSAPI_FreeVerifyFPMessage(_COSAPI_VerifyFPMessage *message);
uint32_t COSAPI_NewVerifyFPMessage(uint64_t count, _COSAPI_VerifyFPMessage **messages);
void COSAPI_DeleteVerifyFPMessage(_COSAPI_VerifyFPMessage *messages, uint64_t count);

uint32_t COSAPI_InitVerifyFPResult(_COSAPI_VerifyFPResult *result);
uint32_t COSAPI_FreeVerifyFPResult(_COSAPI_VerifyFPResult *result);
uint32_t COSAPI_NewVerifyFPResult(uint64_t count, _COSAPI_VerifyFPResult **results);
void COSAPI_DeleteVerifyFPResult(_COSAPI_VerifyFPResult *results, uint64_t count);

/* ======================================================================== */
/* Connection                                                                 */
/* ======================================================================== */

/* Opens the device of one enumerated element (its cosType may have been set
   to a sibling type) and stores the connection handle in *cosCtx on success
   only. A failed connection closes the channel and frees what it made. */
uint32_t COSAPI_Connect(const _COSAPI_ENUM_ELEMENT *element, _deviceContext *ctx, void **cosCtx);
/* Closes the connection. From the moment COSAPI_DisConnect starts, every call on
   the handle that starts answers COSAPI_RET_ARGUMENTBAD at once, under a
   bound or not, and so does a second COSAPI_DisConnect. COSAPI_DisConnect
   waits for a call that another thread is making on the handle; under a
   call bound no longer than the bound: when that call has not ended by then,
   it answers COSAPI_RET_DEV_TIMEOUT and leaves the handle open and usable, as
   it was before it started (the running call goes on; the calls refused
   meanwhile may be made again). Otherwise the handle is gone afterwards,
   whatever the result.
   A disconnect of a handle already closed or never handed out answers
   COSAPI_RET_ARGUMENTBAD; one from inside a call on the same handle (a
   progress callback) answers COSAPI_RET_DEV_BUSY and closes nothing. */
uint32_t COSAPI_DisConnect(void *cosCtx, _deviceContext *ctx);

/* ======================================================================== */
/* Device family                                                              */
/* ======================================================================== */

uint32_t COSAPI_ImportCommCryptKey(void *cosCtx, _deviceContext *ctx, const uint8_t *key, uint64_t keyLen);
uint32_t COSAPI_SetCommCryptKey(void *cosCtx, _deviceContext *ctx, const uint8_t *key, uint64_t keyLen);
/* Clears the whole record first; DEVINFO_COS_TYPE is answered by the library
   for every device type. */
uint32_t COSAPI_GetDeviceInfo(void *cosCtx, _deviceContext *ctx, uint32_t infoMask, _COSAPI_DevInfo *info);
uint32_t COSAPI_FormatDevice(void *cosCtx, _deviceContext *ctx, uint8_t formatType, const uint8_t *param,
                             uint64_t paramLen);
uint32_t COSAPI_SignWithSM2(void *cosCtx, _deviceContext *ctx, const uint8_t *data, uint64_t dataLen, uint8_t *sig,
                            uint64_t *sigLen);
uint32_t COSAPI_SwitchSerialParameter(void *cosCtx, _deviceContext *ctx, uint32_t baudRate, uint8_t flowControl,
                                      uint8_t dataBits, uint8_t parity, uint8_t stopBits);
uint32_t COSAPI_SendCommand(void *cosCtx, _deviceContext *ctx, const uint8_t *cmd, uint64_t cmdLen, uint8_t *resp,
                            uint64_t *respLen);

/* ---- PIN family (pinType: PIN_TYPE_ADMIN or PIN_TYPE_USER) --------------- */
uint32_t COSAPI_InitPIN(void *cosCtx, _deviceContext *ctx, uint8_t pinType, const uint8_t *pin, uint64_t pinLen);
uint32_t COSAPI_VerifyPIN(void *cosCtx, _deviceContext *ctx, uint8_t pinType, const uint8_t *pin, uint64_t pinLen);
uint32_t COSAPI_ChangePIN(void *cosCtx, _deviceContext *ctx, uint8_t pinType, const uint8_t *oldPin, uint64_t oldPinLen,
                          const uint8_t *newPin, uint64_t newPinLen);
uint32_t COSAPI_GetRetryCount(void *cosCtx, _deviceContext *ctx, uint8_t pinType, uint64_t *retries);
uint32_t COSAPI_GetPINInitState(void *cosCtx, _deviceContext *ctx, uint8_t pinType, uint8_t *initState);
uint32_t COSAPI_ClearPINState(void *cosCtx, _deviceContext *ctx, uint8_t pinType);

/* ---- Fingerprint family -------------------------------------------------- */
uint32_t COSAPI_EnrollFP(void *cosCtx, _deviceContext *ctx, const _COSAPI_EnrollFPMessage *msg);
uint32_t COSAPI_GetEnrollFPStateEx(void *cosCtx, _deviceContext *ctx, const _COSAPI_GetFPStatusParam *statusParam,
                                   _COSAPI_FPRecord *newFP);
uint32_t COSAPI_GetEnrollFPState(void *cosCtx, _deviceContext *ctx, _COSAPI_FPRecord *newFP);
uint32_t COSAPI_VerifyFP(void *cosCtx, _deviceContext *ctx, const _COSAPI_VerifyFPMessage *msg);
uint32_t COSAPI_GetVerifyFPStateEx(void *cosCtx, _deviceContext *ctx, const _COSAPI_GetFPStatusParam *statusParam,
                                   _COSAPI_VerifyFPResult *results, uint64_t *count);
uint32_t COSAPI_GetVerifyFPState(void *cosCtx, _deviceContext *ctx, _COSAPI_VerifyFPResult *results, uint64_t *count);
uint32_t COSAPI_GetFPList(void *cosCtx, _deviceContext *ctx, _COSAPI_FPRecord *list, uint64_t *count);
uint32_t COSAPI_AbortFP(void *cosCtx, _deviceContext *ctx);
/* A null list deletes every stored finger. A list is checked whole before
   anything is sent: a record the device cannot be asked to delete, wherever
   it stands, deletes nothing. */
uint32_t COSAPI_DeleteFP(void *cosCtx, _deviceContext *ctx, const _COSAPI_FPRecord *list, uint64_t count);
uint32_t COSAPI_CalibrateFP(void *cosCtx, _deviceContext *ctx);
uint32_t COSAPI_IsFPRecordsEqual(void *cosCtx, _deviceContext *ctx, const _COSAPI_FPRecord *a,
                                 const _COSAPI_FPRecord *b);
uint32_t COSAPI_EnrollImage(void *cosCtx, _deviceContext *ctx);
uint32_t COSAPI_GetSensorImage(void *cosCtx, _deviceContext *ctx, uint8_t imageKind, uint8_t *image,
                               uint64_t *imageLen);
uint32_t COSAPI_GetEnrollFPData(void *cosCtx, _deviceContext *ctx, uint8_t *data, uint64_t *dataLen);
uint32_t COSAPI_GetEnrollFPModule(void *cosCtx, _deviceContext *ctx, uint8_t *data, uint64_t *dataLen);
uint32_t COSAPI_ImportFPData(void *cosCtx, _deviceContext *ctx, const uint8_t *data, uint64_t dataLen);
uint32_t COSAPI_ImportFPModule(void *cosCtx, _deviceContext *ctx, const uint8_t *data, uint64_t dataLen);
uint32_t COSAPI_WriteFPName(void *cosCtx, _deviceContext *ctx, const _COSAPI_FPRecord *fp, const char *name);
uint32_t COSAPI_ReadFPName(void *cosCtx, _deviceContext *ctx, const _COSAPI_FPRecord *fp, char *name,
                           uint64_t *nameLen);

/* ---- Fingerprint-module firmware and identity ---------------------------- */
/* The update of a module loader's firmware from an image file (COS types 31,
 * 32, 34, 35 and 38). The R874 loader (34) resumes: it is asked how many
 * records it holds, and the update skips as many records of the image given,
 * whatever image they came from (the loader keeps a count, not which image
 * its records belong to), then sends the rest. Resume only with the image
 * that was cut. Given another image after an earlier update, the call
 * answers COSAPI_RET_OK while the device holds the earlier image whole (when
 * that update was complete: nothing is sent) or the earlier image's first
 * records followed by the rest of the new one (when it was cut); a loader
 * holding more records than the image has answers
 * COSAPI_RET_DEV_STATE_INVALID. The same holds for two updates of one loader
 * with two images, from two threads or programs: the second resumes from the
 * first's count. This library cannot make the loader forget its records
 * (COSAPI_FPModule_ClearCOS answers COSAPI_RET_NOT_SUPPORTED on it), so a
 * program changes images only on a loader that holds no records: it finishes
 * a cut update with the image that was cut, and gives one loader one image. */
uint32_t COSAPI_FPModule_UpdateCOS(void *cosCtx, _deviceContext *ctx, const uint8_t *image, uint64_t imageLen,
                                   COSAPI_PROGRESS_CALLBACK progress, void *user);
uint32_t COSAPI_FPModule_DownloadCOS(void *cosCtx, _deviceContext *ctx, const uint8_t *image, uint64_t imageLen,
                                     COSAPI_PROGRESS_CALLBACK progress, void *user);
uint32_t COSAPI_FPModule_ClearCOS(void *cosCtx, _deviceContext *ctx);
uint32_t COSAPI_FPModule_WriteSN(void *cosCtx, _deviceContext *ctx, const uint8_t *sn, uint64_t snLen);
uint32_t COSAPI_FPModule_Activate(void *cosCtx, _deviceContext *ctx, const uint8_t *data, uint64_t dataLen);

/* ---- Self-test family ---------------------------------------------------- */
uint32_t COSAPI_Test_SM4(void *cosCtx, _deviceContext *ctx, uint8_t encrypt);
uint32_t COSAPI_Test_SM2(void *cosCtx, _deviceContext *ctx, uint8_t *out, uint64_t *outLen);
uint32_t COSAPI_Test_CheckDeviceValid(void *cosCtx, _deviceContext *ctx);

/* ---- Secure-disk family -------------------------------------------------- */
uint32_t COSAPI_Disk_ReadBlockData(void *cosCtx, _deviceContext *ctx, uint64_t startSector, uint8_t *data,
                                   uint64_t sectorCount);
uint32_t COSAPI_Disk_WriteBlockData(void *cosCtx, _deviceContext *ctx, uint64_t startSector, const uint8_t *data,
                                    uint64_t sectorCount);
uint32_t COSAPI_Disk_GetSecSize(void *cosCtx, _deviceContext *ctx, uint64_t *sectorSize);
uint32_t COSAPI_Disk_Lock(void *cosCtx, _deviceContext *ctx, uint64_t lockMode);
uint32_t COSAPI_Disk_Unlock(void *cosCtx, _deviceContext *ctx, uint64_t unlockMode);
uint32_t COSAPI_GetLunInfo(void *cosCtx, _deviceContext *ctx, _COSAPI_LunInfo *luns, uint64_t *count);
uint32_t COSAPI_SetLunInfo(void *cosCtx, _deviceContext *ctx, const _COSAPI_LunInfo *luns, uint64_t count);
uint32_t COSAPI_Disk_ExternalAuth(void *cosCtx, _deviceContext *ctx, uint64_t keyLevel);
uint32_t COSAPI_Disk_Activate(void *cosCtx, _deviceContext *ctx, const uint8_t *data, uint64_t dataLen);
uint32_t COSAPI_Disk_WriteISO(void *cosCtx, _deviceContext *ctx, uint64_t offset, const uint8_t *data,
                              uint64_t dataLen);
uint32_t COSAPI_Disk_ReadISO(void *cosCtx, _deviceContext *ctx, uint64_t offset, uint8_t *data, uint64_t *dataLen);
uint32_t COSAPI_Disk_WriteSN(void *cosCtx, _deviceContext *ctx, const uint8_t *sn, uint64_t snLen);
uint32_t COSAPI_Disk_GetChallenge(void *cosCtx, _deviceContext *ctx, uint8_t *challenge, uint64_t *challengeLen);
uint32_t COSAPI_Disk_ClearCOS(void *cosCtx, _deviceContext *ctx);
uint32_t COSAPI_Disk_DownloadCOS(void *cosCtx, _deviceContext *ctx, const uint8_t *image1, uint64_t image1Len,
                                 uint64_t loadAddress1, const uint8_t *image2, uint64_t image2Len,
                                 uint64_t loadAddress2, const uint8_t *image3, uint64_t image3Len,
                                 uint64_t loadAddress3);

/* ---- Fingerprint-disk family --------------------------------------------- */
uint32_t COSAPI_FPDisk_ClearCOS(void *cosCtx, _deviceContext *ctx);
uint32_t COSAPI_FPDisk_DownloadCOS(void *cosCtx, _deviceContext *ctx, const uint8_t *image1, uint64_t image1Len,
                                   uint64_t loadAddress1, const uint8_t *image2, uint64_t image2Len,
                                   uint64_t loadAddress2, const uint8_t *image3, uint64_t image3Len,
                                   uint64_t loadAddress3);
uint32_t COSAPI_FPDisk_GetChallenge(void *cosCtx, _deviceContext *ctx, uint8_t *challenge, uint64_t *challengeLen);
uint32_t COSAPI_FPDisk_ExternalAuth(void *cosCtx, _deviceContext *ctx, uint64_t keyLevel, const uint8_t *authData,
                                    uint64_t authDataLen);
uint32_t COSAPI_FPDisk_Activate(void *cosCtx, _deviceContext *ctx, const uint8_t *data, uint64_t dataLen);
uint32_t COSAPI_FPDisk_WriteISO(void *cosCtx, _deviceContext *ctx, uint64_t offset, const uint8_t *data,
                                uint64_t dataLen);
uint32_t COSAPI_FPDisk_ReadISO(void *cosCtx, _deviceContext *ctx, uint64_t offset, uint8_t *data, uint64_t *dataLen);

/* ---- Card-reader family -------------------------------------------------- */
uint32_t COSAPI_Reader_PowerOn(void *cosCtx, _deviceContext *ctx, uint64_t slot, uint8_t *atr, uint64_t *atrLen);
uint32_t COSAPI_Reader_PowerOff(void *cosCtx, _deviceContext *ctx, uint64_t slot);
uint32_t COSAPI_Reader_SendAPDU(void *cosCtx, _deviceContext *ctx, uint64_t slot, const uint8_t *apdu, uint64_t apduLen,
                                uint8_t *out, uint64_t *outLen);

/* ---- Production-control family ------------------------------------------- */
uint32_t COSAPI_ProdCtrl_GetUsageCount(void *cosCtx, _deviceContext *ctx, uint64_t counter, uint64_t *count);
uint32_t COSAPI_ProdCtrl_3DES(void *cosCtx, _deviceContext *ctx, uint8_t flag, uint64_t index, const uint8_t *in,
                              uint64_t inLen, uint8_t *out, uint64_t *outLen);
uint32_t COSAPI_ProdCtrl_AES256(void *cosCtx, _deviceContext *ctx, uint8_t flag, uint64_t index, const uint8_t *in,
                                uint64_t inLen, uint8_t *out, uint64_t *outLen);
uint32_t COSAPI_ProdCtrl_RSAGetPubKey(void *cosCtx, _deviceContext *ctx, uint64_t keyIndex, uint8_t *pubKey,
                                      uint64_t *pubKeyLen);
uint32_t COSAPI_ProdCtrl_RSAPrvSign(void *cosCtx, _deviceContext *ctx, uint64_t keyIndex, const uint8_t *data,
                                    uint64_t dataLen, uint8_t *sig, uint64_t *sigLen);
uint32_t COSAPI_ProdCtrl_RSAPubVerify(void *cosCtx, _deviceContext *ctx, uint64_t keyIndex, const uint8_t *data,
                                      uint64_t dataLen, const uint8_t *sig, uint64_t sigLen);
uint32_t COSAPI_ProdCtrl_SecureDataConvert(void *cosCtx, _deviceContext *ctx, const uint8_t *in, uint64_t inLen,
                                           uint8_t *out, uint64_t *outLen);
uint32_t COSAPI_ProdCtrl_SecureGetPrvKey(void *cosCtx, _deviceContext *ctx, uint8_t *out, uint64_t *outLen);

/* ---- Bank-key family (32-bit lengths) ------------------------------------ */
uint32_t COSAPI_RTVB_GetKeyID(void *cosCtx, _deviceContext *ctx, uint32_t keyIndex, uint8_t *keyId, uint32_t *keyIdLen);
uint32_t COSAPI_RTVB_KeyLoaded(void *cosCtx, _deviceContext *ctx, uint32_t keyIndex, uint8_t *loaded);
uint32_t COSAPI_RTVB_GenKeyPair(void *cosCtx, _deviceContext *ctx, uint32_t keyIndex, uint32_t keyAlg, uint32_t bits);
uint32_t COSAPI_RTVB_ExportPubKey(void *cosCtx, _deviceContext *ctx, uint32_t keyIndex, uint8_t *pubKey,
                                  uint32_t *pubKeyLen);
uint32_t COSAPI_RTVB_ImportMainKey(void *cosCtx, _deviceContext *ctx, const uint8_t *keyId, const uint8_t *keyData,
                                   uint32_t keyDataLen, uint32_t keyLen, uint32_t keyIndex);
uint32_t COSAPI_RTVB_ImportWorkKey(void *cosCtx, _deviceContext *ctx, const uint8_t *keyId, const uint8_t *keyData,
                                   uint32_t keyDataLen, uint32_t keyLen, uint32_t keyIndex, uint8_t option1,
                                   uint8_t option2);
uint32_t COSAPI_RTVB_EncryptWithWorkKey(void *cosCtx, _deviceContext *ctx, const uint8_t *data, uint32_t dataLen,
                                        const uint8_t *keyId, uint8_t *out, uint32_t *outLen);
uint32_t COSAPI_RTVB_DecryptWithWorkKey(void *cosCtx, _deviceContext *ctx, const uint8_t *data, uint32_t dataLen,
                                        const uint8_t *keyId, uint8_t *out, uint32_t *outLen);
uint32_t COSAPI_RTVB_DestroySEKey(void *cosCtx, _deviceContext *ctx);
uint32_t COSAPI_RTVB_WhoAmI(void *cosCtx, _deviceContext *ctx, uint8_t *out, uint32_t *outLen);
uint32_t COSAPI_RTVB_GetFlashID(void *cosCtx, _deviceContext *ctx, uint8_t *flashId, uint32_t *flashIdLen);
uint32_t COSAPI_RTVB_WriteCert(void *cosCtx, _deviceContext *ctx, uint32_t certIndex, const uint8_t *cert,
                               uint32_t certLen);
uint32_t COSAPI_RTVB_DeleteCert(void *cosCtx, _deviceContext *ctx, uint32_t certIndex);
uint32_t COSAPI_RTVB_ReadCert(void *cosCtx, _deviceContext *ctx, uint32_t certIndex, uint8_t *cert, uint32_t *certLen);
uint32_t COSAPI_RTVB_GetFreeSpaceSize(void *cosCtx, _deviceContext *ctx, uint32_t *freeSpace);
uint32_t COSAPI_RTVB_DeleteAllCerts(void *cosCtx, _deviceContext *ctx);

/* ---- E-wallet family: no device type offers it; every function answers
   COSAPI_RET_NOT_SUPPORTED on an open connection. ------------------------- */
uint32_t COSAPI_EWallet_ImportMnemonics(void *cosCtx, _deviceContext *ctx, uint64_t arg1, uint64_t arg2);
uint32_t COSAPI_EWallet_GenerateMnemonics(void *cosCtx, _deviceContext *ctx, uint8_t arg1, uint8_t arg2, uint8_t arg3,
                                          uint64_t arg4, uint64_t arg5, uint64_t arg6, uint64_t arg7);
uint32_t COSAPI_EWallet_ConfirmMnemonics(void *cosCtx, _deviceContext *ctx, uint64_t arg1, uint64_t arg2);
uint32_t COSAPI_EWallet_DerivePrivateKey(void *cosCtx, _deviceContext *ctx, uint32_t arg1, uint64_t arg2,
                                         uint64_t arg3);
uint32_t COSAPI_EWallet_GetPublicKey(void *cosCtx, _deviceContext *ctx, uint8_t arg1, uint64_t arg2, uint64_t arg3);
uint32_t COSAPI_EWallet_GetSignResultByHash(void *cosCtx, _deviceContext *ctx, uint32_t arg1, uint8_t arg2,
                                            uint8_t arg3, uint8_t arg4, uint8_t arg5, uint64_t arg6, uint64_t arg7,
                                            uint64_t arg8, uint64_t arg9);

/* ======================================================================== */
/* Smart-key (SKF) family: app, con and kh are the application, container    */
/* and session-key handles of the key.                                       */
/* ======================================================================== */

uint32_t COSAPI_SKF_SetLabel(void *cosCtx, _deviceContext *ctx, const uint8_t *label, uint64_t labelLen);
uint32_t COSAPI_SKF_GetDevInfo(void *cosCtx, _deviceContext *ctx, _COSAPI_SKF_DevInfo *info);
uint32_t COSAPI_SKF_DevAuth(void *cosCtx, _deviceContext *ctx, uint32_t algId, const uint8_t *authData,
                            uint64_t authDataLen);
uint32_t COSAPI_SKF_ChangeDevAuthKey(void *cosCtx, _deviceContext *ctx, uint32_t algId, const uint8_t *authKey,
                                     uint64_t authKeyLen, const uint8_t *newKey, uint64_t newKeyLen);
uint32_t COSAPI_SKF_ChangeDevAuthKey_Plain(void *cosCtx, _deviceContext *ctx, const uint8_t *newKey,
                                           uint64_t newKeyLen);
uint32_t COSAPI_SKF_GenRandom(void *cosCtx, _deviceContext *ctx, uint8_t *out, uint64_t len);
uint32_t COSAPI_SKF_VerifyPin(void *cosCtx, _deviceContext *ctx, uint8_t pinType, uint16_t app, const uint8_t *pin,
                              uint64_t pinLen);
uint32_t COSAPI_SKF_ChangePin(void *cosCtx, _deviceContext *ctx, uint8_t pinType, uint16_t app, const uint8_t *oldPin,
                              uint64_t oldPinLen, const uint8_t *newPin, uint64_t newPinLen);
uint32_t COSAPI_SKF_UnlockPin(void *cosCtx, _deviceContext *ctx, uint16_t app, const uint8_t *adminPin,
                              uint64_t adminPinLen, const uint8_t *newPin, uint64_t newPinLen);
uint32_t COSAPI_SKF_GetPinInfo(void *cosCtx, _deviceContext *ctx, uint8_t pinType, uint16_t app,
                               _COSAPI_SKF_PinInfo *info);
uint32_t COSAPI_SKF_ClearSecureState(void *cosCtx, _deviceContext *ctx, uint16_t app);
uint32_t COSAPI_SKF_CreateApplication(void *cosCtx, _deviceContext *ctx, const Struct_cosAPPLICATIONINFO *info);
uint32_t COSAPI_SKF_EnumApplication(void *cosCtx, _deviceContext *ctx, uint8_t *out, uint64_t *outLen);
uint32_t COSAPI_SKF_DeleteApplication(void *cosCtx, _deviceContext *ctx, const uint8_t *name, uint64_t nameLen);
uint32_t COSAPI_SKF_OpenApplication(void *cosCtx, _deviceContext *ctx, const uint8_t *name, uint64_t nameLen,
                                    _COSAPI_SKF_AppOpenInfo *info);
uint32_t COSAPI_SKF_CloseApplication(void *cosCtx, _deviceContext *ctx, uint16_t app);
uint32_t COSAPI_SKF_CreateFile(void *cosCtx, _deviceContext *ctx, uint16_t app, const _COSAPI_SKF_FileAttr *attr);
uint32_t COSAPI_SKF_DeleteFile(void *cosCtx, _deviceContext *ctx, uint16_t app, const uint8_t *fileName,
                               uint64_t fileNameLen);
uint32_t COSAPI_SKF_EnumFiles(void *cosCtx, _deviceContext *ctx, uint16_t app, uint8_t *out, uint64_t *outLen);
uint32_t COSAPI_SKF_GetFileInfo(void *cosCtx, _deviceContext *ctx, uint16_t app, const uint8_t *fileName,
                                uint64_t fileNameLen, _COSAPI_SKF_FileInfo *info);
uint32_t COSAPI_SKF_ReadFile(void *cosCtx, _deviceContext *ctx, uint16_t app, uint64_t offset, uint64_t size,
                             const uint8_t *fileName, uint64_t fileNameLen, uint8_t *out, uint64_t *outLen);
uint32_t COSAPI_SKF_WriteFile(void *cosCtx, _deviceContext *ctx, uint16_t app, uint64_t offset, const uint8_t *fileName,
                              uint64_t fileNameLen, const uint8_t *data, uint64_t dataLen);
uint32_t COSAPI_SKF_CreateContainer(void *cosCtx, _deviceContext *ctx, uint16_t app, const uint8_t *name,
                                    uint64_t nameLen, uint16_t *con);
uint32_t COSAPI_SKF_OpenContainer(void *cosCtx, _deviceContext *ctx, uint16_t app, const uint8_t *name,
                                  uint64_t nameLen, uint16_t *con);
uint32_t COSAPI_SKF_CloseContainer(void *cosCtx, _deviceContext *ctx, uint16_t app, uint16_t con);
uint32_t COSAPI_SKF_EnumContainer(void *cosCtx, _deviceContext *ctx, uint16_t app, uint8_t *out, uint64_t *outLen);
uint32_t COSAPI_SKF_DeleteContainer(void *cosCtx, _deviceContext *ctx, uint16_t app, const uint8_t *name,
                                    uint64_t nameLen);
uint32_t COSAPI_SKF_GetContainerInfo(void *cosCtx, _deviceContext *ctx, uint16_t app, const uint8_t *name,
                                     uint64_t nameLen, _COSAPI_SKF_ContainerInfo *info);
uint32_t COSAPI_SKF_ImportCertificate(void *cosCtx, _deviceContext *ctx, uint16_t app, uint16_t con, uint8_t certType,
                                      const uint8_t *cert, uint64_t certLen);
uint32_t COSAPI_SKF_ExportCertificate(void *cosCtx, _deviceContext *ctx, uint16_t app, uint16_t con, uint8_t certType,
                                      uint8_t *out, uint64_t *outLen);
uint32_t COSAPI_SKF_GenECCKeyPair(void *cosCtx, _deviceContext *ctx, uint16_t app, uint16_t con, uint32_t bits,
                                  uint8_t *out, uint64_t *outLen);
uint32_t COSAPI_SKF_ImportECCKeyPair(void *cosCtx, _deviceContext *ctx, uint16_t app, uint16_t con,
                                     uint32_t blobVersion, uint32_t symmAlgId, uint32_t bits, const uint8_t *cipherBlob,
                                     uint64_t cipherBlobLen, uint32_t pubKeyBits, const uint8_t *pubKey,
                                     uint64_t pubKeyLen, const uint8_t *encPriKey, uint64_t encPriKeyLen);
uint32_t COSAPI_SKF_ECCSignData(void *cosCtx, _deviceContext *ctx, uint16_t app, uint16_t con, uint8_t signType,
                                const uint8_t *userId, uint64_t userIdLen, const uint8_t *data, uint64_t dataLen,
                                uint32_t *sigBits, uint8_t *sig, uint64_t *sigLen);
uint32_t COSAPI_SKF_ECCVerify(void *cosCtx, _deviceContext *ctx, uint32_t bits, const uint8_t *pubKey,
                              uint64_t pubKeyLen, const uint8_t *data, uint64_t dataLen, const uint8_t *sig,
                              uint64_t sigLen);
uint32_t COSAPI_SKF_ECCExportSessionKey(void *cosCtx, _deviceContext *ctx, uint16_t app, uint16_t con, uint32_t algId,
                                        const uint8_t *pubKey, uint64_t pubKeyLen, uint32_t pubKeyBits,
                                        uint32_t *cipherBits, uint8_t *out, uint64_t *outLen, uint16_t *kh);
uint32_t COSAPI_SKF_ECCExportSessionKeyEx(void *cosCtx, _deviceContext *ctx, uint16_t app, uint16_t con, uint16_t kh,
                                          uint32_t pubKeyBits, const uint8_t *pubKey, uint64_t pubKeyLen,
                                          uint32_t *cipherBits, uint8_t *out, uint64_t *outLen);
uint32_t COSAPI_SKF_ExtECCEncrypt(void *cosCtx, _deviceContext *ctx, uint32_t bits, const uint8_t *pubKey,
                                  uint64_t pubKeyLen, const uint8_t *plain, uint64_t plainLen, uint32_t *cipherBits,
                                  uint8_t *out, uint64_t *outLen);
uint32_t COSAPI_SKF_ExtECCDecrypt(void *cosCtx, _deviceContext *ctx, uint32_t bits, const uint8_t *priKey,
                                  uint64_t priKeyLen, const uint8_t *cipher, uint64_t cipherLen, uint8_t *out,
                                  uint64_t *outLen);
uint32_t COSAPI_SKF_ExtECCSign(void *cosCtx, _deviceContext *ctx, uint32_t bits, const uint8_t *priKey,
                               uint64_t priKeyLen, const uint8_t *data, uint64_t dataLen, uint8_t *out,
                               uint64_t *outLen);
uint32_t COSAPI_SKF_generateAgreementDataWithECC(void *cosCtx, _deviceContext *ctx, uint16_t app, uint16_t con,
                                                 uint32_t algId, const uint8_t *id, uint64_t idLen,
                                                 uint32_t *tempPubKeyBits, uint8_t *tempPubKey, uint64_t *tempPubKeyLen,
                                                 uint32_t *agreementHandle);
uint32_t COSAPI_SKF_generateAgreementDataAndKeyWithECC(void *cosCtx, _deviceContext *ctx, uint16_t app, uint16_t con,
                                                       uint32_t algId, uint32_t sponsorPubKeyBits,
                                                       const uint8_t *sponsorPubKey, uint64_t sponsorPubKeyLen,
                                                       uint32_t sponsorTempPubKeyBits, const uint8_t *sponsorTempPubKey,
                                                       uint64_t sponsorTempPubKeyLen, const uint8_t *id, uint64_t idLen,
                                                       const uint8_t *sponsorId, uint64_t sponsorIdLen,
                                                       uint32_t *tempPubKeyBits, uint8_t *tempPubKey,
                                                       uint64_t *tempPubKeyLen, uint16_t *kh);
uint32_t COSAPI_SKF_generateKeyWithECC(void *cosCtx, _deviceContext *ctx, uint16_t app, uint16_t con,
                                       uint32_t agreementHandle, uint32_t pubKeyBits, const uint8_t *pubKey,
                                       uint64_t pubKeyLen, uint32_t tempPubKeyBits, const uint8_t *tempPubKey,
                                       uint64_t tempPubKeyLen, const uint8_t *id, uint64_t idLen, uint16_t *kh);
uint32_t COSAPI_SKF_ExportPublicKey(void *cosCtx, _deviceContext *ctx, uint16_t app, uint16_t con, uint8_t signFlag,
                                    uint8_t *keyKind, uint32_t *keyBits, uint8_t *out, uint64_t *outLen);
uint32_t COSAPI_SKF_ImportSessionKey(void *cosCtx, _deviceContext *ctx, uint16_t app, uint16_t con, uint32_t algId,
                                     uint8_t eccWrapped, uint32_t bits, const uint8_t *wrappedKey,
                                     uint64_t wrappedKeyLen, uint16_t *kh);
uint32_t COSAPI_SKF_ImportSymmKey(void *cosCtx, _deviceContext *ctx, uint16_t app, uint16_t con, uint32_t algId,
                                  const uint8_t *key, uint64_t keyLen, uint16_t *kh);
uint32_t COSAPI_SKF_SetSymmKey(void *cosCtx, _deviceContext *ctx, uint16_t app, uint16_t con, uint32_t algId,
                               const uint8_t *key, uint64_t keyLen, uint16_t *kh);
uint32_t COSAPI_SKF_EncryptInit(void *cosCtx, _deviceContext *ctx, uint16_t app, uint16_t con, uint16_t kh,
                                uint32_t algId, const uint8_t *iv, uint64_t ivLen, uint32_t padding,
                                uint32_t feedBitLen);
uint32_t COSAPI_SKF_Encrypt(void *cosCtx, _deviceContext *ctx, uint16_t app, uint16_t con, uint16_t kh,
                            const uint8_t *data, uint64_t dataLen, uint8_t *out, uint64_t *outLen);
uint32_t COSAPI_SKF_EncryptUpdate(void *cosCtx, _deviceContext *ctx, uint16_t app, uint16_t con, uint16_t kh,
                                  const uint8_t *data, uint64_t dataLen, uint8_t *out, uint64_t *outLen);
uint32_t COSAPI_SKF_EncryptFinal(void *cosCtx, _deviceContext *ctx, uint16_t app, uint16_t con, uint16_t kh,
                                 const uint8_t *data, uint64_t dataLen, uint8_t *out, uint64_t *outLen);
uint32_t COSAPI_SKF_DecryptInit(void *cosCtx, _deviceContext *ctx, uint16_t app, uint16_t con, uint16_t kh,
                                uint32_t algId, const uint8_t *iv, uint64_t ivLen, uint32_t padding,
                                uint32_t feedBitLen);
uint32_t COSAPI_SKF_Decrypt(void *cosCtx, _deviceContext *ctx, uint16_t app, uint16_t con, uint16_t kh,
                            const uint8_t *data, uint64_t dataLen, uint8_t *out, uint64_t *outLen);
uint32_t COSAPI_SKF_DecryptUpdate(void *cosCtx, _deviceContext *ctx, uint16_t app, uint16_t con, uint16_t kh,
                                  const uint8_t *data, uint64_t dataLen, uint8_t *out, uint64_t *outLen);
uint32_t COSAPI_SKF_DecryptFinal(void *cosCtx, _deviceContext *ctx, uint16_t app, uint16_t con, uint16_t kh,
                                 const uint8_t *data, uint64_t dataLen, uint8_t *out, uint64_t *outLen);
uint32_t COSAPI_SKF_MACInit(void *cosCtx, _deviceContext *ctx, uint16_t app, uint16_t con, uint16_t kh, uint32_t algId,
                            const uint8_t *iv, uint64_t ivLen, uint32_t padding, uint32_t feedBitLen);
uint32_t COSAPI_SKF_MAC(void *cosCtx, _deviceContext *ctx, uint16_t app, uint16_t con, uint16_t kh, const uint8_t *data,
                        uint64_t dataLen, uint8_t *out, uint64_t *outLen);
uint32_t COSAPI_SKF_MACUpdate(void *cosCtx, _deviceContext *ctx, uint16_t app, uint16_t con, uint16_t kh,
                              const uint8_t *data, uint64_t dataLen);
uint32_t COSAPI_SKF_MACFinal(void *cosCtx, _deviceContext *ctx, uint16_t app, uint16_t con, uint16_t kh,
                             const uint8_t *data, uint64_t dataLen, uint8_t *out, uint64_t *outLen);
uint32_t COSAPI_SKF_DigestInit(void *cosCtx, _deviceContext *ctx, uint32_t hashAlg, uint32_t pubKeyBits,
                               const uint8_t *pubKey, uint64_t pubKeyLen, const uint8_t *id, uint64_t idLen);
uint32_t COSAPI_SKF_Digest(void *cosCtx, _deviceContext *ctx, uint32_t hashAlg, const uint8_t *data, uint64_t dataLen,
                           uint8_t *out, uint64_t *outLen);
uint32_t COSAPI_SKF_DigestUpdate(void *cosCtx, _deviceContext *ctx, const uint8_t *data, uint64_t dataLen);
uint32_t COSAPI_SKF_DigestFinal(void *cosCtx, _deviceContext *ctx, uint32_t hashAlg, const uint8_t *data,
                                uint64_t dataLen, uint8_t *out, uint64_t *outLen);
uint32_t COSAPI_SKF_DestroySessionKey(void *cosCtx, _deviceContext *ctx, uint16_t app, uint16_t con, uint16_t kh);
uint32_t COSAPI_SKF_GenExtRSAKey(void *cosCtx, _deviceContext *ctx, uint16_t bits, _COSAPI_SKF_RSAPRIVATEKEYBLOB *blob);
uint32_t COSAPI_SKF_GenRSAKeyPair(void *cosCtx, _deviceContext *ctx, uint16_t app, uint16_t con, uint16_t bits,
                                  uint8_t *out, uint64_t *outLen);
uint32_t COSAPI_SKF_ImportRSAKeyPair(void *cosCtx, _deviceContext *ctx, uint16_t app, uint16_t con, uint32_t symmAlgId,
                                     const uint8_t *wrappedKey, uint32_t wrappedKeyLen, uint32_t bits,
                                     const uint8_t *encPriKey, uint32_t encPriKeyLen);
uint32_t COSAPI_SKF_RSASignData(void *cosCtx, _deviceContext *ctx, uint16_t app, uint16_t con, uint8_t signFlag,
                                uint32_t hashAlg, const uint8_t *data, uint64_t dataLen, uint8_t *out,
                                uint64_t *outLen);
uint32_t COSAPI_SKF_RSAVerify(void *cosCtx, _deviceContext *ctx, uint8_t signFlag, uint32_t hashAlg, uint32_t bits,
                              const uint8_t *pubKey, uint64_t pubKeyLen, const uint8_t *data, uint64_t dataLen,
                              const uint8_t *sig, uint64_t sigLen);
uint32_t COSAPI_SKF_RSAExportSessionKey(void *cosCtx, _deviceContext *ctx, uint16_t app, uint16_t con, uint32_t algId,
                                        uint32_t bits, const uint8_t *pubKey, uint64_t pubKeyLen, uint8_t *out,
                                        uint64_t *outLen, uint16_t *kh);
uint32_t COSAPI_SKF_RSAExportSessionKeyEx(void *cosCtx, _deviceContext *ctx, uint16_t app, uint16_t con, uint16_t kh,
                                          uint32_t bits, const uint8_t *pubKey, uint64_t pubKeyLen, uint8_t *out,
                                          uint64_t *outLen);
uint32_t COSAPI_SKF_ExtRSAPubKeyOperation(void *cosCtx, _deviceContext *ctx, uint32_t bits, const uint8_t *pubKey,
                                          uint64_t pubKeyLen, const uint8_t *input, uint64_t inputLen, uint8_t *out,
                                          uint64_t *outLen);
uint32_t COSAPI_SKF_ExtRSAPriKeyOperation(void *cosCtx, _deviceContext *ctx, _COSAPI_SKF_RSAPRIVATEKEYBLOB *blob,
                                          const uint8_t *input, uint64_t inputLen, uint8_t *out, uint64_t *outLen);
/* Index-form fingerprint verification of the smart key (its fingerprint
   family, not its SKF family). */
uint32_t COSAPI_SKF_VerifyFP(void *cosCtx, _deviceContext *ctx, uint16_t fpIndex);
uint32_t COSAPI_SKF_SendCmd(void *cosCtx, _deviceContext *ctx, const uint8_t *cmd, uint64_t cmdLen, uint8_t *out,
                            uint64_t *outLen);

COSAPI_EXPORT_END

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#define COSAPI_OPS_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define COSAPI_OPS_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif
COSAPI_OPS_STATIC_ASSERT(sizeof(_COSAPI_FPRecord) == 24, "_COSAPI_FPRecord is 24 bytes");
COSAPI_OPS_STATIC_ASSERT(sizeof(_COSAPI_EnrollFPMessage) == 40, "_COSAPI_EnrollFPMessage is 40 bytes");
COSAPI_OPS_STATIC_ASSERT(sizeof(_COSAPI_VerifyFPMessage) == 40, "_COSAPI_VerifyFPMessage is 40 bytes");
COSAPI_OPS_STATIC_ASSERT(sizeof(_COSAPI_VerifyFPResult) == 32, "_COSAPI_VerifyFPResult is 32 bytes");
COSAPI_OPS_STATIC_ASSERT(sizeof(_COSAPI_DevInfo) == 280, "_COSAPI_DevInfo is 280 bytes");
COSAPI_OPS_STATIC_ASSERT(offsetof(_COSAPI_DevInfo, serialNumber) == 4, "serialNumber at 4");
COSAPI_OPS_STATIC_ASSERT(offsetof(_COSAPI_DevInfo, fpIndexLimit) == 68, "fpIndexLimit at 68");
COSAPI_OPS_STATIC_ASSERT(offsetof(_COSAPI_DevInfo, infoText) == 82, "infoText at 82");
COSAPI_OPS_STATIC_ASSERT(offsetof(_COSAPI_DevInfo, infoWord) == 276, "infoWord at 276");
COSAPI_OPS_STATIC_ASSERT(sizeof(_COSAPI_SKF_DevInfo) == 234, "_COSAPI_SKF_DevInfo is 234 bytes");
COSAPI_OPS_STATIC_ASSERT(offsetof(_COSAPI_SKF_DevInfo, algSymCap) == 200, "algSymCap at 200");
COSAPI_OPS_STATIC_ASSERT(sizeof(_COSAPI_SKF_PinInfo) == 3, "_COSAPI_SKF_PinInfo is 3 bytes");
COSAPI_OPS_STATIC_ASSERT(sizeof(_COSAPI_SKF_AppOpenInfo) == 10, "_COSAPI_SKF_AppOpenInfo is 10 bytes");
COSAPI_OPS_STATIC_ASSERT(sizeof(_COSAPI_SKF_ContainerInfo) == 11, "_COSAPI_SKF_ContainerInfo is 11 bytes");
COSAPI_OPS_STATIC_ASSERT(sizeof(Struct_cosAPPLICATIONINFO) == 80, "Struct_cosAPPLICATIONINFO is 80 bytes");
COSAPI_OPS_STATIC_ASSERT(offsetof(Struct_cosAPPLICATIONINFO, appShort) == 78, "appShort at 78");
COSAPI_OPS_STATIC_ASSERT(sizeof(_COSAPI_SKF_FileAttr) == 44, "_COSAPI_SKF_FileAttr is 44 bytes");
COSAPI_OPS_STATIC_ASSERT(sizeof(_COSAPI_SKF_FileInfo) == 12, "_COSAPI_SKF_FileInfo is 12 bytes");
COSAPI_OPS_STATIC_ASSERT(sizeof(_COSAPI_SKF_RSAPRIVATEKEYBLOB) == 1164, "_COSAPI_SKF_RSAPRIVATEKEYBLOB is 1164 bytes");
COSAPI_OPS_STATIC_ASSERT(offsetof(_COSAPI_SKF_RSAPRIVATEKEYBLOB, Coefficient) == 1036, "Coefficient at 1036");
#undef COSAPI_OPS_STATIC_ASSERT

#endif
