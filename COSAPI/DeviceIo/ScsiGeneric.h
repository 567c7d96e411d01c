/*
 * SCSI generic transport: finds the maker's disks among the SCSI devices of
 * sysfs by device type and vendor string, maps each to its /dev node, and
 * moves one command block with an optional data phase per send through the
 * SG_IO request. Serves the ten SCSI rows of the device-type table; the four
 * further enumerators serve callers that pick SCSI disks of the USB
 * mass-storage families.
 */
#ifndef COSAPI_SCSIGENERIC_H
#define COSAPI_SCSIGENERIC_H

#include "DeviceIoTransports.h" /* every row enumerator and send operation */

#include <scsi/sg.h>

#ifdef __cplusplus
#include <string>
#include <vector>
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define MASSSTORAGE_MAX_CDB    16
#define MASSSTORAGE_SENSE_SIZE 32
#define MASSSTORAGE_TIMEOUT_MS 60000
#define MASSSTORAGE_NAME_SIZE  512

/* Transport handle behind a SCSI device handle. */
typedef struct _massStorageHandle {
    int fd;     /* open descriptor of the device node; -1 after close */
    void *lock; /* named mutex "MassStorage_Lock_" + path */
} _massStorageHandle;

/* Kind of node that a device's class entry leads to. */
enum MassStorageNodeKind {
    MASSSTORAGE_NODE_NONE = 0,
    MASSSTORAGE_NODE_BLOCK = 1,
    MASSSTORAGE_NODE_CHAR = 2,
};

/* A validator checks the device directory `directory`/`entryName`; on
 * success `entryName` (`size` bytes) holds the device's /dev path. */
typedef int32_t (*MassStorageValidator)(const char *directory, char *entryName, uint64_t size);

/* ---- Row operations (the rows' enumerators: DeviceIoTransports.h) --------- */
/* Enumerators of the disks that rows of the USB mass-storage transport open, found as SCSI devices. */
int32_t MassStorage_EnumDevice_BlockDisk_Ex(void *reserved, char *buffer, uint64_t *bufferLength, uint64_t *count);
int32_t MassStorage_EnumDevice_FPDiskLoader_Ex(void *reserved, char *buffer, uint64_t *bufferLength, uint64_t *count);
int32_t MassStorage_EnumDevice_BHolmR562_Ex(void *reserved, char *buffer, uint64_t *bufferLength, uint64_t *count);
int32_t MassStorage_EnumDevice_SeranoDisk_Ex(void *reserved, char *buffer, uint64_t *bufferLength, uint64_t *count);

int32_t MassStorage_Connect_Ex(const char *path, _deviceContext *context, void **handleOut);
int32_t MassStorage_DisConnect_Ex(void *handle, _deviceContext *context);
/* Data in: on success *answerLength is set to the number of bytes that the
 * device's data phase delivered (the rest of the buffer is cleared). */
int32_t MassStorage_SendCmd_Ex(void *handle, _deviceContext *context, const uint8_t *data, uint64_t dataLength,
                               uint8_t *answer, uint64_t *answerLength);
int32_t MassStorage_Reset_Ex(void *handle, void *arg1, void *arg2, void *arg3);

/* ---- Inside the module (exposed for tests and fuzzers) ------------------- */
int32_t MassStorage_Inner_EnumDevice_Ex(MassStorageValidator validator, void *reserved, char *buffer,
                                        uint64_t *bufferLength, uint64_t *count);
int32_t MassStorage_Inner_ScanDevice(MassStorageValidator validator, const char *directory, void *reserved,
                                     char *buffer, uint64_t *bufferLength, uint64_t *count);

int32_t MassStorage_Inner_IsValidDevice_Common(const char *directory, char *entryName, uint64_t size);
int32_t MassStorage_Inner_IsValidDevice_Sage(const char *directory, char *entryName, uint64_t size);
int32_t MassStorage_Inner_IsValidDevice_RUV(const char *directory, char *entryName, uint64_t size);
int32_t MassStorage_Inner_IsValidDevice_BHolmR562(const char *directory, char *entryName, uint64_t size);
int32_t MassStorage_Inner_IsValidDevice_TFCard(const char *directory, char *entryName, uint64_t size);
int32_t MassStorage_Inner_IsValidDevice(const char *directory, const char *const *vendorList, uint64_t vendorCount,
                                        char *entryName, uint64_t size);

/* 1 when a directory entry of /sys/bus/scsi/devices names a SCSI device. */
int MassStorage_Inner_scandir_select(const char *name);
/* Reads "H:C:T:L" into four numbers; 1 when all four were read. */
int MassStorage_Inner_parse_colon_list(const char *name, int hctl[4]);
/* Order of two device names: host, channel, target, LUN; unparsable first. */
int MassStorage_Inner_cmp_hctl(const char *a, const char *b);
/* First line of directory/name without its line feed; DEVIO_RET_ENUM_FAIL
 * when the file cannot be read. */
int32_t MassStorage_Inner_GetFileValue(const char *directory, const char *name, char *value, uint64_t size);
void MassStorage_Inner_TrimTail(char *text);
/* Device type attribute text accepted (0 direct access, 5 CD/DVD). */
int MassStorage_Inner_IsAcceptedType(const char *typeText);
/* Vendor attribute text (trailing blanks cut) equals one of the list. */
int MassStorage_Inner_VendorMatches(const char *vendorText, const char *const *vendorList, uint64_t vendorCount);
/* Node kind that a class entry name stands for; MASSSTORAGE_NODE_NONE when
 * the name does not count. */
int MassStorage_Inner_ClassKindOf(const char *name);
/* Parses a "major:minor" attribute; 1 on success. */
int MassStorage_Inner_ParseDevNumbers(const char *text, unsigned *major, unsigned *minor);
int32_t MassStorage_Inner_get_dev_node(const char *classDirectory, int kind, char *pathOut, uint64_t size);

/* Checks a transport envelope against the direction: DEVIO_RET_OK,
 * DEVIO_RET_ARGUMENTBAD or DEVIO_RET_NOT_SUPPORTED. */
int32_t MassStorage_Inner_CheckEnvelope(const _deviceContext *context, const uint8_t *data, uint64_t dataLength,
                                        const uint8_t *answer, const uint64_t *answerLength);
/* Judges a finished SG_IO request. `ioctlError` is 0 when the request
 * itself succeeded, else the errno it failed with (-1 when unknown).
 * `requested` is the data-in length asked for (0 for data out); *received
 * gets the bytes that arrived. A command ended by its time-out (ETIMEDOUT,
 * host status DID_TIME_OUT, driver status DRIVER_TIMEOUT) gives
 * DEVIO_RET_DEV_TIMEOUT; any other failure DEVIO_RET_COMMUNICATE_FAIL. */
int32_t MassStorage_Inner_SgVerdict(int ioctlError, const sg_io_hdr_t *io, uint64_t requested, uint64_t *received);
/* One SCSI command; for data in *bufferLength becomes the received count. */
int32_t MassStorage_Inner_SendCommand(_massStorageHandle *handle, _deviceContext *context, int fromDevice,
                                      const uint8_t *cdb, uint64_t cdbLength, uint8_t *buffer, uint64_t *bufferLength);

#ifdef __cplusplus
}

/* A listed entry of a device directory: its name and whether it is a link
 * or a directory whose name does not begin with a dot. */
struct MassStorageClassEntry {
    std::string name;
    bool isLink;
    bool isDirectory;
};

/* Class entry of a device (selection record of one validation). */
struct MassStorageSelection {
    std::string name;
    int kind = MASSSTORAGE_NODE_NONE;
    bool isDirectory = false;
};

/* The class entry that a device's node is found through, out of the
 * entries in listing order: the first that counts, replaced by a later one
 * only while it is "scsi_generic". */
MassStorageSelection MassStorage_Inner_ChooseClassEntry(const std::vector<MassStorageClassEntry> &entries);

class DeviceRecord;
/* The record of the disk behind a device handle of this transport (the
 * device behind its node) or of the bulk-only transport, kept while the
 * connection is open; null for any other handle. A disk sender holds it over
 * a command and the read of its answer, which are two SCSI commands. */
DeviceRecord *MassStorage_DiskRecordOf(const void *deviceHandle);
#endif

#endif
