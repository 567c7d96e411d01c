/*
 * The vendor commands of the fingerprint disk's boot loader, sent through a
 * disk-loader sender: a write (command block and an optional data block) and
 * a read of a fixed answer length.
 */
#ifndef COSAPI_DISKLOADERCOMMAND_H
#define COSAPI_DISKLOADERCOMMAND_H

#include <stdint.h>

#include "senders/BaseAPIEx_SimpleDisk.h"
#include "protocol/CmdSet_RUV.h"

class DiskLoaderCommand {
public:
    /* Command bytes of the loader. */
    static constexpr uint8_t kHandshake = 0xC0;
    static constexpr uint8_t kStart = 0xC1;
    static constexpr uint8_t kErase = 0xC3;
    static constexpr uint8_t kDownload = 0xC5;
    /* Targets of kStart: the user firmware, or (from the test firmware) the
     * loader again. */
    static constexpr uint32_t kStartUserFirmware = 0;
    static constexpr uint32_t kStartLoader = 0x10000;

    /* A data-out command; BASEAPI_INVALID without a sender; the sender's code. */
    static uint32_t write(BaseAPIEx_SimpleDisk *sender, void *devHandle, _deviceContext *ctx, uint8_t cmd,
                          const uint8_t *params, uint64_t paramsLen, const uint8_t *data, uint64_t dataLen);
    /* A data-in command asking for answerLen bytes; the answer is in response. */
    static uint32_t read(BaseAPIEx_SimpleDisk *sender, void *devHandle, _deviceContext *ctx, uint8_t cmd,
                         const uint8_t *params, uint64_t paramsLen, uint64_t answerLen, CmdSet_RUV *response);
    /* kStart with a target, as a write. */
    static uint32_t start(BaseAPIEx_SimpleDisk *sender, void *devHandle, _deviceContext *ctx, uint32_t target);
};

#endif
