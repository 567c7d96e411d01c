// Test cases of the module test console: device information, fingerprint
// list and verification; enrollment, deletion and record comparison; the
// single-operation cases (calibration, abort, format, channel keys,
// self-tests, baud rate); template export and import. Each opens its module,
// closes it before it returns, and returns 0 for success or -1.
#pragma once

#include <cstdint>

#include "ModuleOpen.h"

int test_key_getdevinfo(_FPMODULE_TYPE kind);
int test_key_get_fp_list_ex(_FPMODULE_TYPE kind);
int test_key_verify_FP(_FPMODULE_TYPE kind);

int test_key_enroll_FP(_FPMODULE_TYPE kind);
int test_key_enroll_fp(_FPMODULE_TYPE kind);
int test_key_get_fp_list(_FPMODULE_TYPE kind);
int test_key_verify_fp(_FPMODULE_TYPE kind);
int test_key_delete_fp(_FPMODULE_TYPE kind);
int test_key_delete_FP(_FPMODULE_TYPE kind);
int test_key_delete_all_fp(_FPMODULE_TYPE kind);
int test_key_delete_all_FP(_FPMODULE_TYPE kind);
int test_key_compare_records(_FPMODULE_TYPE kind);

int test_key_calibrate(_FPMODULE_TYPE kind);
int test_key_abort(_FPMODULE_TYPE kind);
int test_key_format_fp_device(_FPMODULE_TYPE kind);
int test_key_import_commkey_fp(_FPMODULE_TYPE kind);
int test_key_init_commkey_fp(_FPMODULE_TYPE kind);
int test_key_test_valid(_FPMODULE_TYPE kind);
int test_key_switch_baudrate(_FPMODULE_TYPE kind);
int test_key_test_sm2(_FPMODULE_TYPE kind);
int test_key_test_sm4(_FPMODULE_TYPE kind);

int test_key_import_fp_data(_FPMODULE_TYPE kind);
int test_key_enroll_import_fp_data(_FPMODULE_TYPE kind);

// The setting that holds the channel key of the two key test cases: 32
// hexadecimal digits. Unset: the built-in test key.
constexpr char kChannelKeySetting[] = "FPMODULE_TEST_CHANNEL_KEY";
int channelTestKey(uint8_t key[16]);

// Kilobits per second of `bytes` moved in `elapsedMs` milliseconds (an
// elapsed time of 0 counts as 1 ms).
double sm4SpeedKbps(double bytes, int64_t elapsedMs);

// The fixed import material: two finger identifiers and two templates.
constexpr uint64_t kImportDataSize = 32;
constexpr uint64_t kImportTemplateSize = 2130;
void importMaterial(int which, uint8_t data[kImportDataSize], uint8_t templ[kImportTemplateSize]);
