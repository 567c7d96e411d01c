/*
 * Readers of the disks' answers: partition tables, the parts of the device
 * information, finger-name slots. Each takes the bytes that arrived (after
 * any deciphering) and checks every length the disk states against them.
 */
#ifndef COSAPI_DISKANSWER_H
#define COSAPI_DISKANSWER_H

#include <stdint.h>

#include "COSAPI.h"

/* One partition as the Sage-controller disk reports it (28 bytes on the
 * wire, integers big-endian). */
typedef struct _SageUSBDevLunInfo {
    uint32_t startSector;
    uint32_t sectorCount;
    uint32_t attribute;
    uint8_t extra[16]; /* copied unchanged */
} _SageUSBDevLunInfo;

/* Up to four Sage partitions: count is the capacity on input and the number
 * found on output. */
#define SAGE_LUN_CAPACITY 4u
typedef struct _SageUSBDevLunInfoAll {
    uint64_t count;
    _SageUSBDevLunInfo luns[SAGE_LUN_CAPACITY];
} _SageUSBDevLunInfoAll;

/* Size of a finger-name slot on the disk: length byte and 32 name bytes. */
#define DISK_NAME_SLOT_SIZE 33u
#define DISK_NAME_MAX       32u

/* Partition table of 24-byte little-endian records: record count N at byte
 * 7, records from byte 8. N records must lie inside both the bytes that
 * arrived and the 512-byte block (else RECEIVE_DATA_INVALID). luns null:
 * *count = N; *count below N: *count = N and BUFFER_TOO_SMALL; else the N
 * records (all five fields valid, 512-byte sectors) and *count = N. */
uint32_t DiskAnswer_PartitionTable(const uint8_t *block, uint64_t len, _COSAPI_LunInfo *luns, uint64_t *count);

/* Partition table of the Sage controller (28-byte big-endian records): the
 * same count rules into Sage records. */
uint32_t DiskAnswer_SagePartitionTable(const uint8_t *block, uint64_t len, _SageUSBDevLunInfo *luns, uint64_t *count);

/* A Sage record as a partition: start, count, 512-byte sectors and the
 * attribute when it is exactly one of the four attribute bits. */
void DiskAnswer_SageLun(const _SageUSBDevLunInfo *in, _COSAPI_LunInfo *out);

/* Firmware version from the version text: the four characters after the
 * first "-v" (text ends at a NUL or the bytes that arrived) give
 * {c0-'0', 0, c2-'0', c3-'0'} ("-v1.23" gives {1, 0, 2, 3}). No "-v", fewer
 * than four characters after it, or c0, c2 or c3 not a decimal digit:
 * RECEIVE_DATA_INVALID, version untouched. */
uint32_t DiskAnswer_VersionText(const uint8_t *text, uint64_t len, uint8_t version[4]);

/* Copies at most `limit` answer bytes to the start of a zeroed field of
 * fieldSize bytes; more is BUFFER_TOO_SMALL with the field untouched. */
uint32_t DiskAnswer_CopyLimited(const uint8_t *data, uint64_t len, uint8_t *field, uint64_t fieldSize, uint64_t limit);

/* Device text: runs to its first NUL or the end of the data; 128
 * characters or more is RECEIVE_DATA_INVALID; else the text and a NUL. */
uint32_t DiskAnswer_InfoText(const uint8_t *data, uint64_t len, char text[128]);

/* Version and serial block of the fingerprint disks (52 bytes needed):
 * version = bytes 0-3 (when version is given), serial = bytes 4, 6, ..., 50
 * into a zeroed 32-byte field (when serial is given). */
uint32_t DiskAnswer_VersionSerialBlock(const uint8_t *block, uint64_t len, uint8_t *version, uint8_t *serial);

/* Serial-number block of the secure disk: length n at byte 0, the serial
 * number after it. The 32-byte field is zeroed; n above 31 is
 * BUFFER_TOO_SMALL; n beyond the bytes that arrived RECEIVE_DATA_INVALID;
 * else n bytes and a NUL. */
uint32_t DiskAnswer_SafeSerial(const uint8_t *block, uint64_t len, uint8_t serial[32]);

/* First two bytes of a lock-state answer: 1 locked (AA 55), 0 unlocked
 * (55 AA), -1 neither; fewer than two bytes is RECEIVE_DATA_INVALID. */
uint32_t DiskAnswer_LockState(const uint8_t *block, uint64_t len, int *state);

/* A finger-name slot as read back: length byte L, then the name. L above 32
 * or beyond the bytes that arrived is RECEIVE_DATA_INVALID; *len below L + 1
 * BUFFER_TOO_SMALL with *len unchanged; else the name, a NUL, *len = L + 1. */
uint32_t DiskAnswer_NameSlot(const uint8_t *slot, uint64_t len, char *name, uint64_t *nameLen);

#endif
