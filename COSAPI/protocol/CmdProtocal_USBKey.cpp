/*
 * Frames reader commands as 80 ins p1 p2 Lc data and reads their answers through the shared
 * status-word unwrapper. The other six kinds in the table use functions inherited from
 * CmdProtocal, routed by CMDPROTOCAL_DISPATCH.
 */
#include "protocol/CmdProtocal_USBKey.h"

#include <string.h>

#include "COSAPI.h"

using F = CmdProtocal_USBKey;
/* The kinds this framer handles, in the order their names are compared. */
constexpr CmdProtocal::Kind kKinds[] = {
    CmdProtocal::kind<F::wrapCmd_UKey, F::unwrapCmd_UKey>(CMDSET_NAME_UKEY),
    CmdProtocal::kind<F::wrapCmd_UKeyEx, F::unwrapCmd_UKeyEx>(CMDSET_NAME_UKEYEX),
    CmdProtocal::kind<F::wrapCmd_UKeyEx_LittleEndian, F::unwrapCmd_UKeyEx_LittleEndian>(
        CMDSET_NAME_UKEYEX_LITTLEENDIAN),
    CmdProtocal::kind<F::wrapCmd_SModule, F::unwrapCmd_SModule>(CMDSET_NAME_SMODULE),
    CmdProtocal::kind<F::wrapCmd_Reader, F::unwrapCmd_Reader>(CMDSET_NAME_READER),
    CmdProtocal::kind<F::wrapCmd_BinStream, F::unwrapCmd_BinStream>(CMDSET_NAME_BINSTREAM),
    CmdProtocal::kind<F::wrapCmd_SModuleBin, F::unwrapCmd_SModuleBin>(CMDSET_NAME_SMODULEBIN),
};

uint32_t CmdProtocal_USBKey::wrapCmd_Reader(CmdCryptParam *, ProtocalParam *, CmdSet_Reader *request, uint8_t *out,
                                            uint64_t *outLen)
{
    if (request == nullptr || (request->dataLen > 0 && request->data == nullptr) || outLen == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    /* Lc is one byte: longer data is refused rather than sent truncated. */
    if (request->dataLen > 0xFF)
        return COSAPI_RET_ARGUMENTBAD;
    // Sized for the largest message the Lc check lets through, so the copy always fits.
    uint8_t message[5 + 0xFF];
    message[0] = 0x80;
    message[1] = request->ins;
    message[2] = request->p1;
    message[3] = request->p2;
    // Example: ins A4, p1 04, p2 00 and two data bytes give 80 A4 04 00 02 followed by the data,
    // seven bytes in all. With no data, Lc is 0.
    message[4] = (uint8_t)request->dataLen;
    if (request->dataLen > 0)
        memcpy(message + 5, request->data, request->dataLen);
    return putOutput(message, 5 + request->dataLen, out, outLen);
}

uint32_t CmdProtocal_USBKey::unwrapCmd_Reader(CmdCryptParam *, ProtocalParam *, const uint8_t *data, uint64_t len,
                                              CmdSet_Reader *response)
{
    // A null response reaches unwrapStatusWord with a null status-word pointer, and that case is
    // left to it.
    return unwrapStatusWord(data, len, response, response != nullptr ? &response->sw : nullptr);
}

CMDPROTOCAL_DISPATCH(CmdProtocal_USBKey, kKinds)
