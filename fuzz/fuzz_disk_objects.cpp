// The disks' API objects reading answers that arrive through a transport of
// the harness's own, so that the real senders, framers and ciphers run
// before an object reads the answer: fingerprint lists, verification
// results, names, PIN state and retry counter, device information of every
// disk family, partition tables, challenge, ISO and sector reads.
//
// Input: selector byte (disk family, operation and capacity), then answer
// messages, each a 2-byte big-endian length and that many bytes. The
// harness wraps a message the way the disk would: for a read of the framed
// buffer command, byte 0 is the status, byte 1 picks the echo (even: the
// command last written, odd: byte 1 itself), the rest is the data, framed
// with its CRC and enciphered; for a raw read the message is the block as
// it is, enciphered where the command is keyed (whole blocks only; a
// message of another size goes out as it is).
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <vector>

#include "api/pin/AuthAPI_FPDiskQLMN.h"
#include "api/pin/AuthAPI_SageDisk.h"
#include "senders/BaseAPIEx_SafeDisk.h"
#include "senders/BaseAPIEx_SageTS.h"
#include "protocol/CmdProtocal.h"
#include "CommUtil_Crypto.h"
#include "api/device/DevAPI_FPDiskBase.h"
#include "api/device/DevAPI_FPDiskQLMN.h"
#include "api/device/DevAPI_SafeDisk.h"
#include "api/device/DevAPI_SageDisk.h"
#include "DeviceIo.h"
#include "api/disk/DiskAPI_FPDiskBase.h"
#include "api/disk/DiskAPI_FPDiskQLMN.h"
#include "api/shared/DiskCommand.h"
#include "api/disk/DiskAPI_SafeDisk.h"
#include "api/disk/DiskAPI_SageDisk.h"
#include "api/fingerprint/FPAPI_FPDiskBase.h"
#include "api/fingerprint/FPAPI_FPDiskQLMN.h"
#include "api/fingerprint/FPAPI_SageDisk.h"

namespace {

typedef std::vector<uint8_t> Bytes;
const _DEV_DEVTYPE kType = 0x1F10;

struct Feed {
    const uint8_t *data = nullptr;
    size_t len = 0;
    const uint8_t *key = nullptr;
    uint8_t lastCommand = 0;

    bool next(Bytes &msg)
    {
        if (len < 2)
            return false;
        const size_t n = ((size_t)data[0] << 8) | data[1];
        data += 2, len -= 2;
        const size_t take = n < len ? n : len;
        msg.assign(data, data + take);
        data += take, len -= take;
        return true;
    }
};
Feed g_feed;

Bytes cipher(const Bytes &plain)
{
    if (plain.empty() || plain.size() % 16 != 0 || g_feed.key == nullptr)
        return plain;
    Bytes out(plain.size() + 16);
    uint64_t outLen = out.size();
    if (CommUtil_aes256_ecb(g_feed.key, plain.data(), plain.size(), out.data(), &outLen, 0, 1) != 0)
        return plain;
    out.resize(outLen);
    return out;
}

bool keyedRead(const uint8_t *cdb)
{
    return cdb[0] == 0x3C && (cdb[1] == 0x04 || (cdb[1] == 0x05 && cdb[8] == 0x01));
}

int32_t fuzzConnect(const char *, _deviceContext *, void **out)
{
    *out = &g_feed;
    return DEVIO_RET_OK;
}
int32_t fuzzDisconnect(void *, _deviceContext *)
{
    return DEVIO_RET_OK;
}

int32_t fuzzSend(void *, _deviceContext *ctx, const uint8_t *cmd, uint64_t cmdLen, uint8_t *answer,
                 uint64_t *answerLength)
{
    if (ctx == nullptr || cmd == nullptr || cmdLen < 17 || cmd[0] != 16)
        return DEVIO_RET_ARGUMENTBAD;
    const uint8_t *cdb = cmd + 1;
    if (ctx->direction == DEVCTX_SEND_ONLY) {
        /* A framed write: remember its command byte (the frame is read by
           deciphering the block the way the disk would). */
        if (cdb[0] == 0x3B && cdb[1] == 0x02 && cmdLen >= 17 + 16 && g_feed.key != nullptr) {
            uint8_t plain[16 + 16];
            uint64_t plainLen = sizeof plain;
            if (CommUtil_aes256_ecb(g_feed.key, cmd + 17, 16, plain, &plainLen, 0, 0) == 0)
                g_feed.lastCommand = plain[5];
        }
        return DEVIO_RET_OK;
    }
    Bytes msg;
    if (!g_feed.next(msg))
        return DEVIO_RET_COMMUNICATE_FAIL;
    Bytes wire;
    if (cdb[0] == 0x3C && cdb[1] == 0x01) {
        const uint8_t status = msg.size() > 0 ? msg[0] : 0;
        const uint8_t echo = msg.size() > 1 && (msg[1] & 1) ? msg[1] : g_feed.lastCommand;
        const size_t m = msg.size() > 2 ? msg.size() - 2 : 0;
        Bytes frame = {0, 0, 0, echo, 0, status, (uint8_t)(m >> 8), (uint8_t)m};
        frame.insert(frame.end(), msg.begin() + (msg.size() > 2 ? 2 : msg.size()), msg.end());
        const uint16_t crc = crc16_calc(frame.data(), frame.size());
        frame.push_back((uint8_t)(crc >> 8));
        frame.push_back((uint8_t)crc);
        frame.resize((frame.size() + 511) / 512 * 512, 0);
        wire = cipher(frame);
    } else {
        wire = keyedRead(cdb) ? cipher(msg) : msg;
    }
    const uint64_t n = wire.size() < *answerLength ? wire.size() : *answerLength;
    if (n > 0)
        memcpy(answer, wire.data(), n);
    *answerLength = n;
    return DEVIO_RET_OK;
}

void noPause(uint32_t) {}

void *handle()
{
    static void *h = nullptr;
    if (h == nullptr) {
        /* The disks' pauses after a lock or unlock are not waited here. */
        Disk_SetPauseHook(noPause);
        static const _DEV_FUNC_LIST list = {nullptr, fuzzConnect, fuzzDisconnect, fuzzSend, nullptr};
        if (DeviceIo_AddUserDeviceType(kType, &list) != DEVIO_RET_OK)
            return nullptr;
        _DEV_ENUM_ELEMENT el;
        memset(&el, 0, sizeof el);
        el.devType = kType;
        if (DeviceIo_Connect_Ex(&el, nullptr, &h) != DEVIO_RET_OK)
            h = nullptr;
    }
    return h;
}

/* The fingerprint operations whose answers an object reads. */
void fingerprints(FPAPI &fp, void *h, uint8_t cap)
{
    const uint64_t n = cap == 0 ? 1 : cap;
    _COSAPI_FPRecord *list = nullptr;
    COSAPI_NewFPRecord(n, &list);
    uint64_t count = cap;
    fp.getFPList(h, nullptr, list, &count);
    _COSAPI_VerifyFPResult *results = nullptr;
    COSAPI_NewVerifyFPResult(n, &results);
    count = cap;
    fp.getVerifyFPState(h, nullptr, nullptr, results, &count);
    _COSAPI_FPRecord newFP;
    COSAPI_InitFPRecord(&newFP);
    fp.enrollFP(h, nullptr, nullptr);
    fp.getEnrollFPState(h, nullptr, nullptr, &newFP);
    COSAPI_FreeFPRecord(&newFP);
    _COSAPI_FPRecord slot;
    COSAPI_InitFPRecord(&slot);
    COSAPI_InitFPRecord_Index(&slot, cap % 200);
    std::vector<char> name(cap);
    uint64_t len = cap;
    fp.readFPName(h, nullptr, &slot, name.data(), &len);
    COSAPI_DeleteVerifyFPResult(results, n);
    COSAPI_DeleteFPRecord(list, n);
}

void pins(AuthAPI &auth, void *h)
{
    uint64_t retries = 0;
    uint8_t state = 0;
    auth.getRetryCount(h, nullptr, 1, &retries);
    auth.getPINInitState(h, nullptr, 1, &state);
}

void partitions(DiskAPI &disk, void *h, uint8_t cap)
{
    std::vector<_COSAPI_LunInfo> luns(cap == 0 ? 1 : cap);
    uint64_t count = cap;
    disk.getPartitionInfo(h, nullptr, luns.data(), &count);
    disk.lockDisk(h, nullptr, 0);
    disk.unlockDisk(h, nullptr, 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    void *h = handle();
    if (h == nullptr || size < 2)
        return 0;
    const uint8_t family = data[0] % 4, cap = data[1];
    g_feed.data = data + 2;
    g_feed.len = size - 2;
    g_feed.lastCommand = 0;
    _COSAPI_DevInfo info;
    memset(&info, 0, sizeof info);
    switch (family) {
    case 0: {
        BaseAPIEx_Sage sender;
        g_feed.key = sender.cryptParam.key;
        FPAPI_SageDisk fp(&sender);
        AuthAPI_SageDisk auth(&sender);
        DevAPI_SageDisk dev(&sender);
        DiskAPI_SageDisk disk(&sender);
        dev.initdevice(h, nullptr);
        dev.getDeviceInfo(h, nullptr, 0x419, &fp, &info);
        fingerprints(fp, h, cap);
        pins(auth, h);
        partitions(disk, h, cap);
        _Sage_DiskInfo diskInfo;
        dev.getDiskInfo(h, nullptr, &diskInfo);
        break;
    }
    case 1: {
        BaseAPIEx_SageTS sender;
        g_feed.key = sender.cryptParam.key;
        FPAPI_FPDiskQLMN fp(&sender);
        AuthAPI_FPDiskQLMN auth(&sender);
        DevAPI_FPDiskQLMN dev(&sender);
        DiskAPI_FPDiskQLMN disk(&sender);
        dev.getDeviceInfo(h, nullptr, 0x1E419, &fp, &info);
        fingerprints(fp, h, cap);
        pins(auth, h);
        partitions(disk, h, cap);
        break;
    }
    case 2: {
        BaseAPIEx_SageTS sender;
        g_feed.key = sender.cryptParam.key;
        FPAPI_FPDiskType3 fp(&sender);
        DevAPI_FPDiskType3 dev(&sender);
        DiskAPI_FPDiskType3 disk(&sender);
        dev.getDeviceInfo(h, nullptr, 0x1E419, &fp, &info);
        uint8_t challenge[64];
        uint64_t len = cap % sizeof challenge;
        dev.getChallenge(h, nullptr, challenge, &len);
        std::vector<uint8_t> iso(cap + 1u);
        len = iso.size();
        dev.readISO(h, nullptr, 0, iso.data(), &len);
        partitions(disk, h, cap);
        break;
    }
    default: {
        BaseAPIEx_SafeDisk sender;
        g_feed.key = sender.cryptParam.key;
        DevAPI_SafeDisk dev(&sender);
        DiskAPI_SafeDisk disk(&sender);
        dev.initdevice(h, nullptr);
        dev.getDeviceInfo(h, nullptr, DEVINFO_SERIAL_NUMBER, nullptr, &info);
        std::vector<_COSAPI_LunInfo> luns(cap == 0 ? 1 : cap);
        uint64_t count = cap;
        disk.getPartitionInfo(h, nullptr, luns.data(), &count);
        const uint64_t sectors = cap % 4;
        std::vector<uint8_t> block(sectors * 512 + 1);
        disk.readBlockData(h, nullptr, 0, block.data(), sectors);
        break;
    }
    }
    g_feed.key = nullptr;
    return 0;
}
