/*
 * The SCSI generic transport's judgement of what a device or driver put in
 * a finished SG_IO request, and of the caller's transport envelope: the
 * count of received bytes never exceeds what was asked for.
 */
#include "ScsiGeneric.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < sizeof(sg_io_hdr_t) + 9)
        return 0;
    sg_io_hdr_t io;
    memcpy(&io, data, sizeof io);
    io.cmdp = nullptr;
    io.dxferp = nullptr;
    io.sbp = nullptr;
    io.usr_ptr = nullptr;
    const uint8_t *rest = data + sizeof io;
    int rc = static_cast<int8_t>(rest[0]);
    uint64_t requested;
    memcpy(&requested, rest + 1, sizeof requested);
    uint64_t received = 0;
    if (MassStorage_Inner_SgVerdict(rc, &io, requested, &received) == DEVIO_RET_OK && received > requested)
        __builtin_trap();

    /* The tail as an envelope, in both directions. */
    const uint8_t *envelope = rest + 9;
    size_t envelopeLength = size - sizeof io - 9;
    uint8_t answer[4];
    uint64_t answerLength = requested;
    for (uint32_t direction : {0u, 1u, 2u}) {
        _deviceContext ctx;
        memset(&ctx, 0, sizeof ctx);
        ctx.direction = direction;
        if (MassStorage_Inner_CheckEnvelope(&ctx, envelopeLength ? envelope : nullptr, envelopeLength, answer,
                                            &answerLength) == DEVIO_RET_OK &&
            (envelope[0] == 0 || envelope[0] > MASSSTORAGE_MAX_CDB || 1u + envelope[0] > envelopeLength))
            __builtin_trap();
    }
    return 0;
}
