// Shared helpers of the module test console: names of library codes and
// enumerators, printers of bytes and fingerprint lists, operator prompts,
// PKCS#7-style padding, whole-file reading and writing, record arrays.
#pragma once

#include <cstdint>
#include <cstdio>

#include "COSAPI.h"
#include "ConsoleFile.h"

typedef uint32_t _COSAPI_PID;

// ---- Names (constant texts; a value outside a table gives its fallback) ----
const char *getReturnString(int code);
const char *getCOSTypeString(_COSAPI_COSTYPE type);
const char *getPINStateString(uint8_t state);
const char *getFPStateString(uint8_t state);
const char *getChainTypeString(uint8_t type);
const char *getLifeCycleString(uint8_t cycle);
const char *getPinTypeString(uint8_t pinType);
const char *getProductIDString(_COSAPI_PID pid);

// ---- Printers ---------------------------------------------------------------
// Every byte as two upper-case hex digits, no separator, no newline; -1 and
// nothing printed for no data.
int print_buf(const uint8_t *data, uint64_t len);
// "Finger i: " and the slot ("Index: n\t") or the identifier bytes, one line
// per record.
void print_fp_list(const _COSAPI_FPRecord *records, uint64_t count);

// ---- Prompts ----------------------------------------------------------------
// Each prompt asks again until the value is in range; a line that is no
// number is refused as well. All return 0 with the value stored, or -1 for a
// null argument and at end of input (nothing stored).
int inputSize(const char *what, uint64_t min, uint64_t max, uint64_t *out);
// Prints `prompt` and reads a number of at least `min`, printing `prompt`
// again after each line refused.
int inputAtLeast(const char *prompt, int64_t min, int64_t *out);
int inputPortNumber(uint64_t min, uint64_t max, uint64_t *out);
int inputBitLen(uint8_t fixed256, uint32_t *bits);
int inputSOID(uint8_t *soid);
int inputDiskID(uint8_t *diskId);
// Line prompts: `*len` holds the capacity on entry and the text length on
// return; the text is copied (without NUL) only when it fits. An empty line,
// and one longer than the prompt's buffer (16 characters for a PIN, 5119
// for a text), asks again.
int inputPinData(uint8_t pinType, uint8_t *pin, uint64_t *pinLen);
int inputStringData(uint8_t *data, uint64_t *dataLen);
// As inputStringData, but an empty line takes `defaultText` when given; the
// text is copied with its NUL and the length counts it.
int inputString(char *text, uint64_t *textLen, const char *defaultText);

// Prints `question` and reads one line until it is y, yes, n or no (any
// case, blanks around it allowed): 1 for yes, 0 for no, -1 at end of input.
int askYesNo(const char *question);

// ---- Padding ----------------------------------------------------------------
int paddingData(const uint8_t *in, uint64_t inLen, uint64_t block, uint8_t *out, uint64_t *outLen);
int depaddingData(const uint8_t *in, uint64_t inLen, uint64_t block, uint8_t *out, uint64_t *outLen);

// ---- Files ------------------------------------------------------------------
// Size query with a null buffer; COSAPI_RET_BUFFER_TOO_SMALL with the needed
// size in *len for a short buffer; COSAPI_RET_ARGUMENTBAD for null arguments;
// COSAPI_RET_UNKOWN when the file cannot be sized or read whole.
uint32_t readFileData(FILE *file, uint8_t *buf, uint64_t *len);
int writeFileData(FILE *file, const uint8_t *data, uint64_t len);
// Creates or empties `path` and writes `len` bytes to it (opened with
// openConsoleFile); 0 or -1.
int writeFile(const char *path, const uint8_t *data, uint64_t len);
// The same for the file `name` inside the place `dir`.
int writeFile(const char *dir, const char *name, const uint8_t *data, uint64_t len);

// ---- Record arrays (records set up and torn down by the library) ------------
_COSAPI_FPRecord *newFPRecords(uint64_t count);
void freeFPRecords(_COSAPI_FPRecord *records, uint64_t count);
_COSAPI_VerifyFPResult *newVerifyFPResult(uint64_t count);
void freeVerifyFPResult(_COSAPI_VerifyFPResult *results, uint64_t count);
_COSAPI_EnrollFPMessage *newEnrollFPMessage(uint64_t count);
void freeEnrollFPMessage(_COSAPI_EnrollFPMessage *messages, uint64_t count);

// ---- Key settings -------------------------------------------------------------
// A 16-byte key from the environment variable `name` (32 hexadecimal digits),
// or `builtin` when it is unset or empty. -1 (with a message on stderr) for
// a malformed value.
int keySetting(const char *name, const uint8_t builtin[16], uint8_t key[16]);
