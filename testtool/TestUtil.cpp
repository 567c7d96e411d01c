// Shared helpers of the module test console: name tables, printers, prompts,
// padding, file reading and writing, and record arrays.
#include "TestUtil.h"

#include <strings.h>
#include <sys/types.h>

#include <cstdlib>
#include <cstring>

#include <openssl/crypto.h>

#include "ConsoleIo.h"
#include "ReturnCodeNames.h"

// ---------------------------------------------------------------------------
// Names
// ---------------------------------------------------------------------------

namespace {

// One entry of a value-to-text table; every table below is searched by lookup, so the order of
// entries matters only when a value appears twice.
struct Name {
    uint32_t value;
    const char *text;
};

// Scans the table in order and returns the text of the first entry whose value matches, or
// `fallback` when none does; N comes from the array itself, so no size is passed. For example,
// lookup(kCosTypeNames, 16, ...) finds no entry and gives "unknown cos type".
template <size_t N>
const char *lookup(const Name (&table)[N], uint32_t value, const char *fallback)
{
    for (const Name &n : table)
        if (n.value == value)
            return n.text;
    return fallback;
}

// The values are not contiguous: 16, 18, 20, 21 and 23 have no entry and print as the fallback.
const Name kCosTypeNames[] = {
    {0, "HID_EWALLET_ENTERPRISE"},
    {1, "HID_EWALLET_SOLO"},
    {2, "HID_EWALLET_FLINT"},
    {3, "HID_EWALLET_ADMIN"},
    {4, "HID_EWALLET_BIO"},
    {5, "HID_COMMON_KEY"},
    {6, "HID_FPKEY"},
    {7, "HID_BHHOME"},
    {8, "HID_Y4"},
    {9, "HID_SKF_KEY"},
    {10, "BLUETOOTH_EWALLET_BIO"},
    {11, "BLUETOOTH_COMMON"},
    {12, "MASS_STORAGE"},
    {13, "MASS_SAGE_3639"},
    {14, "MASS_SAGE_3861"},
    {15, "MASS_SAGE_261"},
    {17, "MASS_SAGEMULTIDISK"},
    {19, "MASS_BLOCKDISK"},
    {22, "MASS_OBRELDISK"},
    {24, "HID_FP_MODULE"},
};

// 255 has its own entry, so it prints as an invalid state rather than as the unknown fallback.
const Name kPinStateNames[] = {
    {0, "PIN_LOGOUT"}, {1, "PIN_LOGIN"}, {2, "PIN_LOCKED"}, {3, "PIN_UNSET"}, {255, "PIN_INVALID_STATE"},
};
const Name kFpStateNames[] = {{0, "FP_LOGOUT"}, {1, "FP_LOGIN"}, {2, "FP_UNSET"}, {255, "FP_INVALID_STATE"}};
const Name kChainTypeNames[] = {{1, "CHAIN_TYPE_FORMAL"}, {2, "CHAIN_TYPE_TEST"}};
const Name kLifeCycleNames[] = {
    {1, "LIFECYCLE_AGREE"},
    {2, "LIFECYCLE_USER"},
    {4, "LIFECYCLE_PRODUCE"},
    {255, "LIFECYCLE_INVALID"},
};
const Name kPinTypeNames[] = {{0, "Admin"}, {1, "User"}};
// Only the listed values are named; 0xFFFF gives "INVALID", and any other unlisted value gives
// "UNKOWN".
const Name kProductNames[] = {
    {0, "R874_BRISKHOLM"}, {1, "R874_MERLAN"}, {2, "HALCYQ2_QRV"}, {3, "HALCYQ2_KESTRAVO"},
    {4, "DAVLOK"},         {5, "TOREMI"},      {6, "LUMIRAK"},     {7, "VEXOR"},
    {8, "ORLANDEX"},       {9, "MOH_QRV"},     {10, "MOCH_QRV"},   {0xFFFF, "INVALID"},
};

}  // namespace

const char *getReturnString(int code)
{
    // The console names the codes it has always named (OK, 0x80000001 to
    // 0x8000003B and DEV_FP_WAIT_FINGEROFF), with the names of the shared
    // table; every other value prints as unknown, as it always did.
    const uint32_t c = static_cast<uint32_t>(code);
    // The checks run on the unsigned bit pattern, so an int code such as 0x80000005 (negative as
    // int) falls inside the range. Every value outside the range, except OK and
    // DEV_FP_WAIT_FINGEROFF, is never looked up.
    const bool named = c == COSAPI_RET_OK || (c >= COSAPI_RET_UNKOWN && c <= COSAPI_RET_DEV_LE_INVALID) ||
                       c == COSAPI_RET_DEV_FP_WAIT_FINGEROFF;
    // A null from the shared table, even for a value in range, also ends as "unknown error type".
    const char *name = named ? retnames::name(c) : nullptr;
    return name != nullptr ? name : "unknown error type";
}

const char *getCOSTypeString(_COSAPI_COSTYPE type)
{
    return lookup(kCosTypeNames, type, "unknown cos type");
}
const char *getPINStateString(uint8_t state)
{
    return lookup(kPinStateNames, state, "unknown PIN state");
}
const char *getFPStateString(uint8_t state)
{
    return lookup(kFpStateNames, state, "unknown FP state");
}
const char *getChainTypeString(uint8_t type)
{
    return lookup(kChainTypeNames, type, "unknown chain type");
}
const char *getLifeCycleString(uint8_t cycle)
{
    return lookup(kLifeCycleNames, cycle, "unknown life cycle");
}
const char *getPinTypeString(uint8_t pinType)
{
    return lookup(kPinTypeNames, pinType, "unknown");
}
const char *getProductIDString(_COSAPI_PID pid)
{
    return lookup(kProductNames, pid, "UNKOWN");
}

// ---------------------------------------------------------------------------
// Printers
// ---------------------------------------------------------------------------

int print_buf(const uint8_t *data, uint64_t len)
{
    // Null data or zero length prints nothing and returns -1.
    if (!data || len == 0)
        return -1;
    for (uint64_t i = 0; i < len; ++i)
        conPrintf("%02X", data[i]);
    return 0;
}

void print_fp_list(const _COSAPI_FPRecord *records, uint64_t count)
{
    // A null array prints nothing; a zero count prints nothing either.
    if (!records)
        return;
    for (uint64_t i = 0; i < count; ++i) {
        conPrintf("Finger %zd: ", static_cast<ssize_t>(i));
        const _COSAPI_FPRecord &r = records[i];
        // For an index record the value is the slot number. For a data record the value is taken
        // as the address of `length` bytes, printed in hex. Any other type prints only the label
        // and the newline.
        if (r.type == FP_RECORD_INDEX)
            conPrintf("Index: %zd\t", static_cast<ssize_t>(r.value));
        else if (r.type == FP_RECORD_DATA)
            print_buf(reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(r.value)), r.length);
        conPrintf("\n");
    }
}

// ---------------------------------------------------------------------------
// Prompts
// ---------------------------------------------------------------------------

namespace {

// Reads "%zd" values until `accept` takes one, printing `again` after each
// refused value; a line that is no number is refused too, whatever was read
// before it. 0 with the value, -1 at end of input.
template <typename Accept>
int askSize(int64_t start, const char *again, Accept accept, int64_t *out)
{
    int64_t v = start;
    for (;;) {
        // Only a result of 1 counts as a number read; any other non-negative result is refused and
        // reprompted like an out-of-range value.
        const int r = conReadSize(&v);
        if (r < 0)
            return -1;
        if (r == 1 && accept(v))
            break;
        conPrintf("%s", again);
    }
    *out = v;
    return 0;
}

template <typename Accept>
int askInt(int32_t start, const char *again, Accept accept, int32_t *out)
{
    int32_t v = start;
    for (;;) {
        const int r = conReadInt(&v);
        if (r < 0)
            return -1;
        if (r == 1 && accept(v))
            break;
        conPrintf("%s", again);
    }
    *out = v;
    return 0;
}

// Accepts at most 255 and prints `prompt` once; `again` is printed after each refused line.
int askByte(const char *prompt, const char *again, uint8_t *out)
{
    if (!out)
        return -1;
    conPrintf("%s", prompt);
    int32_t v = 0;
    // A negative value passes the signed check and is stored as its low byte.
    if (askInt(
            0, again, [](int32_t x) { return x <= 255; }, &v) < 0)
        return -1;
    *out = static_cast<uint8_t>(v);
    return 0;
}

// Reads a non-empty line (or takes `defaultText` for an empty one when
// given) into `line`; a line longer than the buffer is refused as a whole.
// -1 at end of input.
int readLineText(char *line, size_t size, const char *defaultText, const char *again)
{
    // conReadLine gives -1 at end of input, a positive length for text and 0 for an empty line.
    // Any other result, and an empty line without a default, prints `again` and reads once more.
    for (;;) {
        const int n = conReadLine(line, size);
        if (n == -1)
            return -1;
        if (n > 0)
            return n;
        if (n == 0 && defaultText) {
            // The default is cut to size - 1 characters if longer, and the returned length is that
            // of the stored text, not of the default.
            snprintf(line, size, "%s", defaultText);
            return static_cast<int>(strlen(line));
        }
        conPrintf("%s", again);
    }
}

// The n bytes are copied only when the capacity in *outLen holds them, but *outLen is always set
// to n. With capacity 8 and a 10-byte line: -1, *outLen = 10, and `out` is untouched, so the
// caller learns the needed size.
int copyLine(const char *text, size_t n, uint8_t *out, uint64_t *outLen)
{
    const int r = *outLen >= n ? 0 : -1;
    if (r == 0)
        memcpy(out, text, n);
    *outLen = n;
    return r;
}

const char kLengthAgain[] = "Length input invalid, please input again: ";

}  // namespace

// Any answer other than the four accepted words reprints the question; only end of input (-1 from
// conReadAnswer) leaves the loop without an answer.
int askYesNo(const char *question)
{
    for (;;) {
        conPrintf("%s", question);
        char answer[8];
        if (conReadAnswer(answer, sizeof answer) == -1)
            return -1;
        if (strcasecmp(answer, "y") == 0 || strcasecmp(answer, "yes") == 0)
            return 1;
        if (strcasecmp(answer, "n") == 0 || strcasecmp(answer, "no") == 0)
            return 0;
    }
}

int inputSize(const char *what, uint64_t min, uint64_t max, uint64_t *out)
{
    if (!what || !out)
        return -1;
    conPrintf("Please input %s (range: [%zd, %zd]): ", what, static_cast<ssize_t>(min), static_cast<ssize_t>(max));
    int64_t v = 0;
    // x is compared as unsigned, so a typed negative such as -1 becomes 2^64 - 1 and is refused
    // unless max is that large.
    const auto inRange = [min, max](int64_t x) {
        const uint64_t u = static_cast<uint64_t>(x);
        return min <= u && u <= max;
    };
    if (askSize(0, "input value error, please input again: ", inRange, &v) < 0)
        return -1;
    *out = static_cast<uint64_t>(v);
    return 0;
}

// The bound is checked signed, so negative minimums work; the prompt text doubles as the retry
// text.
int inputAtLeast(const char *prompt, int64_t min, int64_t *out)
{
    if (!prompt || !out)
        return -1;
    conPrintf("%s", prompt);
    return askSize(
        0, prompt, [min](int64_t x) { return x >= min; }, out);
}

int inputPortNumber(uint64_t min, uint64_t max, uint64_t *out)
{
    if (!out)
        return -1;
    conPrintf("Please input port number (%zd - %zd): ", static_cast<ssize_t>(min), static_cast<ssize_t>(max));
    int64_t v = 0;
    const auto inRange = [min, max](int64_t x) {
        const uint64_t u = static_cast<uint64_t>(x);
        return min <= u && u <= max;
    };
    if (askSize(0, "port number error, please input again: ", inRange, &v) < 0)
        return -1;
    *out = static_cast<uint32_t>(v);
    return 0;
}

int inputBitLen(uint8_t fixed256, uint32_t *bits)
{
    if (!bits)
        return -1;
    // With fixed256 nothing is read. The prompt and "256" are printed as if typed, and 256 is
    // stored.
    if (fixed256) {
        conPrintf("Please input RSA bit length (256): ");
        conPrintf("%d", 256);
        *bits = 256;
        return 0;
    }
    conPrintf("Please input RSA bit length (1024 / 2048): ");
    int32_t v = 0;
    // Only 1024 and 2048 are accepted; any other number reprompts.
    if (askInt(
            1024, "bit length error, please input again: ", [](int32_t x) { return x == 1024 || x == 2048; }, &v) < 0)
        return -1;
    *bits = static_cast<uint32_t>(v);
    return 0;
}

int inputSOID(uint8_t *soid)
{
    return askByte("Please input SOID: ", "SOID value invalid, please input again: ", soid);
}

int inputDiskID(uint8_t *diskId)
{
    return askByte("Please input Disk ID: ", "Disk ID value invalid, please input again: ", diskId);
}

int inputPinData(uint8_t pinType, uint8_t *pin, uint64_t *pinLen)
{
    // Only pin types 0 and 1 are accepted, the two named in kPinTypeNames.
    if (!pin || !pinLen || pinType > 1)
        return -1;
    conPrintf("Please input %s Pin: ", getPinTypeString(pinType));
    // 17 bytes hold at most 16 characters and the terminating NUL.
    char line[17];
    const int n = readLineText(line, sizeof line, nullptr, kLengthAgain);
    if (n < 0)
        return -1;
    return copyLine(line, static_cast<size_t>(n), pin, pinLen);
}

int inputStringData(uint8_t *data, uint64_t *dataLen)
{
    if (!data || !dataLen)
        return -1;
    // Static, so the 5120-byte buffer stays off the stack; it persists and is reused by each call.
    static char line[5120];
    const int n = readLineText(line, sizeof line, nullptr, kLengthAgain);
    if (n < 0)
        return -1;
    return copyLine(line, static_cast<size_t>(n), data, dataLen);
}

int inputString(char *text, uint64_t *textLen, const char *defaultText)
{
    if (!text || !textLen)
        return -1;
    static char line[5120];
    const int n = readLineText(line, sizeof line, defaultText, kLengthAgain);
    if (n < 0)
        return -1;
    // n + 1 makes copyLine copy the terminating NUL too and report a length that counts it. For
    // "abc" and capacity 3: -1 with *textLen = 4.
    return copyLine(line, static_cast<size_t>(n) + 1, reinterpret_cast<uint8_t *>(text), textLen);
}

// ---------------------------------------------------------------------------
// Padding
// ---------------------------------------------------------------------------

int paddingData(const uint8_t *in, uint64_t inLen, uint64_t block, uint8_t *out, uint64_t *outLen)
{
    if (!in || !outLen || block == 0)
        return -1;
    // pad is always 1 to block: a full block is added when inLen is already a multiple. With block
    // 16: inLen 13 gives pad 3 and total 16; inLen 16 gives pad 16 and total 32.
    const uint64_t pad = block - inLen % block;
    const uint64_t total = inLen + pad;
    // A null `out` is a size query: only the padded length is reported.
    if (!out) {
        *outLen = total;
        return 0;
    }
    const int r = *outLen >= total ? 0 : -1;
    if (r == 0) {
        // memmove lets `out` overlap `in`, so data can be padded in place in a buffer of at least
        // `total` bytes.
        memmove(out, in, inLen);
        // Each pad byte holds the low byte of the pad count, e.g. three bytes 0x03 for pad 3.
        memset(out + inLen, static_cast<int>(pad & 0xFF), pad);
    }
    *outLen = total;
    return r;
}

int depaddingData(const uint8_t *in, uint64_t inLen, uint64_t block, uint8_t *out, uint64_t *outLen)
{
    if (!in || !outLen || inLen == 0)
        return -1;
    // The last byte gives the pad count. It must be 1 to block and no more than inLen, and each of
    // those last bytes must equal it. For example, data ending 03 03 03 yields inLen - 3 bytes.
    const uint64_t pad = in[inLen - 1];
    if (pad == 0 || pad > block || pad > inLen)
        return -1;
    for (uint64_t i = inLen - pad; i < inLen; ++i)
        if (in[i] != pad)
            return -1;
    const uint64_t n = inLen - pad;
    // As in paddingData, a null `out` only reports the unpadded length.
    if (!out) {
        *outLen = n;
        return 0;
    }
    const int r = *outLen >= n ? 0 : -1;
    if (r == 0)
        memmove(out, in, n);
    *outLen = n;
    return r;
}

// ---------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------

uint32_t readFileData(FILE *file, uint8_t *buf, uint64_t *len)
{
    if (!file || !len)
        return COSAPI_RET_ARGUMENTBAD;
    // The size is found by seeking to the end, then the file is rewound so reading starts at byte
    // 0 whatever the earlier position.
    if (fseek(file, 0, SEEK_END) != 0)
        return COSAPI_RET_UNKOWN;
    const long end = ftell(file);
    if (end < 0 || fseek(file, 0, SEEK_SET) != 0)
        return COSAPI_RET_UNKOWN;
    const uint64_t size = static_cast<uint64_t>(end);
    if (!buf) {
        *len = size;
        return COSAPI_RET_OK;
    }
    // A short buffer gets the needed size back and nothing is read.
    if (*len < size) {
        *len = size;
        return COSAPI_RET_BUFFER_TOO_SMALL;
    }
    uint64_t done = 0;
    while (done < size) {
        const size_t n = fread(buf + done, 1, size - done, file);
        // A read that moves nothing (an error, or a file that shrank since
        // it was sized) would otherwise loop for ever.
        if (n == 0)
            return COSAPI_RET_UNKOWN;
        done += n;
    }
    *len = size;
    return COSAPI_RET_OK;
}

int writeFileData(FILE *file, const uint8_t *data, uint64_t len)
{
    // Null data is allowed only with zero length. The loop retries partial writes, and a write
    // that moves nothing is a failure.
    if (!file || (!data && len))
        return -1;
    uint64_t done = 0;
    while (done < len) {
        const size_t n = fwrite(data + done, 1, len - done, file);
        if (n == 0)
            return -1;
        done += n;
    }
    return 0;
}

namespace {

// Writes `len` bytes to a file opened for writing and closes it; 0 or -1.
int writeAndClose(FILE *f, const uint8_t *data, uint64_t len)
{
    // A null stream means the open failed.
    if (!f)
        return -1;
    int r = writeFileData(f, data, len);
    // The file is closed even after a failed write. A failing close reports -1 even when every
    // write succeeded, since buffered bytes are only flushed at close.
    if (fclose(f) != 0)
        r = -1;
    return r;
}

}  // namespace

int writeFile(const char *path, const uint8_t *data, uint64_t len)
{
    return path ? writeAndClose(openConsoleFile(path, FileUse::Write), data, len) : -1;
}

int writeFile(const char *dir, const char *name, const uint8_t *data, uint64_t len)
{
    return dir && name ? writeAndClose(openConsoleFile(dir, name, FileUse::Write), data, len) : -1;
}

// ---------------------------------------------------------------------------
// Record arrays
// ---------------------------------------------------------------------------

namespace {

template <typename T, uint32_t (*Init)(T *)>
T *newArray(uint64_t count)
{
    // A zero count, and any count whose byte size would exceed SIZE_MAX, returns null before
    // allocating.
    if (count == 0 || count > SIZE_MAX / sizeof(T))
        return nullptr;
    // calloc zeroes the block before the library's Init sets up each record in turn.
    T *a = static_cast<T *>(calloc(count, sizeof(T)));
    if (!a)
        return nullptr;
    for (uint64_t i = 0; i < count; ++i)
        Init(&a[i]);
    return a;
}

template <typename T, uint32_t (*Free)(T *)>
void freeArray(T *a, uint64_t count)
{
    if (!a)
        return;
    // Each record is torn down by the library before the block is freed, so `count` must be the
    // count the array was made with.
    for (uint64_t i = 0; i < count; ++i)
        Free(&a[i]);
    free(a);
}

}  // namespace

_COSAPI_FPRecord *newFPRecords(uint64_t count)
{
    return newArray<_COSAPI_FPRecord, COSAPI_InitFPRecord>(count);
}
void freeFPRecords(_COSAPI_FPRecord *records, uint64_t count)
{
    freeArray<_COSAPI_FPRecord, COSAPI_FreeFPRecord>(records, count);
}
_COSAPI_VerifyFPResult *newVerifyFPResult(uint64_t count)
{
    return newArray<_COSAPI_VerifyFPResult, COSAPI_InitVerifyFPResult>(count);
}
void freeVerifyFPResult(_COSAPI_VerifyFPResult *results, uint64_t count)
{
    freeArray<_COSAPI_VerifyFPResult, COSAPI_FreeVerifyFPResult>(results, count);
}
_COSAPI_EnrollFPMessage *newEnrollFPMessage(uint64_t count)
{
    return newArray<_COSAPI_EnrollFPMessage, COSAPI_InitEnrollFPMessage>(count);
}
void freeEnrollFPMessage(_COSAPI_EnrollFPMessage *messages, uint64_t count)
{
    freeArray<_COSAPI_EnrollFPMessage, COSAPI_FreeEnrollFPMessage>(messages, count);
}

// ---------------------------------------------------------------------------
// Key settings
// ---------------------------------------------------------------------------

int keySetting(const char *name, const uint8_t builtin[16], uint8_t key[16])
{
    // A null name acts like an unset variable, and the built-in key is copied.
    const char *setting = name ? getenv(name) : nullptr;
    if (!setting || !*setting) {
        memcpy(key, builtin, 16);
        return 0;
    }
    long len = 0;
    // Only a 32-character value reaches the hex parser, and the decoded result must be exactly 16
    // bytes to be taken.
    unsigned char *bytes = strlen(setting) == 32 ? OPENSSL_hexstr2buf(setting, &len) : nullptr;
    const bool ok = bytes && len == 16;
    if (ok)
        memcpy(key, bytes, 16);
    // OPENSSL_free accepts null, so the buffer is released on every path.
    OPENSSL_free(bytes);
    if (!ok) {
        fprintf(stderr, "%s must be 32 hexadecimal digits\n", name);
        return -1;
    }
    return 0;
}
