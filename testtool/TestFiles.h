// File helpers of the module test console: files disguised with SM4, the
// program directory, directory creation and emptying, the configuration file,
// the append-only result file and the printers of disk partition records.
#pragma once

#include <cstdint>

#include "COSAPI.h"

// Configuration record, written raw (1025 bytes) to the program directory
// + "fpconfig".
struct _fpTestConfig {
    uint8_t cosTypeByte;    // default 20; not read by any code
    char serialPath[1024];  // serial device of the bench module, NUL-terminated
};
static_assert(sizeof(_fpTestConfig) == 1025, "the configuration file is 1025 bytes");

constexpr char kConfigFileName[] = "fpconfig";
constexpr char kDefaultSerialPath[] = "/dev/ttyAMA1";
// Defaults of the record before the file is read.
void defaultConfig(_fpTestConfig *config);

// The setting that holds the key of the disguised files: 32 hexadecimal
// digits. Unset: the built-in default.
constexpr char kFileKeySetting[] = "FPMODULE_TEST_FILE_KEY";
// The key in use; -1 (with a message on stderr) for a malformed setting.
int fileDisguiseKey(uint8_t key[16]);

// Whole-file SM4-CBC with PKCS#7 padding; no header, no IV in the file. In
// and out may name the same file. 0 or -1.
int encryptFile(const char *inPath, const char *outPath);
int decryptFile(const char *inPath, const char *outPath);

// Directory of the running program with its trailing '/'. Library codes:
// COSAPI_RET_ARGUMENTBAD, COSAPI_RET_UNKOWN (link unreadable),
// COSAPI_RET_BUFFER_TOO_SMALL.
uint32_t test_util_set_app_dir(char *dir, uint64_t size);
uint32_t test_util_expand_path_to_absolute(const char *path, char *out, uint64_t size);
// Creates every missing directory of `path` (COSAPI_RET_FILE_NOT_FOUND when
// one cannot be made).
uint32_t test_util_mkdirs(const char *path);
// Removes the files and directories inside `dir`; the directory itself
// stays. Other entries (symbolic links included) are left and never followed.
uint32_t test_util_rmdir(const char *dir);

int setConfig(const char *path, const _fpTestConfig *config);
// Reads the file into `config` (at most the record's size; the path always
// ends with a NUL). A missing file is created from `config` as it is.
int getConfig(const char *path, _fpTestConfig *config);
// The configured serial path when the file exists and names one; no file is
// created. 0 or -1.
int readConfiguredSerialPath(const char *dir, char *path, uint64_t size);

// Shows `text` on the console and appends it as a line to `path`.
int outputResult(const char *path, const char *text);
// Removes the name `path` (a link, never what it points to); 0 for no path,
// else 0 or -1.
int removeFile(const char *path);

int printDataSize(uint64_t bytes);
int printLunInfo(const _COSAPI_LunInfo *lun);
int printLunInfos(const _COSAPI_LunInfo *luns, uint64_t count);
