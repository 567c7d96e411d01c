/*
 * Framer of the safe disk: CmdSet_Meriva commands in a transport envelope
 * (command block length, command block, payload) for the SCSI transports.
 * In framed mode the payload is the disk frame
 *
 *   len(2) 55 AA 00 cmd 00 00 n(2) payload CRC-16(2)
 *
 * and the answer frame is  b0 b1 b2 cmd 00 status m(2) payload CRC-16(2);
 * in raw mode payload and answer travel as they are. With channel
 * parameters the payload and the answer are AES-256-ECB encrypted.
 *
 * The Sage framer (CmdProtocal_Sage) is the same design; the shared work is
 * done here by wrapDisk/unwrapDisk with the flavour telling the differences.
 */
#ifndef COSAPI_CMDPROTOCAL_SAFEDISK_H
#define COSAPI_CMDPROTOCAL_SAFEDISK_H

#include "protocol/CmdProtocal.h"
#include "protocol/CmdSet_Meriva.h"

/* Exchange parameters of a safe-disk command (copied byte for byte). */
class ProtocalParam_SafeDisk : public ProtocalParam {
public:
    uint8_t rawMode = 0;       /* non-zero: no disk frame */
    uint64_t answerLength = 0; /* bytes asked of the disk by a data-in command */
    const uint8_t *cdb = nullptr;
    uint64_t cdbLen = 0;   /* at most 16 */
    uint8_t direction = 0; /* 0 data-in (no payload), 1 data-out; set by the sender */
};

/* Disk frame layout. */
#define DISK_FRAME_OVERHEAD     12u /* request: length field, header, CRC */
#define DISK_FRAME_MAX_LENFIELD 0xFFFFu
#define DISK_ANSWER_HEADER      8u
#define DISK_ANSWER_OVERHEAD    10u /* answer: header and CRC */
#define DISK_CDB_MAX            16u
#define DISK_KEY_LEN            32u

enum DiskFlavour { DISK_FLAVOUR_SAFEDISK, DISK_FLAVOUR_SAGE };

/* What the disk framers read of an exchange record. */
struct DiskExchange {
    uint8_t rawMode;
    const uint8_t *cdb;
    uint64_t cdbLen;
    uint8_t direction;
};

class CmdProtocal_SafeDisk : public CmdProtocal {
public:
    uint32_t wrapCmd(CmdCryptParam *crypt, ProtocalParam *param, CmdSet *request, uint8_t *out,
                     uint64_t *outLen) override;
    uint32_t unwrapCmd(CmdCryptParam *crypt, ProtocalParam *param, const uint8_t *data, uint64_t len,
                       CmdSet *response) override;

    static uint32_t wrapCmd_Meriva(const CmdCryptParam *crypt, ProtocalParam_SafeDisk *param,
                                   const CmdSet_Meriva *request, uint8_t *out, uint64_t *outLen);
    static uint32_t unwrapCmd_Meriva(const CmdCryptParam *crypt, ProtocalParam_SafeDisk *param, const uint8_t *data,
                                     uint64_t len, CmdSet_Meriva *response);

    /* The work of both disk framers. exchange null: ARGUMENTBAD. */
    static uint32_t wrapDisk(DiskFlavour flavour, const CmdCryptParam *crypt, const DiskExchange *exchange,
                             const CmdSet_Meriva *request, uint8_t *out, uint64_t *outLen);
    /* A framed answer whose header, payload and CRC do not all lie inside
     * the (decrypted) bytes received is RECEIVE_DATA_INVALID. */
    static uint32_t unwrapDisk(DiskFlavour flavour, const CmdCryptParam *crypt, const DiskExchange *exchange,
                               const uint8_t *data, uint64_t len, CmdSet_Meriva *response);
};

#endif
