/*
 * Rows whose transport is not built yet: every operation answers
 * DEVIO_RET_NOT_SUPPORTED. Each transport, when it is built, defines its rows'
 * lists in its own source file and its section here is removed.
 */
#include "DeviceIoTransports.h"

namespace {
int32_t UnbuiltEnum(void *, char *, uint64_t *, uint64_t *) { return DEVIO_RET_NOT_SUPPORTED; }
int32_t UnbuiltConnect(const char *, _deviceContext *, void **) { return DEVIO_RET_NOT_SUPPORTED; }
int32_t UnbuiltDisConnect(void *, _deviceContext *) { return DEVIO_RET_NOT_SUPPORTED; }
int32_t UnbuiltSendCmd(void *, _deviceContext *, const uint8_t *, uint64_t, uint8_t *, uint64_t *) { return DEVIO_RET_NOT_SUPPORTED; }
int32_t UnbuiltReset(void *, void *, void *, void *) { return DEVIO_RET_NOT_SUPPORTED; }
}  // namespace

#define UNBUILT_ROW(name) extern "C" const _DEV_FUNC_LIST name = {UnbuiltEnum, UnbuiltConnect, UnbuiltDisConnect, UnbuiltSendCmd, UnbuiltReset}

