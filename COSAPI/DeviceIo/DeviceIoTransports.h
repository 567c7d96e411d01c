/*
 * Function lists of the built-in device-type rows, one per row, defined by
 * the transport that serves the row. The device-type table in DeviceIo.cpp
 * points at these objects.
 */
#ifndef COSAPI_DEVICEIO_TRANSPORTS_H
#define COSAPI_DEVICEIO_TRANSPORTS_H

#include "DeviceIo.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The device-type table: row codes (0 marks a free row) and their lists. */
#define DEVIO_TABLE_ROWS 64
extern _DEV_DEVTYPE g_DevTypeList[DEVIO_TABLE_ROWS];
extern const _DEV_FUNC_LIST *g_DevFuncLists[DEVIO_TABLE_ROWS];

extern const _DEV_FUNC_LIST g_DevFuncList_CCID;                   /* 0x0D CCID */
extern const _DEV_FUNC_LIST g_DevFuncList_HID_EWALLET_ENTERPRISE; /* 0x05 HID */
extern const _DEV_FUNC_LIST g_DevFuncList_HID_EWALLET_SOLO;       /* 0x06 HID */
extern const _DEV_FUNC_LIST g_DevFuncList_HID_EWALLET_ADMIN;      /* 0x07 HID */
extern const _DEV_FUNC_LIST g_DevFuncList_HID_EWALLET_BIO;        /* 0x08 HID */
extern const _DEV_FUNC_LIST g_DevFuncList_HID_COMMONKEY;          /* 0x09 HID */
extern const _DEV_FUNC_LIST g_DevFuncList_HID_FPKEY;              /* 0x0A HID */
extern const _DEV_FUNC_LIST g_DevFuncList_HID_BHHOME;             /* 0x0B HID */
extern const _DEV_FUNC_LIST g_DevFuncList_HID_Y4;                 /* 0x0C HID */
extern const _DEV_FUNC_LIST g_DevFuncList_BLUETOOTH_COMMON;       /* 0x0F BLUETOOTH */
extern const _DEV_FUNC_LIST g_DevFuncList_MASS_STORAGE;           /* 0x10 SCSI */
extern const _DEV_FUNC_LIST g_DevFuncList_MASS_SAGE_3639;         /* 0x11 SCSI */
extern const _DEV_FUNC_LIST g_DevFuncList_MASS_SAGE_3861;         /* 0x12 SCSI */
extern const _DEV_FUNC_LIST g_DevFuncList_MASS_SAGE_261;          /* 0x13 SCSI */
extern const _DEV_FUNC_LIST g_DevFuncList_SERIAL_COMM;            /* 0x14 SERIAL */
extern const _DEV_FUNC_LIST g_DevFuncList_HID_SKFKEY;             /* 0x15 HID */
extern const _DEV_FUNC_LIST g_DevFuncList_HID_FPMODULEKEY;        /* 0x16 HID */
extern const _DEV_FUNC_LIST g_DevFuncList_MASS_QLMNDISK;          /* 0x17 SCSI */
extern const _DEV_FUNC_LIST g_DevFuncList_MASS_BLOCKDISK;         /* 0x18 MASSUSB */
extern const _DEV_FUNC_LIST g_DevFuncList_HID_EWALLET_BRISA;      /* 0x19 HID */
extern const _DEV_FUNC_LIST g_DevFuncList_HID_MULTICARD_READER;   /* 0x1A HID */
extern const _DEV_FUNC_LIST g_DevFuncList_MASS_OBRELDISK1;        /* 0x1B SCSI */
extern const _DEV_FUNC_LIST g_DevFuncList_MASS_OBRELDISK2;        /* 0x20 SCSI */
extern const _DEV_FUNC_LIST g_DevFuncList_MASS_OBRELDISK3;        /* 0x21 SCSI */
extern const _DEV_FUNC_LIST g_DevFuncList_MASS_FPDISK_LOADER;     /* 0x1C MASSUSB */
extern const _DEV_FUNC_LIST g_DevFuncList_HID_FPMODULE;           /* 0x1D HID */
extern const _DEV_FUNC_LIST g_DevFuncList_USBWBF;                 /* 0x1E WBF */
extern const _DEV_FUNC_LIST g_DevFuncList_MASS_FPDISK_TESTCOS;    /* 0x1F SCSI */
extern const _DEV_FUNC_LIST g_DevFuncList_MASS_BHOLM_R562;        /* 0x22 MASSUSB */
extern const _DEV_FUNC_LIST g_DevFuncList_HID_HALCYQ2;            /* 0x23 HID */
extern const _DEV_FUNC_LIST g_DevFuncList_HID_HALCYQ2_LOADER;     /* 0x24 HID */
extern const _DEV_FUNC_LIST g_DevFuncList_HID_WBF_LOADER;         /* 0x25 HID */
extern const _DEV_FUNC_LIST g_DevFuncList_MASS_TFCARD;            /* 0x26 SCSI */
extern const _DEV_FUNC_LIST g_DevFuncList_BLUETOOTH_KEYBOARD;     /* 0x27 BLUETOOTH */
extern const _DEV_FUNC_LIST g_DevFuncList_HID_HALCYQ2_QRV;        /* 0x2A HID */
extern const _DEV_FUNC_LIST g_DevFuncList_MASS_SERANODISK;        /* 0x2B MASSUSB */
extern const _DEV_FUNC_LIST g_DevFuncList_HID_HALCYQ2_MERLAN;     /* 0x2C HID */
extern const _DEV_FUNC_LIST g_DevFuncList_HID_LEGACY_GMKEY;       /* 0x2D HID */
extern const _DEV_FUNC_LIST g_DevFuncList_HID_DAVLOK;             /* 0x2E HID */
extern const _DEV_FUNC_LIST g_DevFuncList_USBWBF_MOH_QRV;         /* 0x2F WBF */
extern const _DEV_FUNC_LIST g_DevFuncList_USBWBF_MOCH_QRV;        /* 0x30 WBF */
extern const _DEV_FUNC_LIST g_DevFuncList_HID_MOCH_QRV;           /* 0x31 HID */

#ifdef __cplusplus
}
#endif

/*
 * Takes the `paths` paths of one row's path list (`length` bytes of `work`,
 * at most the 16384-byte work buffer) into `elements` from index *found on,
 * as the enumeration dispatcher does: *found counts every path, *full is set
 * once `capacity` elements are written. DEVIO_RET_DEVNAME_PARSE_FAIL when the
 * list ends before its count, DEVIO_RET_DEVNAME_TOO_LONG for a path of more
 * than 511 characters that would be stored.
 */
#ifdef __cplusplus
/* Listings of the SCSI device directory made in this process so far: one
 * per enumeration of the device I/O layer (its SCSI rows share it), one per
 * SCSI row enumerator called on its own. */
unsigned long MassStorage_Inner_SysfsScans();

int32_t DeviceIo_Inner_TakePaths(_DEV_DEVTYPE devType, const char *work, uint64_t length, uint64_t paths,
                                 _DEV_ENUM_ELEMENT *elements, uint64_t capacity, uint64_t *found, bool *full);
#endif

#endif
