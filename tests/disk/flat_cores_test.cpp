// Every disk COS type connects to its own core and API objects; the block
// disk's requests lie entirely in the transfer block; the Sage disk's own
// members (random bytes, disk information).
#include "api/device/DevAPI_CCoreBlockDisk.h"
#include "api/device/DevAPI_FPDiskBase.h"
#include "api/device/DevAPI_FPDiskQLMN.h"
#include "api/device/DevAPI_SafeDisk.h"
#include "api/device/DevAPI_SageDisk.h"
#include "api/disk/DiskAPI_CCoreBlockDisk.h"
#include "DiskRig.h"

using namespace disktest;

namespace {

// True only for a non-null object whose dynamic type is exactly T, so a class derived from T does
// not match.
template <class T, class Base>
bool is(Base *object)
{
    return object != nullptr && typeid(*object) == typeid(T);
}

// Each row's COS type must connect to the expected device class and a disk API. Only fingerprint
// families also get fingerprint and authentication APIs; the others refuse fingerprint and PIN
// calls.
TEST(DiskCores, EveryDiskTypeConnectsToItsOwnObjects)
{
    const struct {
        _COSAPI_COSTYPE cosType;
        DiskKind kind;
        // Checks the exact dynamic class of the instance's devAPI.
        bool (*devIsRight)(DevAPI *);
        // Whether fpAPI and authAPI must both be present; when false, the fingerprint and PIN
        // calls are expected to answer NOT_SUPPORTED.
        bool fingerprints;
    } rows[] = {
        {13, DiskKind::Sage, is<DevAPI_SageDisk, DevAPI>, true},
        {14, DiskKind::Sage, is<DevAPI_SageDisk, DevAPI>, true},
        {15, DiskKind::Sage, is<DevAPI_SageDisk, DevAPI>, true},
        {17, DiskKind::QLMN, is<DevAPI_FPDiskQLMN, DevAPI>, true},
        {19, DiskKind::Safe, is<DevAPI_SafeDisk, DevAPI>, false},
        {22, DiskKind::Type1, is<DevAPI_FPDiskType1, DevAPI>, true},
        {29, DiskKind::Type2, is<DevAPI_FPDiskType2, DevAPI>, true},
        {30, DiskKind::Type3, is<DevAPI_FPDiskType3, DevAPI>, true},
        {50, DiskKind::Safe, is<DevAPI_SafeDisk, DevAPI>, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.cosType);
        disksim::DiskDevice disk(row.kind);
        sim::FuncListRegistration reg(disk);
        PauseRecorder quiet;
        void *h = nullptr;
        ASSERT_EQ(sim::connectLikeCOSAPI(reg, row.cosType, &h), COSAPI_RET_OK);
        // Reaches the instance behind the flat handle through its inner context, so the test can
        // inspect which objects the connection built.
        COSInstance *inst = COSAPI_Inner_Context(h)->instance;
        EXPECT_TRUE(row.devIsRight(inst->devAPI));
        EXPECT_NE(inst->diskAPI, nullptr);
        EXPECT_EQ(inst->fpAPI != nullptr, row.fingerprints);
        EXPECT_EQ(inst->authAPI != nullptr, row.fingerprints);
        _COSAPI_DevInfo info;
        EXPECT_EQ(COSAPI_GetDeviceInfo(h, nullptr, DEVINFO_COS_TYPE, &info), COSAPI_RET_OK);
        EXPECT_EQ(info.cosType, row.cosType);
        if (!row.fingerprints) {
            uint64_t count = 1;
            // A count of 1 with a null list: the refusal has to come from the family itself,
            // before any buffer check.
            EXPECT_EQ(COSAPI_GetFPList(h, nullptr, nullptr, &count), COSAPI_RET_NOT_SUPPORTED);
            EXPECT_EQ(COSAPI_VerifyPIN(h, nullptr, 1, nullptr, 0), COSAPI_RET_NOT_SUPPORTED);
        }
        EXPECT_EQ(COSAPI_DisConnect(h, nullptr), COSAPI_RET_OK);
    }
}

// The block disk's transport request, as the transport would see it.
class BlockDiskTransport : public sim::FuncListDevice {
public:
    // Logs each transfer's sub-operation (0 without a context) and whether it carried no bytes. It
    // answers through ctx->param: sector size 4096 for GET_SIZE, and byteCount bytes of 0x42 for
    // READ. For READ and WRITE it keeps the first sector and byte count. With fail set, every
    // transfer returns COMMUNICATE_FAIL.
    int32_t transfer(const _deviceContext *ctx, const uint8_t *data, uint64_t len, uint64_t, sim::Bytes &) override
    {
        ops.push_back(ctx ? ctx->subOperation : 0);
        sentBytes.push_back(data == nullptr && len == 0);
        if (ctx && ctx->subOperation == DEVCTX_OP_GET_SIZE)
            static_cast<_device_paramter_getsize_sd *>(ctx->param)->sectorSize = 4096;
        if (ctx && ctx->subOperation == DEVCTX_OP_READ) {
            auto *p = static_cast<_device_paramter_read_sd *>(ctx->param);
            firstSector = p->firstSector, byteCount = p->byteCount;
            memset(p->data, 0x42, p->byteCount);
        }
        if (ctx && ctx->subOperation == DEVCTX_OP_WRITE) {
            auto *p = static_cast<_device_paramter_write_sd *>(ctx->param);
            firstSector = p->firstSector, byteCount = p->byteCount;
        }
        return fail ? DEVIO_RET_COMMUNICATE_FAIL : DEVIO_RET_OK;
    }
    std::vector<uint32_t> ops;
    // True when a transfer had a null data pointer and zero length, that is, when its request lay
    // only in the transfer block.
    std::vector<bool> sentBytes;
    uint64_t firstSector = 0, byteCount = 0;
    bool fail = false;
};

TEST(BlockDisk, RequestsLieInAPrivateTransferBlock)
{
    BlockDiskTransport transport;
    sim::FuncListRegistration reg(transport);
    void *h = nullptr;
    ASSERT_EQ(sim::connectLikeCOSAPI(reg, COSTYPE_CCORE_BLOCKDISK, &h), COSAPI_RET_OK);
    _deviceContext ctx;
    memset(&ctx, 0, sizeof ctx);
    // A timeout on the caller's block. The calls must still leave its subOperation and param
    // untouched, as checked further down.
    ctx.timeoutValid = 1, ctx.timeoutMs = 777;
    uint64_t size = 0;
    ASSERT_EQ(COSAPI_Disk_GetSecSize(h, &ctx, &size), COSAPI_RET_OK);
    EXPECT_EQ(size, 4096u);
    Bytes out(3 * 512, 0);
    ASSERT_EQ(COSAPI_Disk_ReadBlockData(h, &ctx, 77, out.data(), 3), COSAPI_RET_OK);
    EXPECT_EQ(transport.firstSector, 77u);
    // Three sectors give 3 × 512 = 1536 bytes, although GET_SIZE reported 4096: the byte count is
    // built from 512-byte sectors.
    EXPECT_EQ(transport.byteCount, 3u * 512);
    EXPECT_EQ(out, Bytes(3 * 512, 0x42));
    ASSERT_EQ(COSAPI_Disk_WriteBlockData(h, nullptr, 5, out.data(), 2), COSAPI_RET_OK);
    // Two sectors from the write: 2 × 512 = 1024.
    EXPECT_EQ(transport.byteCount, 1024u);
    EXPECT_EQ(transport.ops, std::vector<uint32_t>({DEVCTX_OP_GET_SIZE, DEVCTX_OP_READ, DEVCTX_OP_WRITE}));
    EXPECT_EQ(transport.sentBytes, std::vector<bool>({true, true, true}));
    // The caller's block is not changed.
    EXPECT_EQ(ctx.subOperation, 0u);
    EXPECT_EQ(ctx.param, nullptr);
    // Nothing that would make the transport write through a null pointer or
    // a wrapped byte count goes out.
    EXPECT_EQ(COSAPI_Disk_ReadBlockData(h, nullptr, 0, nullptr, 1), COSAPI_RET_ARGUMENTBAD);
    // 2^56 sectors times 512 is 2^65, which wraps a 64-bit byte count. Like the null buffer above,
    // it must be refused before any transfer, so ops stays at three entries.
    EXPECT_EQ(COSAPI_Disk_ReadBlockData(h, nullptr, 0, out.data(), 1ull << 56), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(COSAPI_Disk_GetSecSize(h, nullptr, nullptr), COSAPI_RET_ARGUMENTBAD);
    // The block disk has no lock; it answers NOT_SUPPORTED without sending anything.
    EXPECT_EQ(COSAPI_Disk_Lock(h, nullptr, 0), COSAPI_RET_NOT_SUPPORTED);
    EXPECT_EQ(transport.ops.size(), 3u);
    transport.fail = true;
    size = 9;
    EXPECT_EQ(COSAPI_Disk_GetSecSize(h, nullptr, &size), COSAPI_RET_COMMUNICATE_FAIL);
    // On a failed transfer the caller's size keeps its earlier value of 9.
    EXPECT_EQ(size, 9u);
    // Its device information serves no bit.
    _COSAPI_DevInfo info;
    // Mask 0 asks for no information bits, so the call succeeds, while any requested bit is
    // refused.
    EXPECT_EQ(COSAPI_GetDeviceInfo(h, nullptr, 0, &info), COSAPI_RET_OK);
    EXPECT_EQ(COSAPI_GetDeviceInfo(h, nullptr, DEVINFO_SERIAL_NUMBER, &info), COSAPI_RET_NOT_SUPPORTED);
    EXPECT_EQ(COSAPI_DisConnect(h, nullptr), COSAPI_RET_OK);
}

TEST(SageDiskMembers, RandomBytesAndDiskInformation)
{
    DiskRig rig(DiskKind::Sage);
    // The Sage disk's own members are reached through a cast of the connected instance's devAPI.
    auto *dev = dynamic_cast<DevAPI_SageDisk *>(rig.instance()->devAPI);
    ASSERT_NE(dev, nullptr);
    void *devHandle = COSAPI_Inner_Context(rig.handle)->devHandle;
    uint64_t len = 0;
    // Clears the connect exchanges so rawHeads shows only what genRandom sends.
    rig.clearLog();
    // With a null buffer it reports the 32 bytes it needs, yet still issues the raw 3C0601
    // command.
    EXPECT_EQ(dev->genRandom(devHandle, nullptr, nullptr, &len), COSAPI_RET_OK);  // still reads
    EXPECT_EQ(len, 32u);
    EXPECT_EQ(rig.disk.rawHeads(), std::vector<std::string>({"3C0601"}));
    uint8_t random[32];
    len = 31;
    // A length of 31, one byte short, is refused as too small.
    EXPECT_EQ(dev->genRandom(devHandle, nullptr, random, &len), COSAPI_RET_BUFFER_TOO_SMALL);
    len = 32;
    EXPECT_EQ(dev->genRandom(devHandle, nullptr, random, &len), COSAPI_RET_OK);
    EXPECT_EQ(Bytes(random, random + 32), rig.disk.lastRandom);
    _Sage_DiskInfo diskInfo;
    ASSERT_EQ(dev->getDiskInfo(devHandle, nullptr, &diskInfo), COSAPI_RET_OK);
    EXPECT_EQ(diskInfo.firstWord, 0x0261);
    EXPECT_EQ(diskInfo.secondWord, 0x3639);
    EXPECT_STREQ(diskInfo.firstText, "SAGEDISK");
    EXPECT_STREQ(diskInfo.secondText, "FINGERPRINT USB ");
    EXPECT_STREQ(diskInfo.thirdText, "TQRN STORAGE CONTROL");
    // Formatting goes out as the framed command 0x55.
    EXPECT_EQ(COSAPI_FormatDevice(rig.handle, nullptr, 0, nullptr, 0), COSAPI_RET_OK);
    EXPECT_EQ(rig.disk.framed.back().cmd, 0x55);
}

}  // namespace
