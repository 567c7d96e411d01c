/*
 * What the fingerprint, self-test and device-management objects of the
 * modules that speak the module command set (one command byte, optional
 * data; the answer's first byte is the module's confirmation code) share:
 * the command codes, the pure readers of module answers and one exchange on
 * each of the four senders.
 *
 * The answer readers (SModuleFP_*) check every length against the bytes
 * that actually arrived.
 */
#ifndef COSAPI_SMODULEFP_H
#define COSAPI_SMODULEFP_H

#include <stdint.h>

#include "senders/BaseAPIEx_BHolmModule.h"
#include "senders/BaseAPIEx_SerialFPModule.h"
#include "senders/BaseAPIEx_USBKey.h"
#include "senders/BaseAPIEx_WBFKey.h"
#include "COSAPI.h"
#include "protocol/CmdCryptParam.h"
#include "protocol/CmdSet_SModule.h"
#include "protocol/RecvParser_SModule.h"

/* Answer of module command 0xA1, byte for byte. */
struct _AutoModuleSysParam {
    uint8_t version[4];
    uint8_t fpIndexLimit; /* one past the highest slot */
    uint8_t fpIndexBase;  /* lowest slot */
    uint8_t serialNumber[16];
    uint8_t identification[16];
};
static_assert(sizeof(_AutoModuleSysParam) == 38, "_AutoModuleSysParam is the 38-byte answer");

/* Module commands of the fingerprint and self-test operations. */
enum : uint8_t {
    SMODULE_FP_CMD_ENROLL = 0x31,
    SMODULE_FP_CMD_STATE = 0xF1,
    SMODULE_FP_CMD_VERIFY_RANGE = 0x32,
    SMODULE_FP_CMD_VERIFY_LIST = 0x33,
    SMODULE_FP_CMD_ABORT = 0xF2,
    SMODULE_FP_CMD_CALIBRATE = 0x40,
    SMODULE_FP_CMD_INDEX_TABLE = 0x1F,
    SMODULE_FP_CMD_DELETE = 0x0C,
    SMODULE_FP_CMD_DELETE_ALL = 0x0D,
    SMODULE_FP_CMD_IMAGE0 = 0x43,
    SMODULE_FP_CMD_SYSPARAM = 0xA1,
    SMODULE_FP_CMD_SELFTEST = 0xFE,
    SMODULE_FP_CMD_CHECK_VALID = 0x08,
};

#define SMODULE_FP_SLOTS             256u
#define SMODULE_FP_BITMAP_LEN        32u
#define SMODULE_FP_VERIFY_RESULT_LEN 4u
#define SMODULE_FP_IMAGE_TIMEOUT_MS  60000u
#define SMODULE_FP_STATE_RESENDS     10u
#define SMODULE_FP_MAX_WIRE_SLOT     0xFFFFu /* a slot in two bytes */
#define SMODULE_FP_MAX_LIST_SLOT     0xFFu   /* a slot in verification by list */

/* ---- Pure answer parsers (no device, no state) -------------------------- */

/* Verification result: slot (2 bytes, high first) and score (2 bytes, high
 * first); later bytes are ignored. RECEIVE_DATA_INVALID under 4 bytes. */
uint32_t SModuleFP_ParseVerifyResult(const uint8_t *data, uint64_t len, uint64_t *slot, int32_t *score);

/* Occupancy bitmap (bit n%8 of byte n/8 = slot n; only the first 32 bytes
 * count). list null: *count = number of occupied slots. list given: *count
 * is its capacity; too small gives BUFFER_TOO_SMALL with the needed count
 * and the list untouched; else the slots in ascending order as index
 * records and *count = their number. Under 32 bytes: RECEIVE_DATA_INVALID,
 * nothing written. */
uint32_t SModuleFP_ParseIndexTable(const uint8_t *data, uint64_t len, _COSAPI_FPRecord *list, uint64_t *count);

/* Answer bytes handed out whole: out null stores the length; a capacity in
 * *outLen below len gives BUFFER_TOO_SMALL with *outLen unchanged. */
uint32_t SModuleFP_CopyAnswer(const uint8_t *data, uint64_t len, uint8_t *out, uint64_t *outLen);

/* First 38 bytes of a system-parameter answer; RECEIVE_DATA_INVALID (param
 * untouched) when fewer arrived. */
uint32_t SModuleFP_ParseSysParam(const uint8_t *data, uint64_t len, _AutoModuleSysParam *param);

/* Length of the answer data a response holds (0 without a receive buffer). */
uint64_t SModuleFP_AnswerLength(const CmdSet_SModule &response);

/* ---- One exchange on each sender ------------------------------------------ */

/* crypt: the channel of this exchange (the sender's sessionCrypt, or null
 * for a plain one). Serial: with a parser the sender's repeating form,
 * without one the plain exchange. USB: timeoutMs applies to every report of
 * the exchange; 0 takes the caller's block time-out when the block has one,
 * else no limit. USB, WBF and mass storage get a fresh protocol
 * record of their kind (mass storage: every field clear, answers of the
 * default length). A sender failure is returned unchanged. */
uint32_t SModuleFP_Send(BaseAPIEx_SerialFPModule *sender, RecvParser_SModule *parser, void *devHandle,
                        _deviceContext *ctx, CmdCryptParam *crypt, CmdSet_SModule *request, CmdSet_SModule *response);
uint32_t SModuleFP_Send(BaseAPIEx_USBKey *sender, uint64_t timeoutMs, void *devHandle, _deviceContext *ctx,
                        CmdCryptParam *crypt, CmdSet_SModule *request, CmdSet_SModule *response);
uint32_t SModuleFP_Send(BaseAPIEx_WBFKey *sender, void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt,
                        CmdSet_SModule *request, CmdSet_SModule *response);
uint32_t SModuleFP_Send(BaseAPIEx_BHolmModule *sender, void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt,
                        CmdSet_SModule *request, CmdSet_SModule *response);

/* The most data bytes one module command carries through the sender, in
 * the channel when the sender has one open (sessionCrypt): the module
 * frame's room within what the carrier takes (the whole frame in one HID
 * message or one WBF envelope body; behind the command block on mass
 * storage; as it is on the serial line). */
uint64_t SModuleFP_DataRoom(const BaseAPIEx_SerialFPModule *sender);
uint64_t SModuleFP_DataRoom(const BaseAPIEx_USBKey *sender);
uint64_t SModuleFP_DataRoom(const BaseAPIEx_WBFKey *sender);
uint64_t SModuleFP_DataRoom(const BaseAPIEx_BHolmModule *sender);

/* ---- What differs between the four senders, in one shape ------------------ */

/* One exchange with the sender's default record. repeatParser: the parser
 * under which a sender that has a repeating form (the serial sender)
 * repeats the exchange; null for one plain exchange. Senders without such
 * a form make one exchange whatever it is. */
inline uint32_t SModuleFP_Exchange(BaseAPIEx_SerialFPModule *sender, RecvParser_SModule *repeatParser, void *devHandle,
                                   _deviceContext *ctx, CmdCryptParam *crypt, CmdSet_SModule *request,
                                   CmdSet_SModule *response)
{
    return SModuleFP_Send(sender, repeatParser, devHandle, ctx, crypt, request, response);
}
inline uint32_t SModuleFP_Exchange(BaseAPIEx_USBKey *sender, RecvParser_SModule *, void *devHandle, _deviceContext *ctx,
                                   CmdCryptParam *crypt, CmdSet_SModule *request, CmdSet_SModule *response)
{
    return SModuleFP_Send(sender, 0, devHandle, ctx, crypt, request, response);
}
template <class Sender>
uint32_t SModuleFP_Exchange(Sender *sender, RecvParser_SModule *, void *devHandle, _deviceContext *ctx,
                            CmdCryptParam *crypt, CmdSet_SModule *request, CmdSet_SModule *response)
{
    return SModuleFP_Send(sender, devHandle, ctx, crypt, request, response);
}

/* Whether a sender keeps the module's feature record (its `feature`
 * member): every module sender but the mass-storage one. */
template <class Sender>
inline constexpr bool SModuleFP_SenderKeepsFeature = true;
template <>
inline constexpr bool SModuleFP_SenderKeepsFeature<BaseAPIEx_BHolmModule> = false;

/* One plain command of the serial loaders: code and data (null and 0 for
 * none) sent once without repeats, the confirmation code mapped as the
 * answer to code (RecvParser_SModule::answer2COSRet). withAnswer gives the response its receive buffer
 * first (answers whose data are read). */
uint32_t SModuleFP_PlainCommand(BaseAPIEx_SerialFPModule *sender, void *devHandle, _deviceContext *ctx, uint8_t code,
                                const uint8_t *data, uint64_t len, CmdSet_SModule *response, bool withAnswer);

#endif
