/*
 * SCSI generic transport. Enumeration walks /sys/bus/scsi/devices in
 * host:channel:target:LUN order, keeps disks and CD/DVD devices whose vendor
 * string is on the row's list, and names each by the /dev node of its block
 * (preferred) or SCSI generic class entry. A send carries one transport
 * envelope: byte 0 the command block length n, then the command block, then
 * for data out the payload; it becomes one SG_IO request under the hold of
 * the device's record (the device behind the node, shared by every
 * connection of the process to it, which a disk sender holds over a command
 * and the read of its answer) and the node's named mutex.
 */
#include "ScsiGeneric.h"

#include "CallDeadline.h"

#include "CommUtil.h"
#include "DeviceIoEnumScope.h"
#include "DeviceIoTransports.h"
#include "SerialComm.h"

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <utility>

namespace {

const char kScsiDevicesDir[] = "/sys/bus/scsi/devices";
const char kDevDir[] = "/dev";
const char kLockPrefix[] = "MassStorage_Lock_";

/* The kernel's verdicts on a command that ran out of its time-out. */
constexpr unsigned kHostTimedOut = 0x03;   /* host status DID_TIME_OUT */
constexpr unsigned kDriverTimedOut = 0x06; /* driver status DRIVER_TIMEOUT */

const char *const kCommonVendors[] = {"Kelv", "TQRN", "Generic"};
const char *const kSageVendors[] = {"Initio", "Sage"};
const char *const kRuvVendors[] = {"RUV"};
const char *const kBHolmR562Vendors[] = {"TQRNQ704"};
const char *const kTFCardVendors[] = {"TQRN"};

struct DirEntry {
    std::string name;
    unsigned char type; /* DT_* */
};

/* Lists a directory in the order it returns its entries. An entry whose
 * type the file system does not report is looked up without following
 * links. False when the directory cannot be listed. */
bool ListDirectory(const std::string &directory, std::vector<DirEntry> &entries)
{
    DIR *dir = opendir(directory.c_str());
    if (!dir)
        return false;
    while (struct dirent *e = readdir(dir)) {
        unsigned char type = e->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st;
            std::string path = directory + "/" + e->d_name;
            if (lstat(path.c_str(), &st) == 0)
                type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
        }
        entries.push_back(DirEntry{e->d_name, type});
    }
    closedir(dir);
    return true;
}

bool StartsWith(const std::string &text, const char *prefix)
{
    return text.compare(0, strlen(prefix), prefix) == 0;
}

/* A link, or a directory whose name does not begin with a dot. */
bool IsLinkOrVisibleDirectory(const DirEntry &entry)
{
    return entry.type == DT_LNK || (entry.type == DT_DIR && entry.name[0] != '.');
}

/* A device or generic node of /dev. */
struct DevNode {
    unsigned major, minor;
    int kind;
    struct timespec mtime;
    std::string path;
};

/*
 * What one enumeration learns of sysfs and /dev, kept for its further SCSI
 * rows: the rows differ only in the vendors they accept, so the directory
 * listing, each device's type and vendor attributes, its node and the list
 * of /dev are read once. Outside an enumeration a fresh one serves one call.
 */
struct ScsiScan {
    struct Listing {
        bool ok = false;
        std::vector<std::string> names; /* device entries, in host:channel:target:LUN order */
    };
    struct Device {
        bool typeAccepted = false;
        bool vendorRead = false;
        std::string vendor;
        bool nodeLooked = false;
        int32_t nodeResult = DEVIO_RET_ENUM_FAIL;
        std::string nodePath;
    };
    std::map<std::string, Listing> listings;
    std::map<std::string, Device> devices;
    bool devListed = false;
    bool devOk = false;
    std::vector<DevNode> devNodes;
};

std::atomic<unsigned long> g_sysfsScans{0};

/* The scan shared by the rows of the running enumeration, or `local`. */
ScsiScan &ScanOf(ScsiScan &local)
{
    ScsiScan *shared = DeviceIoEnumScope::Shared<ScsiScan>();
    return shared ? *shared : local;
}

}  // namespace

/* ---- Small parsers ---------------------------------------------------------- */

extern "C" int MassStorage_Inner_scandir_select(const char *name)
{
    if (!name)
        return 0;
    if (strstr(name, "mt") || strstr(name, "ot") || strstr(name, "gen"))
        return 0;
    if (strncmp(name, "host", 4) == 0 || strncmp(name, "target", 6) == 0)
        return 0;
    return strchr(name, ':') != nullptr;
}

extern "C" int MassStorage_Inner_parse_colon_list(const char *name, int hctl[4])
{
    if (!name)
        return 0;
    const char *p = name;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (*p != ':')
                return 0;
            ++p;
        }
        errno = 0;
        char *end = nullptr;
        long value = strtol(p, &end, 10);
        if (end == p || errno == ERANGE || value < INT_MIN || value > INT_MAX)
            return 0;
        hctl[i] = static_cast<int>(value);
        p = end;
    }
    return 1;
}

extern "C" int MassStorage_Inner_cmp_hctl(const char *a, const char *b)
{
    int ha[4], hb[4];
    bool okA = MassStorage_Inner_parse_colon_list(a, ha) != 0;
    bool okB = MassStorage_Inner_parse_colon_list(b, hb) != 0;
    if (!okA || !okB)
        return okA == okB ? 0 : (okA ? 1 : -1);
    for (int i = 0; i < 4; ++i)
        if (ha[i] != hb[i])
            return ha[i] < hb[i] ? -1 : 1;
    return 0;
}

extern "C" void MassStorage_Inner_TrimTail(char *text)
{
    if (!text)
        return;
    size_t n = strlen(text);
    while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\t'))
        text[--n] = '\0';
}

extern "C" int32_t MassStorage_Inner_GetFileValue(const char *directory, const char *name, char *value, uint64_t size)
{
    if (!directory || !name || !value || size == 0)
        return DEVIO_RET_ARGUMENTBAD;
    std::string path = std::string(directory) + "/" + name;
    FILE *file = fopen(path.c_str(), "r");
    if (!file)
        return DEVIO_RET_ENUM_FAIL;
    int size32 = size > INT_MAX ? INT_MAX : static_cast<int>(size);
    char *line = fgets(value, size32, file);
    fclose(file);
    if (!line)
        return DEVIO_RET_ENUM_FAIL;
    value[strcspn(value, "\n")] = '\0';
    return DEVIO_RET_OK;
}

extern "C" int MassStorage_Inner_IsAcceptedType(const char *typeText)
{
    if (!typeText || !*typeText)
        return 0;
    errno = 0;
    char *end = nullptr;
    long type = strtol(typeText, &end, 10);
    if (end == typeText || errno == ERANGE)
        return 0;
    return type == 0 || type == 5;
}

extern "C" int MassStorage_Inner_VendorMatches(const char *vendorText, const char *const *vendorList,
                                               uint64_t vendorCount)
{
    if (!vendorText || !vendorList)
        return 0;
    std::string vendor(vendorText);
    MassStorage_Inner_TrimTail(&vendor[0]);
    vendor.resize(strlen(vendor.c_str()));
    for (uint64_t i = 0; i < vendorCount; ++i)
        if (vendorList[i] && vendor == vendorList[i])
            return 1;
    return 0;
}

extern "C" int MassStorage_Inner_ClassKindOf(const char *name)
{
    if (!name)
        return MASSSTORAGE_NODE_NONE;
    std::string n(name);
    if (StartsWith(n, "scsi_changer"))
        return MASSSTORAGE_NODE_CHAR;
    if (StartsWith(n, "block"))
        return MASSSTORAGE_NODE_BLOCK;
    if (n == "scsi_generic" || n == "tape")
        return MASSSTORAGE_NODE_CHAR;
    if (StartsWith(n, "scsi_tape:st") && n.size() > strlen("scsi_tape:st") &&
        isdigit(static_cast<unsigned char>(n.back())))
        return MASSSTORAGE_NODE_CHAR;
    if (StartsWith(n, "onstream_tape:os"))
        return MASSSTORAGE_NODE_CHAR;
    return MASSSTORAGE_NODE_NONE;
}

extern "C" int MassStorage_Inner_ParseDevNumbers(const char *text, unsigned *major, unsigned *minor)
{
    if (!text || !major || !minor)
        return 0;
    const char *p = text;
    unsigned long numbers[2];
    for (int i = 0; i < 2; ++i) {
        if (i == 1) {
            if (*p != ':')
                return 0;
            ++p;
        }
        if (!isdigit(static_cast<unsigned char>(*p)))
            return 0;
        errno = 0;
        char *end = nullptr;
        numbers[i] = strtoul(p, &end, 10);
        if (errno == ERANGE || numbers[i] > UINT_MAX)
            return 0;
        p = end;
    }
    *major = static_cast<unsigned>(numbers[0]);
    *minor = static_cast<unsigned>(numbers[1]);
    return 1;
}

MassStorageSelection MassStorage_Inner_ChooseClassEntry(const std::vector<MassStorageClassEntry> &entries)
{
    MassStorageSelection taken;
    for (const MassStorageClassEntry &entry : entries) {
        bool visible = entry.isLink || (entry.isDirectory && !entry.name.empty() && entry.name[0] != '.');
        if (!visible)
            continue;
        int kind = MassStorage_Inner_ClassKindOf(entry.name.c_str());
        if (kind == MASSSTORAGE_NODE_NONE)
            continue;
        if (taken.kind == MASSSTORAGE_NODE_NONE || taken.name == "scsi_generic") {
            taken.name = entry.name;
            taken.kind = kind;
            taken.isDirectory = !entry.isLink;
        }
    }
    return taken;
}

/* ---- Node lookup ------------------------------------------------------------- */

namespace {

/* The block and character nodes of /dev, listed once per scan. False when /dev cannot be listed. */
bool DevNodes(ScsiScan &scan, const std::vector<DevNode> **nodes)
{
    if (!scan.devListed) {
        scan.devListed = true;
        std::vector<DirEntry> entries;
        scan.devOk = ListDirectory(kDevDir, entries);
        for (const DirEntry &entry : entries) {
            std::string path = std::string(kDevDir) + "/" + entry.name;
            struct stat st;
            if (lstat(path.c_str(), &st) != 0)
                continue;
            if (!S_ISBLK(st.st_mode) && !S_ISCHR(st.st_mode))
                continue;
            scan.devNodes.push_back(DevNode{major(st.st_rdev), minor(st.st_rdev),
                                            S_ISBLK(st.st_mode) ? MASSSTORAGE_NODE_BLOCK : MASSSTORAGE_NODE_CHAR,
                                            st.st_mtim, path});
        }
    }
    *nodes = &scan.devNodes;
    return scan.devOk;
}

int32_t FindDevNode(ScsiScan &scan, const char *classDirectory, int kind, char *pathOut, uint64_t size)
{
    const std::vector<DevNode> *nodes = nullptr;
    if (!DevNodes(scan, &nodes))
        return DEVIO_RET_ENUM_FAIL;

    char devText[64];
    int32_t ret = MassStorage_Inner_GetFileValue(classDirectory, "dev", devText, sizeof devText);
    if (ret != DEVIO_RET_OK)
        return ret;
    unsigned wantMajor, wantMinor;
    if (!MassStorage_Inner_ParseDevNumbers(devText, &wantMajor, &wantMinor))
        return DEVIO_RET_ENUM_FAIL;

    const DevNode *best = nullptr;
    for (const DevNode &node : *nodes) {
        if (node.kind != kind || node.major != wantMajor || node.minor != wantMinor)
            continue;
        /* Latest modification wins; at equal times the one listed last. */
        if (!best || node.mtime.tv_sec > best->mtime.tv_sec ||
            (node.mtime.tv_sec == best->mtime.tv_sec && node.mtime.tv_nsec >= best->mtime.tv_nsec))
            best = &node;
    }
    if (!best || best->path.size() + 1 > size)
        return DEVIO_RET_ENUM_FAIL;
    memcpy(pathOut, best->path.c_str(), best->path.size() + 1);
    return DEVIO_RET_OK;
}

}  // namespace

extern "C" int32_t MassStorage_Inner_get_dev_node(const char *classDirectory, int kind, char *pathOut, uint64_t size)
{
    if (!classDirectory || !pathOut || size == 0)
        return DEVIO_RET_ARGUMENTBAD;
    ScsiScan local;
    return FindDevNode(ScanOf(local), classDirectory, kind, pathOut, size);
}

/* ---- Validation -------------------------------------------------------------- */

namespace {

/* The node of a device directory through its class entry: a device I/O code, the /dev path in *path. */
int32_t LookUpNode(ScsiScan &scan, const std::string &device, std::string *path)
{
    std::vector<DirEntry> listed;
    if (!ListDirectory(device, listed))
        return DEVIO_RET_ENUM_FAIL;
    std::vector<MassStorageClassEntry> candidates;
    for (const DirEntry &entry : listed)
        candidates.push_back(MassStorageClassEntry{entry.name, entry.type == DT_LNK, entry.type == DT_DIR});
    MassStorageSelection selection = MassStorage_Inner_ChooseClassEntry(candidates);
    if (selection.kind == MASSSTORAGE_NODE_NONE)
        return DEVIO_RET_ENUM_FAIL;

    std::string classDirectory = device + "/" + selection.name;
    if (selection.isDirectory) {
        /* A class directory holds one entry per node: take the first. */
        std::vector<DirEntry> inner;
        if (!ListDirectory(classDirectory, inner))
            return DEVIO_RET_ENUM_FAIL;
        auto first = std::find_if(inner.begin(), inner.end(), IsLinkOrVisibleDirectory);
        if (first == inner.end())
            return DEVIO_RET_ENUM_FAIL;
        classDirectory += "/" + first->name;
    }
    struct stat st;
    if (stat(classDirectory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return DEVIO_RET_ENUM_FAIL;
    std::unique_ptr<char, decltype(&free)> real(realpath(classDirectory.c_str(), nullptr), free);
    if (!real)
        return DEVIO_RET_ENUM_FAIL;
    char node[MASSSTORAGE_NAME_SIZE];
    int32_t ret = FindDevNode(scan, real.get(), selection.kind, node, sizeof node);
    if (ret == DEVIO_RET_OK)
        *path = node;
    return ret;
}

}  // namespace

extern "C" int32_t MassStorage_Inner_IsValidDevice(const char *directory, const char *const *vendorList,
                                                   uint64_t vendorCount, char *entryName, uint64_t size)
{
    if (!directory || !vendorList || !entryName || size == 0)
        return DEVIO_RET_ARGUMENTBAD;
    const std::string device = std::string(directory) + "/" + entryName;
    ScsiScan local;
    ScsiScan &scan = ScanOf(local);
    auto known = scan.devices.find(device);
    if (known == scan.devices.end()) {
        ScsiScan::Device facts;
        char value[MASSSTORAGE_NAME_SIZE];
        facts.typeAccepted =
            MassStorage_Inner_GetFileValue(device.c_str(), "type", value, sizeof value) == DEVIO_RET_OK &&
            MassStorage_Inner_IsAcceptedType(value);
        if (facts.typeAccepted &&
            MassStorage_Inner_GetFileValue(device.c_str(), "vendor", value, sizeof value) == DEVIO_RET_OK) {
            facts.vendorRead = true;
            facts.vendor = value;
        }
        known = scan.devices.emplace(device, std::move(facts)).first;
    }
    ScsiScan::Device &facts = known->second;
    if (!facts.typeAccepted || !facts.vendorRead ||
        !MassStorage_Inner_VendorMatches(facts.vendor.c_str(), vendorList, vendorCount))
        return DEVIO_RET_ENUM_FAIL;

    /* The node depends on the device alone, not on the vendors a row accepts. */
    if (!facts.nodeLooked) {
        facts.nodeLooked = true;
        facts.nodeResult = LookUpNode(scan, device, &facts.nodePath);
    }
    if (facts.nodeResult != DEVIO_RET_OK)
        return facts.nodeResult;
    if (facts.nodePath.size() + 1 > size)
        return DEVIO_RET_ENUM_FAIL;
    memcpy(entryName, facts.nodePath.c_str(), facts.nodePath.size() + 1);
    return DEVIO_RET_OK;
}

#define MASSSTORAGE_VALIDATOR(name, list)                                                                              \
    extern "C" int32_t MassStorage_Inner_IsValidDevice_##name(const char *directory, char *entryName, uint64_t size)   \
    {                                                                                                                  \
        return MassStorage_Inner_IsValidDevice(directory, list, sizeof(list) / sizeof(list[0]), entryName, size);      \
    }

MASSSTORAGE_VALIDATOR(Common, kCommonVendors)
MASSSTORAGE_VALIDATOR(Sage, kSageVendors)
MASSSTORAGE_VALIDATOR(RUV, kRuvVendors)
MASSSTORAGE_VALIDATOR(BHolmR562, kBHolmR562Vendors)
MASSSTORAGE_VALIDATOR(TFCard, kTFCardVendors)

/* ---- Scan ---------------------------------------------------------------------- */

unsigned long MassStorage_Inner_SysfsScans()
{
    return g_sysfsScans.load();
}

extern "C" int32_t MassStorage_Inner_ScanDevice(MassStorageValidator validator, const char *directory, void *reserved,
                                                char *buffer, uint64_t *bufferLength, uint64_t *count)
{
    if (!validator || !directory || !*directory || !bufferLength || !count)
        return DEVIO_RET_ARGUMENTBAD;
    ScsiScan local;
    ScsiScan &scan = ScanOf(local);
    auto known = scan.listings.find(directory);
    if (known == scan.listings.end()) {
        ++g_sysfsScans;
        ScsiScan::Listing listing;
        std::vector<DirEntry> listed;
        listing.ok = ListDirectory(directory, listed);
        for (const DirEntry &entry : listed)
            if (MassStorage_Inner_scandir_select(entry.name.c_str()))
                listing.names.push_back(entry.name);
        std::stable_sort(listing.names.begin(), listing.names.end(), [](const std::string &a, const std::string &b) {
            return MassStorage_Inner_cmp_hctl(a.c_str(), b.c_str()) < 0;
        });
        known = scan.listings.emplace(directory, std::move(listing)).first;
    }
    if (!known->second.ok)
        return DEVIO_RET_ENUM_FAIL;
    const std::vector<std::string> &names = known->second.names;

    uint64_t total = 0, found = 0;
    for (const std::string &name : names) {
        if (name.size() + 1 > MASSSTORAGE_NAME_SIZE)
            continue;
        char path[MASSSTORAGE_NAME_SIZE] = {0};
        memcpy(path, name.c_str(), name.size() + 1);
        if (validator(directory, path, sizeof path) != DEVIO_RET_OK)
            continue;
        uint64_t length = strnlen(path, sizeof path - 1) + 1;
        if (buffer && total + length < *bufferLength)
            memcpy(buffer + total, path, length);
        total += length;
        ++found;
    }

    const uint64_t capacity = *bufferLength;
    *bufferLength = total + 1;
    *count = found;
    if (!buffer)
        return DEVIO_RET_OK;
    if (total >= capacity)
        return DEVIO_RET_BUFFER_TOO_SMALL;
    buffer[total] = '\0';
    return DEVIO_RET_OK;
}

extern "C" int32_t MassStorage_Inner_EnumDevice_Ex(MassStorageValidator validator, void *reserved, char *buffer,
                                                   uint64_t *bufferLength, uint64_t *count)
{
    if (!bufferLength || !count)
        return DEVIO_RET_ARGUMENTBAD;
    return MassStorage_Inner_ScanDevice(validator, kScsiDevicesDir, reserved, buffer, bufferLength, count);
}

#define MASSSTORAGE_ENUMERATOR(name, validator)                                                                        \
    extern "C" int32_t name(void *reserved, char *buffer, uint64_t *bufferLength, uint64_t *count)                     \
    {                                                                                                                  \
        return MassStorage_Inner_EnumDevice_Ex(MassStorage_Inner_IsValidDevice_##validator, reserved, buffer,          \
                                               bufferLength, count);                                                   \
    }

/* The SCSI rows' enumerators. */
#define DEVICE_TYPE_SCSI(name, code, match, enumerator, sender, disk)                                                  \
    DEVIO_APPLY(MASSSTORAGE_ENUMERATOR, enumerator, match)
#include "DeviceTable.inc"

/* Enumerators of the disks that rows of the USB mass-storage transport open, found as SCSI devices. */
MASSSTORAGE_ENUMERATOR(MassStorage_EnumDevice_BlockDisk_Ex, Common)
MASSSTORAGE_ENUMERATOR(MassStorage_EnumDevice_FPDiskLoader_Ex, RUV)
MASSSTORAGE_ENUMERATOR(MassStorage_EnumDevice_BHolmR562_Ex, BHolmR562)
MASSSTORAGE_ENUMERATOR(MassStorage_EnumDevice_SeranoDisk_Ex, Common)

/* ---- Commands ---------------------------------------------------------------- */

extern "C" int32_t MassStorage_Inner_CheckEnvelope(const _deviceContext *context, const uint8_t *data,
                                                   uint64_t dataLength, const uint8_t *answer,
                                                   const uint64_t *answerLength)
{
    if (!context || (context->direction != DEVCTX_SEND_ONLY && context->direction != DEVCTX_RECEIVE_ONLY))
        return DEVIO_RET_NOT_SUPPORTED;
    if (!data || dataLength == 0)
        return DEVIO_RET_ARGUMENTBAD;
    const uint64_t cdbLength = data[0];
    if (cdbLength == 0 || cdbLength > MASSSTORAGE_MAX_CDB)
        return DEVIO_RET_ARGUMENTBAD;
    if (context->direction == DEVCTX_SEND_ONLY) {
        if (dataLength < 1 + cdbLength || dataLength - 1 - cdbLength > UINT_MAX)
            return DEVIO_RET_ARGUMENTBAD;
        return DEVIO_RET_OK;
    }
    if (dataLength != 1 + cdbLength || !answer || !answerLength || *answerLength > UINT_MAX)
        return DEVIO_RET_ARGUMENTBAD;
    return DEVIO_RET_OK;
}

extern "C" int32_t MassStorage_Inner_SgVerdict(int ioctlError, const sg_io_hdr_t *io, uint64_t requested,
                                               uint64_t *received)
{
    if (!io)
        return DEVIO_RET_ARGUMENTBAD;
    /* A command that its time-out ended is a time-out, as on every other
     * transport: the kernel says so by the request failing with ETIMEDOUT,
     * by the host status DID_TIME_OUT or by the driver status
     * DRIVER_TIMEOUT (in its low four bits; older kernels). */
    if (ioctlError == ETIMEDOUT)
        return DEVIO_RET_DEV_TIMEOUT;
    if (ioctlError == 0 && (io->host_status == kHostTimedOut || (io->driver_status & 0x0F) == kDriverTimedOut))
        return DEVIO_RET_DEV_TIMEOUT;
    if (ioctlError != 0 || (io->info & SG_INFO_CHECK) != 0 || io->status != 0)
        return DEVIO_RET_COMMUNICATE_FAIL;
    /* The residual count tells how much of a data-in phase did not come;
     * a count outside the asked length cannot be trusted. */
    if (requested > 0 && (io->resid < 0 || static_cast<uint64_t>(io->resid) > requested))
        return DEVIO_RET_RECEIVE_DATA_INVALID;
    if (received)
        *received = requested > 0 ? requested - static_cast<uint64_t>(io->resid) : 0;
    return DEVIO_RET_OK;
}

namespace {

/* One command: *issued tells whether the request reached the device (the
 * kernel took it, whatever the device then made of it). */
int32_t SendCommand(_massStorageHandle *handle, int fromDevice, const uint8_t *cdb, uint64_t cdbLength, uint8_t *buffer,
                    uint64_t *bufferLength, bool *issued)
{
    *issued = false;
    if (!handle || !cdb || cdbLength == 0 || cdbLength > MASSSTORAGE_MAX_CDB)
        return DEVIO_RET_ARGUMENTBAD;
    const uint64_t length = bufferLength ? *bufferLength : 0;
    if (length > UINT_MAX)
        return DEVIO_RET_ARGUMENTBAD;

    unsigned char block[MASSSTORAGE_MAX_CDB] = {0};
    unsigned char sense[MASSSTORAGE_SENSE_SIZE] = {0};
    memcpy(block, cdb, cdbLength);

    sg_io_hdr_t io;
    memset(&io, 0, sizeof io);
    io.interface_id = 'S';
    io.cmdp = block;
    io.cmd_len = static_cast<unsigned char>(cdbLength);
    io.sbp = sense;
    io.mx_sb_len = sizeof sense;
    /* The command's own limit, or what the caller's call bound has left. */
    io.timeout = static_cast<unsigned int>(CallDeadline::capMs(MASSSTORAGE_TIMEOUT_MS));
    if (buffer && length > 0) {
        io.dxfer_direction = fromDevice ? SG_DXFER_FROM_DEV : SG_DXFER_TO_DEV;
        io.dxferp = buffer;
        io.dxfer_len = static_cast<unsigned int>(length);
    } else {
        io.dxfer_direction = SG_DXFER_NONE;
    }

    const int rc = ioctl(handle->fd, SG_IO, &io);
    *issued = rc == 0;
    /* Where the request failed without saying why, it still failed. */
    const int ioctlError = rc == 0 ? 0 : (errno != 0 ? errno : -1);
    uint64_t received = 0;
    int32_t ret = MassStorage_Inner_SgVerdict(ioctlError, &io, fromDevice ? io.dxfer_len : 0, &received);
    if (ret != DEVIO_RET_OK)
        return ret;
    if (fromDevice && bufferLength) {
        /* Only what the device sent is handed over as its data. */
        if (received < length)
            memset(buffer + received, 0, length - received);
        *bufferLength = received;
    }
    return DEVIO_RET_OK;
}

}  // namespace

extern "C" int32_t MassStorage_Inner_SendCommand(_massStorageHandle *handle, _deviceContext *, int fromDevice,
                                                 const uint8_t *cdb, uint64_t cdbLength, uint8_t *buffer,
                                                 uint64_t *bufferLength)
{
    bool issued = false;
    return SendCommand(handle, fromDevice, cdb, cdbLength, buffer, bufferLength, &issued);
}

/* ---- Row operations ---------------------------------------------------------- */

namespace {

/* The handle of a connection: the node and, when it could be examined, the
 * record of the device behind it ("scsi:" and the node's identity). */
struct ScsiNodeHandle : _massStorageHandle {
    explicit ScsiNodeHandle(int fd) : _massStorageHandle{fd, nullptr} {}
    DeviceNodeRecord node;
};

}  // namespace

/* The bulk-only transport's (MassStorage.h, whose validator type is not this
 * transport's). */
DeviceRecord *MassStorage_RecordOf(const void *deviceHandle);

extern "C" int32_t MassStorage_Connect_Ex(const char *path, _deviceContext *context, void **handleOut)
{
    if (!path || !*path || !handleOut)
        return DEVIO_RET_ARGUMENTBAD;
    *handleOut = nullptr;
    int fd = open(path, O_RDONLY);
    if (fd < 0)
        return DEVIO_RET_CONNECT_FAIL;
    std::unique_ptr<ScsiNodeHandle> handle(new (std::nothrow) ScsiNodeHandle(fd));
    if (!handle) {
        close(fd);
        return DEVIO_RET_HOST_MEMORY;
    }
    const int32_t ret = DeviceNode_RecordOf(fd, "scsi", &handle->node);
    if (ret != DEVIO_RET_OK) {
        close(fd);
        return ret;
    }
    return DeviceNode_Attach(std::move(handle), kLockPrefix, path, handleOut);
}

extern "C" int32_t MassStorage_DisConnect_Ex(void *handle, _deviceContext *context)
{
    return DeviceNode_Close<ScsiNodeHandle>(handle);
}

DeviceRecord *MassStorage_DiskRecordOf(const void *deviceHandle)
{
    const _deviceHandle *device = static_cast<const _deviceHandle *>(deviceHandle);
    if (!device || !device->funcList || !device->transportHandle)
        return nullptr;
    if (device->funcList->connect == MassStorage_Connect_Ex)
        return static_cast<const ScsiNodeHandle *>(device->transportHandle)->node.record.get();
    return MassStorage_RecordOf(deviceHandle);
}

extern "C" int32_t MassStorage_SendCmd_Ex(void *handle, _deviceContext *context, const uint8_t *data,
                                          uint64_t dataLength, uint8_t *answer, uint64_t *answerLength)
{
    ScsiNodeHandle *device = static_cast<ScsiNodeHandle *>(handle);
    if (!device)
        return DEVIO_RET_ARGUMENTBAD;
    /* The device's record first (a sender holds it over a command and the
     * read of its answer; nothing is sent while another connection's
     * operation runs), then the node's lock of the transfer. */
    std::optional<DeviceRecord::Hold> exchange;
    if (device->node.record) {
        exchange.emplace(*device->node.record, handle);
        if (!exchange->held())
            return exchange->code();
    }
    DeviceNodeLock lock(device->lock);
    if (lock.code() != DEVIO_RET_OK)
        return lock.code();
    int32_t ret = MassStorage_Inner_CheckEnvelope(context, data, dataLength, answer, answerLength);
    if (ret != DEVIO_RET_OK)
        return ret;

    const uint64_t cdbLength = data[0];
    bool issued = false;
    if (context->direction == DEVCTX_SEND_ONLY) {
        uint64_t payloadLength = dataLength - 1 - cdbLength;
        /* The request's data pointer is not const; a data-out phase only reads it. */
        uint8_t *payload = payloadLength > 0 ? const_cast<uint8_t *>(data + 1 + cdbLength) : nullptr;
        ret = SendCommand(device, 0, data + 1, cdbLength, payload, &payloadLength, &issued);
    } else {
        ret = SendCommand(device, 1, data + 1, cdbLength, answer, answerLength, &issued);
    }
    if (issued && device->node.record)
        device->node.record->wrote();
    return ret;
}

extern "C" int32_t MassStorage_Reset_Ex(void *handle, void *arg1, void *arg2, void *arg3)
{
    return DEVIO_RET_OK;
}
