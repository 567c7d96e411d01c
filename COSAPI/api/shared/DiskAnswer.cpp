/*
 * Readers of the disks' answers; every stated length is checked against the
 * bytes that arrived before anything is read or written.
 */
#include "api/shared/DiskAnswer.h"

#include <string.h>

namespace {

// Sector size of the disks, the bound a partition table's records must stay within, and the sector
// size reported for each partition.
const uint64_t kBlock = 512;
const uint64_t kTableHead = 8;
const uint64_t kLunRecord = 24;
const uint64_t kSageLunRecord = 28;
const uint64_t kSerialBlockNeeded = 52;

// Builds the value from the highest byte down, so bytes are taken little-endian: 34 12 with n 2
// gives 0x1234.
uint64_t le(const uint8_t *p, int n)
{
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

uint32_t be32(const uint8_t *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

/* Count rule shared by both table forms, after N was checked. */
uint32_t tableCount(uint64_t n, const void *luns, uint64_t *count)
{
    // A null record array is a size query: N goes back in *count and nothing is written.
    if (luns == nullptr) {
        *count = n;
        return COSAPI_RET_OK;
    }
    // Too small a capacity returns N in *count, so the caller can retry with room enough.
    if (*count < n) {
        *count = n;
        return COSAPI_RET_BUFFER_TOO_SMALL;
    }
    return COSAPI_RET_OK;
}

/* N from byte 7, with N records inside the bytes that arrived and the block. */
uint32_t tableSize(const uint8_t *block, uint64_t len, uint64_t record, uint64_t *n)
{
    if (block == nullptr || len < kTableHead)
        return COSAPI_RET_RECEIVE_DATA_INVALID;
    *n = block[7];
    // N is one byte, so end cannot overflow. At most 21 records of 24 bytes fit the block (8 + 21
    // * 24 = 512), or 18 of 28; N 3 of 24 bytes needs at least 80 arrived bytes.
    const uint64_t end = kTableHead + *n * record;
    if (end > kBlock || end > len)
        return COSAPI_RET_RECEIVE_DATA_INVALID;
    return COSAPI_RET_OK;
}

/* Length of a text that ends at its first NUL or after len bytes. */
uint64_t textLength(const uint8_t *text, uint64_t len)
{
    const void *nul = memchr(text, 0, len);
    return nul == nullptr ? len : (uint64_t)((const uint8_t *)nul - text);
}

}  // namespace

/* The count rules of both table forms; fill(record, i) reads record i. */
template <class Lun, class Fill>
uint32_t readTable(const uint8_t *block, uint64_t len, uint64_t record, Lun *luns, uint64_t *count, Fill fill)
{
    // The count pointer is refused before the block is looked at, since both the query and the
    // capacity rule need it.
    if (count == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    uint64_t n = 0;
    uint32_t rc = tableSize(block, len, record, &n);
    // The block is validated first, so a malformed table is RECEIVE_DATA_INVALID even in a size
    // query.
    if (rc == COSAPI_RET_OK)
        rc = tableCount(n, luns, count);
    if (rc != COSAPI_RET_OK || luns == nullptr)
        return rc;
    for (uint64_t i = 0; i < n; ++i)
        fill(block + kTableHead + i * record, luns[i]);
    *count = n;
    return COSAPI_RET_OK;
}

uint32_t DiskAnswer_PartitionTable(const uint8_t *block, uint64_t len, _COSAPI_LunInfo *luns, uint64_t *count)
{
    return readTable(block, len, kLunRecord, luns, count, [](const uint8_t *r, _COSAPI_LunInfo &lun) {
        // Record layout: index at 0 and attribute at 4 (four bytes each), start sector at 8 and
        // sector count at 16 (eight bytes each), all little-endian.
        lun.validMask =
            LUNINFO_INDEX | LUNINFO_ATTRIBUTE | LUNINFO_START_SECTOR | LUNINFO_SECTOR_COUNT | LUNINFO_SECTOR_SIZE;
        lun.lunIndex = (uint32_t)le(r, 4);
        lun.lunAttribute = (uint32_t)le(r + 4, 4);
        lun.startSector = le(r + 8, 8);
        lun.sectorCount = le(r + 16, 8);
        lun.sectorSize = kBlock;
    });
}

uint32_t DiskAnswer_SagePartitionTable(const uint8_t *block, uint64_t len, _SageUSBDevLunInfo *luns, uint64_t *count)
{
    return readTable(block, len, kSageLunRecord, luns, count, [](const uint8_t *r, _SageUSBDevLunInfo &lun) {
        // Start, count and attribute are big-endian u32 at 0, 4 and 8; the 16 bytes from 12 are
        // kept as they are, 12 + 16 = 28.
        lun.startSector = be32(r);
        lun.sectorCount = be32(r + 4);
        lun.attribute = be32(r + 8);
        memcpy(lun.extra, r + 12, sizeof lun.extra);
    });
}

void DiskAnswer_SageLun(const _SageUSBDevLunInfo *in, _COSAPI_LunInfo *out)
{
    // Only the low four bits are compared; any other value becomes 0, and no index is marked valid
    // since the Sage record carries none.
    const uint32_t attribute = in->attribute & 0x0F;
    out->validMask = LUNINFO_ATTRIBUTE | LUNINFO_START_SECTOR | LUNINFO_SECTOR_COUNT | LUNINFO_SECTOR_SIZE;
    out->lunAttribute = (attribute == LUN_ATTR_CDROM || attribute == LUN_ATTR_PUBLIC ||
                         attribute == LUN_ATTR_SECURITY || attribute == LUN_ATTR_HIDE)
                            ? attribute
                            : 0;
    out->startSector = in->startSector;
    out->sectorCount = in->sectorCount;
    out->sectorSize = kBlock;
}

static bool isDigit(uint8_t c)
{
    return c >= '0' && c <= '9';
}

uint32_t DiskAnswer_VersionText(const uint8_t *text, uint64_t len, uint8_t version[4])
{
    if (text == nullptr)
        return COSAPI_RET_RECEIVE_DATA_INVALID;
    const uint64_t n = textLength(text, len);
    for (uint64_t i = 0; i + 1 < n; ++i) {
        if (text[i] != '-' || text[i + 1] != 'v')
            continue;
        /* The first "-v" counts; its four characters must have arrived. */
        if (n - (i + 2) < 4)
            return COSAPI_RET_RECEIVE_DATA_INVALID;
        const uint8_t *c = text + i + 2;
        /* The version reads d.dd: the three characters that become numbers
           must be decimal digits, or the text gives no version. */
        if (!isDigit(c[0]) || !isDigit(c[2]) || !isDigit(c[3]))
            return COSAPI_RET_RECEIVE_DATA_INVALID;
        // c[1] is not checked and version[1] is always 0: "fw-v2x07" gives {2, 0, 0, 7}, while
        // "a-vx-v1.23" is invalid because its first "-v" is followed by 'x'.
        version[0] = (uint8_t)(c[0] - '0');
        version[1] = 0;
        version[2] = (uint8_t)(c[2] - '0');
        version[3] = (uint8_t)(c[3] - '0');
        return COSAPI_RET_OK;
    }
    return COSAPI_RET_RECEIVE_DATA_INVALID;
}

uint32_t DiskAnswer_CopyLimited(const uint8_t *data, uint64_t len, uint8_t *field, uint64_t fieldSize, uint64_t limit)
{
    // Both limits are checked before the field is touched, so a refused copy leaves it as it was;
    // len 0 only zeroes it, and the guard keeps a null data pointer from memcpy.
    if (len > limit || len > fieldSize)
        return COSAPI_RET_BUFFER_TOO_SMALL;
    memset(field, 0, fieldSize);
    if (len > 0)
        memcpy(field, data, len);
    return COSAPI_RET_OK;
}

uint32_t DiskAnswer_InfoText(const uint8_t *data, uint64_t len, char text[128])
{
    const uint64_t n = data == nullptr ? 0 : textLength(data, len);
    if (n >= 128)
        return COSAPI_RET_RECEIVE_DATA_INVALID;
    if (n > 0)
        memcpy(text, data, n);
    text[n] = '\0';
    return COSAPI_RET_OK;
}

uint32_t DiskAnswer_VersionSerialBlock(const uint8_t *block, uint64_t len, uint8_t *version, uint8_t *serial)
{
    if (block == nullptr || len < kSerialBlockNeeded)
        return COSAPI_RET_RECEIVE_DATA_INVALID;
    if (version != nullptr)
        memcpy(version, block, 4);
    if (serial != nullptr) {
        memset(serial, 0, 32);
        // The serial is every other byte: serial[0] = block[4], serial[1] = block[6], up to
        // serial[23] = block[50]; bytes 24 to 31 stay zero.
        for (int i = 0; i < 24; ++i)
            serial[i] = block[4 + 2 * i];
    }
    return COSAPI_RET_OK;
}

uint32_t DiskAnswer_SafeSerial(const uint8_t *block, uint64_t len, uint8_t serial[32])
{
    memset(serial, 0, 32);
    if (block == nullptr || len < 1)
        return COSAPI_RET_RECEIVE_DATA_INVALID;
    const uint64_t n = block[0];
    // 31 leaves room for the NUL in 32 bytes; a stated length of 10 needs at least 11 arrived
    // bytes.
    if (n > 31)
        return COSAPI_RET_BUFFER_TOO_SMALL;
    if (1 + n > len)
        return COSAPI_RET_RECEIVE_DATA_INVALID;
    memcpy(serial, block + 1, n);
    serial[n] = 0;
    return COSAPI_RET_OK;
}

uint32_t DiskAnswer_LockState(const uint8_t *block, uint64_t len, int *state)
{
    if (block == nullptr || len < 2)
        return COSAPI_RET_RECEIVE_DATA_INVALID;
    if (block[0] == 0xAA && block[1] == 0x55)
        *state = 1;
    else if (block[0] == 0x55 && block[1] == 0xAA)
        *state = 0;
    else
        *state = -1;
    return COSAPI_RET_OK;
}

uint32_t DiskAnswer_NameSlot(const uint8_t *slot, uint64_t len, char *name, uint64_t *nameLen)
{
    if (slot == nullptr || len < 1)
        return COSAPI_RET_RECEIVE_DATA_INVALID;
    const uint64_t n = slot[0];
    // Example: L 5 needs 6 arrived bytes and *nameLen of at least 6, writes five bytes and a NUL,
    // and sets *nameLen to 6, the NUL counted.
    if (n > DISK_NAME_MAX || 1 + n > len)
        return COSAPI_RET_RECEIVE_DATA_INVALID;
    if (*nameLen < n + 1)
        return COSAPI_RET_BUFFER_TOO_SMALL;
    if (n > 0)
        memcpy(name, slot + 1, n);
    name[n] = '\0';
    *nameLen = n + 1;
    return COSAPI_RET_OK;
}
