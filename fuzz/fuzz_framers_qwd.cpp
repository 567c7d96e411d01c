// Answer lines of the serial loader.
#include <stddef.h>
#include <stdint.h>

#include "protocol/CmdProtocal_SerialQWD.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    uint8_t mode = data[0];
    CmdProtocal_SerialQWD framer;
    CmdSet_QWDTextCmd text;
    CmdSet_QWDBinCmd bin;
    // Bit 0 picks the binary or the text command set as the response; bits 0x20 and 0x40 act as in
    // the other framer harnesses.
    CmdSet *rsp = (mode & 1) ? static_cast<CmdSet *>(&bin) : static_cast<CmdSet *>(&text);
    if (!(mode & 0x20))
        rsp->resetInData();
    if (mode & 0x40)
        rsp->inLen = mode & 0x0F;
    // Everything after the mode byte is the answer line; a one-byte input gives a zero-length
    // answer.
    framer.unwrapCmd(nullptr, nullptr, data + 1, size - 1, rsp);
    return 0;
}
