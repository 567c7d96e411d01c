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
 * Dispatch: every framer lists the kinds it handles in a table of Kind rows
 * (kind name and handler pair), and its wrapCmd/unwrapCmd, defined with
 * CMDPROTOCAL_DISPATCH, hand the call to dispatchWrap/dispatchUnwrap with
 * that table; so a framer states only its kinds and its handlers. A handler
 * takes the set and the record as its own classes, cast with dynamic_cast,
 * so a set whose name and class disagree reaches it as null (ARGUMENTBAD)
 * and is never misread.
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
/* The longest frame before its CRC: header and the longest payload. */
#define MODULE_FRAME_MAX_BEFORE_CRC (MODULE_FRAME_HEADER_LEN + MODULE_FRAME_MAX_PAYLOAD)

namespace cmdprotocal_detail {
/* A kind's handler behind the table's common signature: the record and the
 * set go to it as the classes it takes (null when they are not). */
template <auto Handler>
struct AsKind;

template <class Crypt, class Param, class Set, uint32_t (*Handler)(Crypt *, Param *, Set *, uint8_t *, uint64_t *)>
struct AsKind<Handler> {
    static uint32_t wrap(CmdCryptParam *crypt, ProtocalParam *param, CmdSet *request, uint8_t *out, uint64_t *outLen)
    {
        return Handler(crypt, dynamic_cast<Param *>(param), dynamic_cast<Set *>(request), out, outLen);
    }
};

template <class Crypt, class Param, class Set, uint32_t (*Handler)(Crypt *, Param *, const uint8_t *, uint64_t, Set *)>
struct AsKind<Handler> {
    static uint32_t unwrap(CmdCryptParam *crypt, ProtocalParam *param, const uint8_t *data, uint64_t len,
                           CmdSet *response)
    {
        return Handler(crypt, dynamic_cast<Param *>(param), data, len, dynamic_cast<Set *>(response));
    }
};
}  // namespace cmdprotocal_detail

class CmdProtocal {
public:
    /* Whether a kind's handlers need a record passed (they may still not
     * read it). */
    enum class Record { optional, required };

    /* One row of a framer's dispatch table. */
    struct Kind {
        const char *name;
        uint32_t (*wrap)(CmdCryptParam *crypt, ProtocalParam *param, CmdSet *request, uint8_t *out, uint64_t *outLen);
        uint32_t (*unwrap)(CmdCryptParam *crypt, ProtocalParam *param, const uint8_t *data, uint64_t len,
                           CmdSet *response);
        Record record;
    };

    /* The row of kind name for the handler pair Wrap/Unwrap, static functions
     * of the form of wrapCmd_SModule/unwrapCmd_SModule whose record and set
     * may be any ProtocalParam and CmdSet classes. */
    template <auto Wrap, auto Unwrap>
    static constexpr Kind kind(const char *name, Record record = Record::optional)
    {
        return Kind{name, &cmdprotocal_detail::AsKind<Wrap>::wrap, &cmdprotocal_detail::AsKind<Unwrap>::unwrap, record};
    }

    /* A framer's rows, in the order their names are compared; empty for a
     * framer that handles no kind. */
    class KindTable {
    public:
        constexpr KindTable() : rows(nullptr), count(0) {}
        template <size_t N>
        constexpr KindTable(const Kind (&table)[N]) : rows(table), count(N)
        {}

        /* The row for set: no set ARGUMENTBAD; a kind name not in the table
         * CMDSET_UNSUPPORTED; a row that needs a record and param null
         * ARGUMENTBAD. */
        uint32_t select(const CmdSet *set, const ProtocalParam *param, const Kind **row) const;

    private:
        const Kind *rows;
        size_t count;
    };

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
    /* The output rule's first half, for a frame written in place: OK with
     * *write true when frameLen bytes are to be written to out, OK with
     * *write false after a length query (stored), or the failure. */
    static uint32_t prepareOutput(uint64_t frameLen, const uint8_t *out, uint64_t *outLen, bool *write);
    /* Answer rule: with inData, a capacity (inLen) below count gives
     * BUFFER_TOO_SMALL with inLen unchanged, otherwise the bytes are copied;
     * inLen becomes count. */
    static uint32_t putAnswer(CmdSet *response, const uint8_t *bytes, uint64_t count);

    /* The most data bytes that a module command (command byte and data)
     * carries in a frame of at most frameRoom bytes: header and CRC, a
     * payload of at most MODULE_FRAME_MAX_PAYLOAD bytes, padded in the
     * channel to whole blocks (1 to 16 bytes more). wrapCmd_SModule takes
     * what the frame's own fields hold; a carrier whose frames are shorter
     * gives its own room. */
    static uint64_t moduleDataRoom(bool channel, uint64_t frameRoom);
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
    /* A module answer in the channel met by an exchange written plain (no
     * crypt): the module answers each command as it came, plain or in the
     * channel, so this is the late answer of a command that an earlier
     * connection wrote in its channel and gave up on. The senders drop it as
     * they drop stray bytes before a frame, at most kMaxLateAnswersSkipped
     * times in one exchange, and read the exchange's own answer after it.
     * Only module command sets are judged: a raw frame (the pass-through) is
     * the caller's. */
    static bool lateAnswerInTheChannel(const CmdCryptParam *crypt, const uint8_t *frame, uint64_t len,
                                       const CmdSet *response);
    static const unsigned kMaxLateAnswersSkipped = 3;
    /* The arguments of a received module frame, checked before any byte is
     * read: data null ARGUMENTBAD, no more than the frame's overhead
     * RECEIVE_DATA_INVALID, response null ARGUMENTBAD. */
    static uint32_t checkModuleAnswer(const uint8_t *data, uint64_t len, const CmdSet *response);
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

    /* Splits an answer message into its bytes and the trailing status word
     * (first of the two bytes high); under 2 bytes RECEIVE_DATA_INVALID. */
    static uint32_t unwrapStatusWord(const uint8_t *data, uint64_t len, CmdSet *response, uint16_t *sw);

protected:
    /* What every framer's wrapCmd/unwrapCmd does: the row of the set's kind
     * (KindTable::select), then its handler. */
    static uint32_t dispatchWrap(KindTable kinds, CmdCryptParam *crypt, ProtocalParam *param, CmdSet *request,
                                 uint8_t *out, uint64_t *outLen);
    static uint32_t dispatchUnwrap(KindTable kinds, CmdCryptParam *crypt, ProtocalParam *param, const uint8_t *data,
                                   uint64_t len, CmdSet *response);
};

/* Defines Framer::wrapCmd and Framer::unwrapCmd as the dispatch through
 * kinds, the framer's table of Kind rows: the one definition of the two
 * operations that every framer overrides. */
#define CMDPROTOCAL_DISPATCH(Framer, kinds)                                                                            \
    uint32_t Framer::wrapCmd(CmdCryptParam *crypt, ProtocalParam *param, CmdSet *request, uint8_t *out,                \
                             uint64_t *outLen)                                                                         \
    {                                                                                                                  \
        return dispatchWrap(kinds, crypt, param, request, out, outLen);                                                \
    }                                                                                                                  \
    uint32_t Framer::unwrapCmd(CmdCryptParam *crypt, ProtocalParam *param, const uint8_t *data, uint64_t len,          \
                               CmdSet *response)                                                                       \
    {                                                                                                                  \
        return dispatchUnwrap(kinds, crypt, param, data, len, response);                                               \
    }

#endif
