/*
 * Framer of the WBF family (USB WBF key, WBF fingerprint modules): every
 * enveloped command and answer is the prefix "TQRN" C0, a 2-byte big-endian
 * body length and the body (an extended APDU, a raw stream or a module
 * frame). Caller-built module frames travel without the envelope.
 */
#ifndef COSAPI_CMDPROTOCAL_WBFKEY_H
#define COSAPI_CMDPROTOCAL_WBFKEY_H

#include "protocol/CmdProtocal.h"

/* Prefixes of one WBF exchange. Made by the caller per command, never
 * copied. */
class ProtocalParam_WBFKey : public ProtocalParam {
public:
    ProtocalParam_WBFKey();
    ~ProtocalParam_WBFKey() override;

    ProtocalParam_WBFKey(const ProtocalParam_WBFKey &) = delete;
    ProtocalParam_WBFKey &operator=(const ProtocalParam_WBFKey &) = delete;

    uint8_t *sendPrefix;    /* "TQRN" C0, owned */
    uint64_t sendPrefixLen; /* 5 */
    uint8_t *recvPrefix;    /* "TQRN" C0, owned */
    uint64_t recvPrefixLen; /* 5 */
};

/* Largest body the 2-byte length field can announce. */
#define WBF_MAX_BODY 0xFFFFu

class CmdProtocal_WBFKey : public CmdProtocal {
public:
    uint32_t wrapCmd(CmdCryptParam *crypt, ProtocalParam *param, CmdSet *request, uint8_t *out,
                     uint64_t *outLen) override;
    uint32_t unwrapCmd(CmdCryptParam *crypt, ProtocalParam *param, const uint8_t *data, uint64_t len,
                       CmdSet *response) override;

    static uint32_t wrapCmd_UKeyEx(CmdCryptParam *crypt, ProtocalParam_WBFKey *param, CmdSet_UKeyEx *request,
                                   uint8_t *out, uint64_t *outLen);
    /* Answer: sw from the last two bytes received, data the body less 2. */
    static uint32_t unwrapCmd_UKeyEx(CmdCryptParam *crypt, ProtocalParam_WBFKey *param, const uint8_t *data,
                                     uint64_t len, CmdSet_UKeyEx *response);
    /* An empty stream still needs its data pointer. */
    static uint32_t wrapCmd_BinStream(CmdCryptParam *crypt, ProtocalParam_WBFKey *param, CmdSet_BinStream *request,
                                      uint8_t *out, uint64_t *outLen);
    static uint32_t unwrapCmd_BinStream(CmdCryptParam *crypt, ProtocalParam_WBFKey *param, const uint8_t *data,
                                        uint64_t len, CmdSet_BinStream *response);
    static uint32_t wrapCmd_SModuleBin(CmdCryptParam *crypt, ProtocalParam_WBFKey *param, CmdSet_SModuleBin *request,
                                       uint8_t *out, uint64_t *outLen);
    static uint32_t unwrapCmd_SModuleBin(CmdCryptParam *crypt, ProtocalParam_WBFKey *param, const uint8_t *data,
                                         uint64_t len, CmdSet_SModuleBin *response);
    static uint32_t wrapCmd_SModule(CmdCryptParam *crypt, ProtocalParam_WBFKey *param, CmdSet_SModule *request,
                                    uint8_t *out, uint64_t *outLen);
    /* The envelope's length must exceed 10 and fit in the bytes received. */
    static uint32_t unwrapCmd_SModule(CmdCryptParam *crypt, ProtocalParam_WBFKey *param, const uint8_t *data,
                                      uint64_t len, CmdSet_SModule *response);

private:
    /* Checks prefix and length field of an answer envelope: at least
     * minLen bytes, the receive prefix, and a body that lies inside the
     * bytes received. On success *body and *bodyLen locate the body. */
    static uint32_t openEnvelope(const ProtocalParam_WBFKey *param, const uint8_t *data, uint64_t len, uint64_t minLen,
                                 const uint8_t **body, uint64_t *bodyLen);
    /* openEnvelope of an answer to an APDU or a stream, after the checks of
     * the call's arguments: record, data, at least 2 bytes, response; the
     * answer has at least minAfterPrefix bytes after the prefix. */
    static uint32_t openAnswer(const ProtocalParam_WBFKey *param, const uint8_t *data, uint64_t len,
                               const CmdSet *response, uint64_t minAfterPrefix, const uint8_t **body,
                               uint64_t *bodyLen);
};

#endif
