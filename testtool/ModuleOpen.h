// Module kinds of the module test console and how a test case opens one:
// device list and choice (kept for the run), serial line or USB connection,
// and a fresh session key for modules with an encrypted channel.
#pragma once

#include <cstdint>

#include "COSAPI.h"

enum _FPMODULE_TYPE : int32_t {
    FPMODULE_USB_KEY = 1,
    FPMODULE_SERIAL = 2,
    FPMODULE_SERIAL_MOC = 3,
    FPMODULE_SERIAL_LOADER = 4,
    FPMODULE_R874 = 5,
    FPMODULE_R874_LOADER_9600 = 6,
    FPMODULE_R874_LOADER_115200 = 7,
    FPMODULE_R874_LOADER_57600 = 8,
    FPMODULE_HALCYQ2_LOADER = 9,
    FPMODULE_USB_MOH = 10,
    FPMODULE_WBF_LOADER = 11,
};

// ---- COS type predicates: 0 for yes, the "no" value otherwise ---------------
int isSerialCOSType(_COSAPI_COSTYPE type);                     // no: -1
int isFPModuleCOSType(_COSAPI_COSTYPE type);                   // no: -1
uint32_t supportStandardFPCmd(_COSAPI_COSTYPE type);           // no: COSAPI_RET_NOT_SUPPORTED
uint32_t isSupportCryptCommunicate(_COSAPI_COSTYPE type);      // no: COSAPI_RET_NOT_SUPPORTED
int isCCIDDev(_COSAPI_COSTYPE type);                           // 1 yes, 0 no
int isCOSTypeEqualCore(_COSAPI_COSTYPE a, _COSAPI_COSTYPE b);  // 0 equal, -1 not
int isCOSTypeEqual(_COSAPI_COSTYPE a, _COSAPI_COSTYPE b);      // 1 equal, 0 not

// ---- Kinds --------------------------------------------------------------------
int isSerialModuleType(_FPMODULE_TYPE kind);
// The kind's line rate; kinds without a fixed rate ask the operator. 0, or
// -1 at end of input.
int getSerialModuleBaudrate(_FPMODULE_TYPE kind, uint32_t *rate);
int serialModuleType2COSType(_FPMODULE_TYPE kind, _COSAPI_COSTYPE *type);
int convertCOSTypeByModuleType(_FPMODULE_TYPE kind, _COSAPI_COSTYPE *type);

// ---- Connection blocks ------------------------------------------------------------
int common_init_dev_context(_deviceContext *block);
uint32_t serial_get_connect_dev_context(_deviceContext *block);

// ---- Opening ------------------------------------------------------------------------
// Lists the devices of the kind, lets the operator choose one (the first
// choice is kept for the run) and opens it; 0 with the connection, or -1
// with nothing left open. Serial kinds offer the enumerated serial ports and
// the port named in the configuration file. A `devicePath` opens that path
// without list or choice.
int openFpModule(_FPMODULE_TYPE kind, void **connection, _COSAPI_COSTYPE *cosType, uint8_t noSessionKey,
                 uint8_t chineseUi, const char *devicePath);
int openFpModuleCore(_FPMODULE_TYPE kind, const _COSAPI_ENUM_ELEMENT *device, uint8_t noSessionKey, void **connection);
int openSerialDevice(const _COSAPI_ENUM_ELEMENT *device, const _deviceContext *base, void **connection,
                     uint32_t baudRate);
// The stored device choice back to "ask".
void resetFPTestContext();
// The stored device choice (-1: ask).
int64_t storedDeviceChoice();

// A fresh random session key for a module that takes one. Library code.
uint32_t setRandomSessionKey(void *connection);

// Opens the first enumerated device whose COS type equals `type`; library codes.
uint32_t openDevice(void **connection, _COSAPI_COSTYPE type);

struct _FPFeatures {
    uint8_t flag[5];
};
uint32_t getFPFeature(void *connection, const _deviceContext *ctx, _FPFeatures *features);
