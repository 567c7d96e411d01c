/*
 * Framer contract. A framer turns a request command set into the bytes to
 * send and received bytes into a response set; it holds no state.
 *
 * The base also carries the handlers that several framers share: the
 * fingerprint-module frame (EF 01 FF FF, flag word, length, payload,
 * CRC-16/KERMIT sent high byte first; payload SM4-CBC encrypted when a
 * channel key is given), the caller-built module frame, the raw byte
 * stream and the APDU / reader messages, plus the output and answer rules
 * every handler follows.
 *
 * Dispatch: a framer picks the handler by the set's kind name and takes the
 * set as that kind's class with dynamic_cast, so a set whose name and class
 * disagree reaches the handler as null (ARGUMENTBAD) and is never misread.
 */
#ifndef COSAPI_CMDPROTOCAL_H
#define COSAPI_CMDPROTOCAL_H

#include <stdint.h>
#include <stddef.h>

#include "protocol/CmdSet.h"
#include "protocol/CmdSet_SModule.h"
#include "protocol/CmdSet_SModuleBin.h"
#include "protocol/CmdSet_BinStream.h"
#include "protocol/CmdSet_UKey.h"
#include "protocol/CmdSet_UKeyEx.h"
#include "protocol/CmdSet_UKeyEx_LittleEndian.h"
#include "protocol/CmdSet_Reader.h"
#include "protocol/CmdCryptParam.h"
#include "protocol/ProtocalParam.h"

extern "C" {
/* 256-entry table of the reflected polynomial 0x8408. */
extern const uint16_t crc16_ccitt_table[256];
/* CRC-16/KERMIT: reflected 0x1021, start 0, no final XOR ("123456789" gives
 * 0x2189). Frames carry it high byte first. */
uint16_t crc16_calc(const uint8_t *data, size_t len);
}

/* Module frame layout. */
#define MODULE_FRAME_HEADER_LEN  8u  /* EF 01 FF FF, flag word, length */
#define MODULE_FRAME_OVERHEAD    10u /* header and CRC */
#define MODULE_FRAME_MAX_PAYLOAD 0xFFFFu

class CmdProtocal {
public:
    CmdProtocal();
    virtual ~CmdProtocal();

    /* Number of sync bytes that open a received frame; NOT_SUPPORTED here. */
    virtual uint32_t getSyncByteLen(uint64_t *outLen);
    /* Whether data starts with the sync bytes; NOT_SUPPORTED here. */
    virtual uint32_t checkSyncBytes(const uint8_t *data, uint64_t len);
    /* Frames request into out; outLen is the capacity on entry and the frame
     * length on return (out null: length query). crypt null: plain. */
    virtual uint32_t wrapCmd(CmdCryptParam *crypt, ProtocalParam *param, CmdSet *request, uint8_t *out,
                             uint64_t *outLen) = 0;
    /* Reads the len received bytes at data into response. */
    virtual uint32_t unwrapCmd(CmdCryptParam *crypt, ProtocalParam *param, const uint8_t *data, uint64_t len,
                               CmdSet *response) = 0;

    /* Output rule: outLen null ARGUMENTBAD; out null stores the length;
     * capacity below frameLen BUFFER_TOO_SMALL, nothing written; otherwise
     * the frame is copied and its length stored. */
    static uint32_t putOutput(const uint8_t *frame, uint64_t frameLen, uint8_t *out, uint64_t *outLen);
    /* Answer rule: with inData, a capacity (inLen) below count gives
     * BUFFER_TOO_SMALL with inLen unchanged, otherwise the bytes are copied;
     * inLen becomes count. */
    static uint32_t putAnswer(CmdSet *response, const uint8_t *bytes, uint64_t count);

    /* Module frame of a CmdSet_SModule request; encrypted when crypt is given. */
    static uint32_t wrapCmd_SModule(CmdCryptParam *crypt, ProtocalParam *param, CmdSet_SModule *request, uint8_t *out,
                                    uint64_t *outLen);
    /* Reads one module frame: CRC, optional decryption, status, answer bytes.
     * A length field reaching past len, or an empty plain payload, gives
     * RECEIVE_DATA_INVALID. With crypt given (an encrypted channel) a plain
     * answer is taken only as a refusal: a failure code without data; a plain
     * success or plain answer data gives RECEIVE_DATA_INVALID. */
    static uint32_t unwrapCmd_SModule(CmdCryptParam *crypt, ProtocalParam *param, const uint8_t *data, uint64_t len,
                                      CmdSet_SModule *response);
    /* Caller-built frame (at least 9 bytes) with its CRC appended. */
    static uint32_t wrapCmd_SModuleBin(CmdCryptParam *crypt, ProtocalParam *param, CmdSet_SModuleBin *request,
                                       uint8_t *out, uint64_t *outLen);
    /* CRC-checked frame, everything but the CRC to inData, not decrypted. */
    static uint32_t unwrapCmd_SModuleBin(CmdCryptParam *crypt, ProtocalParam *param, const uint8_t *data, uint64_t len,
                                         CmdSet_SModuleBin *response);
    static uint32_t wrapCmd_BinStream(CmdCryptParam *crypt, ProtocalParam *param, CmdSet_BinStream *request,
                                      uint8_t *out, uint64_t *outLen);
    static uint32_t unwrapCmd_BinStream(CmdCryptParam *crypt, ProtocalParam *param, const uint8_t *data, uint64_t len,
                                        CmdSet_BinStream *response);

    /* APDU messages (the set's serialize) and their answers (data, SW1 SW2). */
    static uint32_t wrapCmd_UKey(CmdCryptParam *crypt, ProtocalParam *param, CmdSet_UKey *request, uint8_t *out,
                                 uint64_t *outLen);
    static uint32_t wrapCmd_UKeyEx(CmdCryptParam *crypt, ProtocalParam *param, CmdSet_UKeyEx *request, uint8_t *out,
                                   uint64_t *outLen);
    static uint32_t wrapCmd_UKeyEx_LittleEndian(CmdCryptParam *crypt, ProtocalParam *param,
                                                CmdSet_UKeyEx_LittleEndian *request, uint8_t *out, uint64_t *outLen);
    static uint32_t unwrapCmd_UKey(CmdCryptParam *crypt, ProtocalParam *param, const uint8_t *data, uint64_t len,
                                   CmdSet_UKey *response);
    static uint32_t unwrapCmd_UKeyEx(CmdCryptParam *crypt, ProtocalParam *param, const uint8_t *data, uint64_t len,
                                     CmdSet_UKeyEx *response);
    static uint32_t unwrapCmd_UKeyEx_LittleEndian(CmdCryptParam *crypt, ProtocalParam *param, const uint8_t *data,
                                                  uint64_t len, CmdSet_UKeyEx_LittleEndian *response);

    /* Dispatch helpers of the framers: each handles its kinds and returns
     * true with the handler's code in *rv, or returns false for a kind it
     * does not know. Module kinds: "CMDSET_SMODULE", "CMDSET_SMODULEBIN",
     * "CMDSET_BINSTREAM"; APDU kinds: "CMDSET_UKEY", "CMDSET_UKEYEX",
     * "CMDSET_UKEYEX_LITTLEENDIAN". */
    static bool wrapModuleKind(CmdCryptParam *crypt, ProtocalParam *param, CmdSet *request, uint8_t *out,
                               uint64_t *outLen, uint32_t *rv);
    static bool unwrapModuleKind(CmdCryptParam *crypt, ProtocalParam *param, const uint8_t *data, uint64_t len,
                                 CmdSet *response, uint32_t *rv);
    static bool wrapApduKind(CmdCryptParam *crypt, ProtocalParam *param, CmdSet *request, uint8_t *out,
                             uint64_t *outLen, uint32_t *rv);
    static bool unwrapApduKind(CmdCryptParam *crypt, ProtocalParam *param, const uint8_t *data, uint64_t len,
                               CmdSet *response, uint32_t *rv);

    /* Splits an answer message into its bytes and the trailing status word
     * (first of the two bytes high); under 2 bytes RECEIVE_DATA_INVALID. */
    static uint32_t unwrapStatusWord(const uint8_t *data, uint64_t len, CmdSet *response, uint16_t *sw);
};

#endif
