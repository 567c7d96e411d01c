// Firmware test cases of the module test console: switch to the loader,
// update through a loader, clear a serial module's firmware after saving its
// serial number, download into the R874 loader, write the serial number
// back, and the procedures that chain them (the three-stage procedure keeps
// its stage in a file that survives a restart of the host).
#pragma once

#include <cstdint>

#include "ModuleOpen.h"
#include "TestContext.h"

// Stage record, 264 raw bytes in "<dir>fpcos/download_stage".
struct _updateContext {
    uint32_t stage;      // 0 clear firmware, 1 download firmware, 2 reset firmware
    uint8_t flag;        // 1 when the record was made by default; not read
    char portPath[259];  // serial device path, NUL-terminated
};
static_assert(sizeof(_updateContext) == 264, "the stage record is 264 bytes");

constexpr char kUpdateImage[] = "fpcos/FPCOS_Update.bin";
constexpr char kCombinedImage[] = "fpcos/FPCOS_Combine.bin";
constexpr char kUpdateImagePart0[] = "fpcos/FPCOS_Update_part0.bin";
constexpr char kUpdateImagePart1[] = "fpcos/FPCOS_Update_part1.bin";
constexpr char kSerialNumberFile[] = "fpcos/sn";
constexpr char kStageFile[] = "fpcos/download_stage";

const char *getStageString(uint32_t stage);

void test_key_update_callback(void *user, unsigned long percent);
void test_key_download_cos_callback(void *user, unsigned long percent);

int test_key_to_loader(_FPMODULE_TYPE kind);
int test_key_update_cos(_FPMODULE_TYPE kind, const char *dir);
int test_key_clear_cos(_FPMODULE_TYPE kind, const char *dir);
int test_key_download_cos(_FPMODULE_TYPE kind, const char *dir);
int test_key_write_sn(_FPMODULE_TYPE kind, const char *dir);

// The stored stage; a missing or damaged file gives (and stores) the
// default record at stage 0. 0, or -1 for null arguments and for a file
// that is there but refused (not a regular file).
int test_r874_get_stage(_updateContext *stage, const char *dir);
int test_r874_set_stage(const _updateContext *stage, const char *dir);

int test_r874_fp_module_download(const _testContext *testContext);
int test_r874_fp_module_update(const _testContext *testContext);
// One module after another until standard input ends; then 0.
int test_r874_fp_module_update_loop(const _testContext *testContext);
