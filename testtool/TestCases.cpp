// Test cases of the module test console that talk to one module through the
// flat interface: information, lists, verification, enrollment, deletion,
// single operations, self-tests and template import.
#include "TestCases.h"

#include <sys/types.h>

#include <cstring>
#include <vector>

#include "CaseSupport.h"
#include "CommUtil.h"
#include "ConsoleIo.h"
#include "FPRecordList.h"
#include "TestUtil.h"

// Codes handed to pollUntilFinal alongside enrollment state polls; enrollWhereModuleChooses uses
// this list, and test_key_enroll_FP uses the longer one below, which adds the wait-for-finger-off
// code.
const std::vector<uint32_t> kEnrollProgressCodes = {
    COSAPI_RET_DEV_WAITING,      COSAPI_RET_DEV_FP_GOOG_FINGER, COSAPI_RET_DEV_FP_REDUNDANT,
    COSAPI_RET_DEV_FP_BAD_IMAGE, COSAPI_RET_DEV_FP_NO_FINGER,   COSAPI_RET_DEV_FP_NOT_FULL_FINGER,
};
const std::vector<uint32_t> kEnrollProgressCodesWithLiftOff = {
    COSAPI_RET_DEV_WAITING,           COSAPI_RET_DEV_FP_GOOG_FINGER, COSAPI_RET_DEV_FP_REDUNDANT,
    COSAPI_RET_DEV_FP_BAD_IMAGE,      COSAPI_RET_DEV_FP_NO_FINGER,   COSAPI_RET_DEV_FP_NOT_FULL_FINGER,
    COSAPI_RET_DEV_FP_WAIT_FINGEROFF,
};
// Verification polls pass only the waiting code.
const std::vector<uint32_t> kWaitingOnly = {COSAPI_RET_DEV_WAITING};

namespace {

// Challenge of the signing check that precedes a list on every kind but the
// USB key.
const uint8_t kSignChallenge[32] = {
    0x46, 0x50, 0x4D, 0x4F, 0x44, 0x55, 0x4C, 0x45, 0x2D, 0x54, 0x45, 0x53, 0x54, 0x2D, 0x53, 0x49,
    0x47, 0x4E, 0x2D, 0x43, 0x48, 0x41, 0x4C, 0x4C, 0x45, 0x4E, 0x47, 0x45, 0x2D, 0x30, 0x30, 0x31,
};

// Built-in default of the channel test key setting.
const uint8_t kDefaultChannelKey[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                        0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};

// The number of finger slots of the module, [base, limit); 0 (with a line
// saying so) when it offers none, so that no prompt for a slot could ever
// be answered.
int64_t slotCount(int32_t base, int32_t limit)
{
    // Covers an empty or inverted range, so callers never prompt for a slot no answer could
    // satisfy.
    if (limit <= base) {
        conPrintf("The module offers no finger slot (index base %d, index limit %d)\n", base, limit);
        return 0;
    }
    // The difference is taken in 64 bits, so an extreme int32 base and limit cannot overflow; base
    // 1 and limit 11 give 10 slots.
    return static_cast<int64_t>(limit) - base;
}

// Reads a slot of the module's range into `index`, asking again with the
// same prompt while it is outside [base, limit) or no number. The value
// starts at `start`. -1 at end of input or when the range is empty.
template <typename... Args>
int readSlot(int32_t base, int32_t limit, int64_t start, int64_t &index, const char *prompt, Args... args)
{
    if (slotCount(base, limit) == 0)
        return -1;
    int64_t v = start;
    int read = 0;
    do {
        // The caller's arguments come first and the range is appended, so every prompt ends with
        // two %d conversions; base 1 and limit 11 print "(1 - 10)", and 11 asks again.
        conPrintf(prompt, args..., base, limit - 1);
        read = conReadSize(&v);
        if (read < 0)
            return -1;
    } while (read == 0 || v < base || v >= limit);
    index = v;
    return 0;
}

// Prints the records of `newList` that `oldList` lacks; 0 or -1.
int printNewRecords(const RecordArray &newList, uint64_t newCount, const RecordArray &oldList, uint64_t oldCount,
                    const char *heading)
{
    uint64_t diffCount = 0;
    // findDiff is called twice: first with no buffer to count the new records, then to fill a
    // buffer of that count; capacity comes back as the number filled.
    if (findDiff(newList.get(), newCount, oldList.get(), oldCount, nullptr, &diffCount) != 0)
        return -1;
    // The heading is printed even when no record is new, so the operator sees the section was
    // reached.
    if (heading)
        conPuts(heading);
    if (diffCount == 0)
        return 0;
    RecordArray diff;
    if (!diff.allocate(diffCount))
        return -1;
    uint64_t capacity = diffCount;
    if (findDiff(newList.get(), newCount, oldList.get(), oldCount, diff.get(), &capacity) != 0)
        return -1;
    print_fp_list(diff.get(), capacity);
    return 0;
}

// Prints the enrolled data and template of the USB module key (2500 bytes
// each at most); 0 or -1.
int printEnrolledData(void *connection, bool reimport)
{
    std::vector<uint8_t> buf(2500);
    uint64_t len = buf.size();
    // A length larger than the buffer is treated as failure before anything is printed from it.
    if (COSAPI_GetEnrollFPData(connection, nullptr, buf.data(), &len) != COSAPI_RET_OK || len > buf.size())
        return -1;
    conPuts("Enrolled finger print data: ");
    print_buf(buf.data(), len);
    conPrintf("\n");
    // With reimport, the bytes just read go straight back to the module.
    if (reimport && COSAPI_ImportFPData(connection, nullptr, buf.data(), len) != COSAPI_RET_OK)
        return -1;
    // The length is reset before the second read, because the first call replaced it with the
    // data's length.
    len = buf.size();
    if (COSAPI_GetEnrollFPModule(connection, nullptr, buf.data(), &len) != COSAPI_RET_OK || len > buf.size())
        return -1;
    conPuts("Enrolled finger print module: ");
    print_buf(buf.data(), len);
    conPrintf("\n");
    if (reimport && COSAPI_ImportFPModule(connection, nullptr, buf.data(), len) != COSAPI_RET_OK)
        return -1;
    return 0;
}

// An enrollment into the slot the module chooses, polled to its end; 0 or -1.
int enrollWhereModuleChooses(void *connection)
{
    // A null message leaves the choice of slot to the module.
    if (COSAPI_EnrollFP(connection, nullptr, nullptr) != COSAPI_RET_OK)
        return -1;
    const uint32_t code = pollUntilFinal([&] { return COSAPI_GetEnrollFPState(connection, nullptr, nullptr); },
                                         kEnrollProgressCodes, PollPrint::SkipRepeatedWaiting);
    return code == COSAPI_RET_OK ? 0 : -1;
}

// A verification by range of slots, as the self-tests run it first: start
// slot and count from the operator, the state polled, the match printed.
int verifyByRange(void *connection)
{
    _COSAPI_VerifyFPMessage message;
    COSAPI_InitVerifyFPMessage(&message);
    struct Release {
        _COSAPI_VerifyFPMessage &m;
        // The destructor frees the message on every return path below, including the early
        // failures.
        ~Release() { COSAPI_FreeVerifyFPMessage(&m); }
    } release{message};
    message.type = VERIFY_BY_RANGE;
    message.startRecord.type = FP_RECORD_INDEX;
    // A line that is no number asks again rather than searching an empty
    // range (or one that starts at a negative slot).
    int64_t start = 0, searchCount = 0;
    // The start may be 0 or more and the count at least 1.
    if (inputAtLeast("Please input start ID: ", 0, &start) != 0 ||
        inputAtLeast("Please input search count: ", 1, &searchCount) != 0)
        return -1;
    message.startRecord.value = static_cast<uint64_t>(start);
    message.searchCount = static_cast<uint64_t>(searchCount);
    if (COSAPI_VerifyFP(connection, nullptr, &message) != COSAPI_RET_OK)
        return -1;

    _COSAPI_VerifyFPResult result;
    COSAPI_InitVerifyFPResult(&result);
    struct ReleaseResult {
        _COSAPI_VerifyFPResult &r;
        // Declared after the message guard, so the result is freed before the message.
        ~ReleaseResult() { COSAPI_FreeVerifyFPResult(&r); }
    } releaseResult{result};
    const uint32_t code = pollUntilFinal(
        [&] {
            // The capacity is reset to 1 before every poll, since each call can overwrite it.
            uint64_t count = 1;
            return COSAPI_GetVerifyFPState(connection, nullptr, &result, &count);
        },
        kWaitingOnly, PollPrint::SkipRepeatedWaiting);
    if (code != COSAPI_RET_OK)
        return -1;
    conPuts("Verify Result:");
    print_fp_list(&result.record, 1);
    conPrintf("Score: %d\n", result.score);
    return 0;
}

// One flat call on a freshly opened module: 0 when it answers 0.
template <typename Call>
int singleOperation(_FPMODULE_TYPE kind, uint8_t noSessionKey, Call call)
{
    // The session exists only for this one call.
    ModuleSession module;
    if (module.open(kind, noSessionKey) != 0)
        return -1;
    return call(module.get()) == COSAPI_RET_OK ? 0 : -1;
}

int importChannelKey(_FPMODULE_TYPE kind, uint8_t noSessionKey)
{
    // The key comes from the channel key setting, or from the built-in default when the setting
    // gives none.
    uint8_t key[16];
    if (channelTestKey(key) != 0)
        return -1;
    return singleOperation(kind, noSessionKey,
                           [&](void *c) { return COSAPI_ImportCommCryptKey(c, nullptr, key, sizeof key); });
}

}  // namespace

void printVersionLine(const uint8_t version[4])
{
    conPrintf("COS Version: ");
    print_buf(version, 4);
    conPrintf("\n");
}

void printSerialLine(const _COSAPI_DevInfo &info)
{
    conPrintf("SN: ");
    print_buf(info.serialNumber, 16);
    conPrintf("\n");
}

int openAndList(ModuleSession &module, _FPMODULE_TYPE kind, uint8_t noSessionKey, RecordArray &list, uint64_t &count)
{
    // The list is printed only when both opening and reading succeed.
    if (module.open(kind, noSessionKey) != 0 || readFPList(module.get(), module.cosType(), list, count) != 0)
        return -1;
    print_fp_list(list.get(), count);
    return 0;
}

void markDataRecords(RecordArray &records, _COSAPI_COSTYPE cosType)
{
    // Only the USB WBF key types its records as data; readFPList calls this after allocating and
    // before the fill call.
    if (cosType != COSTYPE_USBWBF_KEY)
        return;
    for (uint64_t i = 0; i < records.size(); ++i)
        records[i].type = FP_RECORD_DATA;
}

int readFPList(void *connection, _COSAPI_COSTYPE cosType, RecordArray &list, uint64_t &count)
{
    count = 0;
    list.reset();
    // The count is asked for first; a module with no records returns 0 with an empty list and no
    // second call.
    if (COSAPI_GetFPList(connection, nullptr, nullptr, &count) != COSAPI_RET_OK)
        return -1;
    if (count == 0)
        return 0;
    if (!list.allocate(count))
        return -1;
    markDataRecords(list, cosType);
    uint64_t filled = count;
    // A filled count larger than the allocation is treated as failure; a smaller one shrinks
    // count.
    if (COSAPI_GetFPList(connection, nullptr, list.get(), &filled) != COSAPI_RET_OK || filled > count)
        return -1;
    count = filled;
    return 0;
}

int channelTestKey(uint8_t key[16])
{
    return keySetting(kChannelKeySetting, kDefaultChannelKey, key);
}

double sm4SpeedKbps(double bytes, int64_t elapsedMs)
{
    // An elapsed time of 0 counts as 1 ms, so the division never divides by zero.
    const double ms = elapsedMs > 0 ? static_cast<double>(elapsedMs) : 1.0;
    // Bytes per millisecond scaled to kilobits per second; 640 bytes in 50 ms give 640 / 50 × 1000
    // × 8 / 1024 = 100 Kbps.
    return bytes / ms * 1000 * 8 / 1024;
}

void importMaterial(int which, uint8_t data[kImportDataSize], uint8_t templ[kImportTemplateSize])
{
    // Two distinct identifier blocks and two templates whose header names
    // their length, filled with a pattern of their own.
    for (uint64_t i = 0; i < kImportDataSize; ++i)
        data[i] = static_cast<uint8_t>(0xA0 + which * 0x10 + i);
    // which = 0 gives identifier bytes from 0xA0 up, which = 1 from 0xB0 up, each wrapping at 8
    // bits.
    for (uint64_t i = 0; i < kImportTemplateSize; ++i)
        templ[i] = static_cast<uint8_t>((i * 7 + which * 31) & 0xFF);
    // The header holds the template size high byte first, overwriting the first two pattern bytes.
    templ[0] = static_cast<uint8_t>(kImportTemplateSize >> 8);
    templ[1] = static_cast<uint8_t>(kImportTemplateSize & 0xFF);
}

// ---------------------------------------------------------------------------
// Device information, list, verification
// ---------------------------------------------------------------------------

int test_key_getdevinfo(_FPMODULE_TYPE kind)
{
    ModuleSession module;
    if (module.open(kind) != 0)
        return -1;
    _COSAPI_DevInfo info;
    memset(&info, 0, sizeof info);
    // A serial loader is asked only for its COS version, and only that line is printed.
    const bool loader = kind == FPMODULE_SERIAL_LOADER;
    const uint32_t mask =
        loader ? DEVINFO_COS_VERSION : DEVINFO_SERIAL_NUMBER | DEVINFO_COS_VERSION | DEVINFO_MAX_ENROLL_COUNT;
    if (COSAPI_GetDeviceInfo(module.get(), nullptr, mask, &info) != COSAPI_RET_OK)
        return -1;
    printVersionLine(info.cosVersion);
    if (!loader) {
        printSerialLine(info);
        conPrintf("Max Enroll Count: %d\n", info.maxEnrollCount);
    }
    return 0;
}

int test_key_get_fp_list_ex(_FPMODULE_TYPE kind)
{
    ModuleSession module;
    if (module.open(kind) != 0)
        return -1;
    // Every kind but the USB key must sign the fixed challenge first; the signature itself is
    // discarded, and a failure ends the test before the list.
    if (kind != FPMODULE_USB_KEY) {
        uint8_t signature[64];
        uint64_t signatureLen = sizeof signature;
        if (COSAPI_SignWithSM2(module.get(), nullptr, kSignChallenge, sizeof kSignChallenge, signature,
                               &signatureLen) != COSAPI_RET_OK)
            return -1;
    }
    RecordArray list;
    uint64_t count = 0;
    if (readFPList(module.get(), module.cosType(), list, count) != 0)
        return -1;
    print_fp_list(list.get(), count);
    return 0;
}

int test_key_verify_FP(_FPMODULE_TYPE kind)
{
    ModuleSession module;
    ResultArray results;
    RecordArray slots;
    _COSAPI_VerifyFPMessage message;
    COSAPI_InitVerifyFPMessage(&message);
    // Released in reverse: the message before the slot array it points to,
    // the module last.
    struct Release {
        _COSAPI_VerifyFPMessage &m;
        ~Release() { COSAPI_FreeVerifyFPMessage(&m); }
    } release{message};

    if (module.open(kind) != 0)
        return -1;
    // Modules without the standard commands verify with the message as initialized, with no slots
    // read.
    if (supportStandardFPCmd(module.cosType()) == 0) {
        _COSAPI_DevInfo info;
        memset(&info, 0, sizeof info);
        if (COSAPI_GetDeviceInfo(module.get(), nullptr,
                                 DEVINFO_SERIAL_NUMBER | DEVINFO_COS_VERSION | DEVINFO_FP_INDEX_LIMIT |
                                     DEVINFO_FP_INDEX_BASE,
                                 &info) != COSAPI_RET_OK)
            return -1;
        // At most one entry for each slot of the module: a larger count
        // names some slot twice and only costs memory (each entry is a
        // record of the list handed to the library).
        int64_t count = 0;
        for (;;) {
            conPrintf("Please input finger id count (> 0): ");
            if (conReadSize(&count) < 0)
                return -1;
            // The range is checked again on each pass, so a module without slots ends the loop
            // instead of prompting forever.
            const int64_t offered = slotCount(info.fpIndexBase, info.fpIndexLimit);
            if (offered == 0)
                return -1;
            if (count > 0 && count <= offered)
                break;
        }
        // The allocation is bounded by the module's slot count, which the loop above enforces.
        if (!slots.allocate(static_cast<uint64_t>(count)))
            return -1;
        for (uint64_t i = 0; i < slots.size(); ++i) {
            int64_t index = 0;
            slots[i].type = FP_RECORD_INDEX;
            if (readSlot(info.fpIndexBase, info.fpIndexLimit, 0, index,
                         "Please input fingerID %zd: (%d - %d): ", static_cast<ssize_t>(i)) != 0)
                return -1;
            slots[i].value = static_cast<uint64_t>(index);
        }
        message.type = VERIFY_BY_LIST;
        message.records = slots.get();
        message.recordCount = slots.size();
    }
    // Room for 256 results; the WBF key has its result records typed as data before the call, as
    // readFPList does for lists.
    if (!results.allocate(256))
        return -1;
    if (module.cosType() == COSTYPE_USBWBF_KEY)
        for (uint64_t i = 0; i < results.size(); ++i)
            results[i].record.type = FP_RECORD_DATA;
    if (COSAPI_VerifyFP(module.get(), nullptr, &message) != COSAPI_RET_OK)
        return -1;
    uint64_t resultCount = 0;
    const uint32_t code = pollUntilFinal(
        [&] {
            // The capacity is reset on each poll, because each call overwrites it with the number
            // of results.
            resultCount = results.size();
            return COSAPI_GetVerifyFPState(module.get(), nullptr, results.get(), &resultCount);
        },
        kWaitingOnly, PollPrint::SkipRepeatedWaiting);
    if (code != COSAPI_RET_OK)
        return -1;
    conPuts("Verify Result:");
    // Printing stops at the smaller of the reported count and the allocation.
    for (uint64_t i = 0; i < resultCount && i < results.size(); ++i) {
        conPrintf("Result %zd: ", static_cast<ssize_t>(i));
        print_fp_list(&results[i].record, 1);
        conPrintf("Score: %d\n", results[i].score);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Enrollment, lists, deletion, comparison
// ---------------------------------------------------------------------------

int test_key_enroll_FP(_FPMODULE_TYPE kind)
{
    _COSAPI_EnrollFPMessage message;
    COSAPI_InitEnrollFPMessage(&message);
    struct Release {
        _COSAPI_EnrollFPMessage &m;
        ~Release() { COSAPI_FreeEnrollFPMessage(&m); }
    } release{message};
    ModuleSession module;
    if (module.open(kind) != 0)
        return -1;
    RecordArray oldList, newList;
    uint64_t oldCount = 0, newCount = 0;
    // The list before enrollment is kept, so the records added by it can be printed afterwards.
    if (readFPList(module.get(), module.cosType(), oldList, oldCount) != 0)
        return -1;

    if (supportStandardFPCmd(module.cosType()) == 0) {
        _COSAPI_DevInfo info;
        memset(&info, 0, sizeof info);
        if (COSAPI_GetDeviceInfo(module.get(), nullptr,
                                 DEVINFO_SERIAL_NUMBER | DEVINFO_COS_VERSION | DEVINFO_FP_INDEX_LIMIT |
                                     DEVINFO_FP_INDEX_BASE | DEVINFO_MAX_ENROLL_COUNT,
                                 &info) != COSAPI_RET_OK)
            return -1;
        // The slot starts outside the range, so that an answer that is not
        // a number asks again instead of enrolling over slot 0.
        int64_t slot = 0;
        if (readSlot(info.fpIndexBase, info.fpIndexLimit, info.fpIndexLimit, slot,
                     "Please input fingerID (%d - %d): ") != 0)
            return -1;
        message.record.type = FP_RECORD_INDEX;
        message.record.value = static_cast<uint64_t>(slot);
        int64_t presses = 0;
        // Presses below 5 or a line that is no number ask again.
        if (inputAtLeast("Please input enroll count(>= 5): ", 5, &presses) != 0)
            return -1;
        message.enrollCount = static_cast<uint64_t>(presses);
        // Options are cleared for the standard-command path; other modules enroll with the message
        // as initialized.
        memset(message.options, 0, sizeof message.options);
    }
    const uint32_t started = COSAPI_EnrollFP(module.get(), nullptr, &message);
    conPrintf("enroll return 0x%x\n", started);
    if (started != COSAPI_RET_OK)
        return -1;
    const uint32_t code = pollUntilFinal([&] { return COSAPI_GetEnrollFPState(module.get(), nullptr, nullptr); },
                                         kEnrollProgressCodesWithLiftOff, PollPrint::OnChange);
    if (code != COSAPI_RET_OK)
        return -1;
    if (readFPList(module.get(), module.cosType(), newList, newCount) != 0)
        return -1;
    return printNewRecords(newList, newCount, oldList, oldCount, nullptr);
}

int test_key_enroll_fp(_FPMODULE_TYPE kind)
{
    ModuleSession module;
    RecordArray oldList, newList;
    uint64_t oldCount = 0, newCount = 0;
    if (openAndList(module, kind, 0, oldList, oldCount) != 0)
        return -1;
    if (enrollWhereModuleChooses(module.get()) != 0)
        return -1;
    if (readFPList(module.get(), module.cosType(), newList, newCount) != 0 ||
        printNewRecords(newList, newCount, oldList, oldCount, "New enrolled finger print: ") != 0)
        return -1;
    // Only the HID module key exports its enrolled data and template; other types end after the
    // list difference.
    if (module.cosType() != COSTYPE_HID_FPMODULE_KEY)
        return 0;
    return printEnrolledData(module.get(), false);
}

int test_key_get_fp_list(_FPMODULE_TYPE kind)
{
    ModuleSession module;
    RecordArray list;
    uint64_t count = 0;
    return openAndList(module, kind, 0, list, count);
}

int test_key_verify_fp(_FPMODULE_TYPE kind)
{
    ModuleSession module;
    if (module.open(kind) != 0)
        return -1;
    if (COSAPI_VerifyFP(module.get(), nullptr, nullptr) != COSAPI_RET_OK)
        return -1;
    ResultArray results;
    if (!results.allocate(256))
        return -1;
    uint64_t count = results.size();
    const uint32_t code =
        pollUntilFinal([&] { return COSAPI_GetVerifyFPState(module.get(), nullptr, results.get(), &count); },
                       kWaitingOnly, PollPrint::SkipRepeatedWaiting);
    if (code != COSAPI_RET_OK)
        return -1;
    // Only the first result is printed, whatever count the poll returned.
    print_fp_list(&results[0].record, 1);
    return 0;
}

namespace {

int deleteOne(_FPMODULE_TYPE kind)
{
    ModuleSession module;
    RecordArray list;
    uint64_t count = 0;
    if (openAndList(module, kind, 0, list, count) != 0)
        return -1;
    // An empty list ends with success and nothing deleted.
    if (count == 0)
        return 0;
    const ssize_t last = static_cast<ssize_t>(count - 1);
    conPrintf("Please input deleted index (%zd - %zd): ", static_cast<ssize_t>(0), last);
    // Starts outside the list: an answer that is not a number asks again
    // rather than deleting the first record.
    int64_t index = static_cast<int64_t>(count);
    if (conReadSize(&index) < 0)
        return -1;
    // A negative answer turns into a huge unsigned value and is refused too; with 3 records, -1
    // and 3 both ask again.
    while (static_cast<uint64_t>(index) > count - 1) {
        conPrintf("Input invalid, please input between (%zd - %zd): ", static_cast<ssize_t>(0), last);
        if (conReadSize(&index) < 0)
            return -1;
    }
    return COSAPI_DeleteFP(module.get(), nullptr, &list[static_cast<uint64_t>(index)], 1) == COSAPI_RET_OK ? 0 : -1;
}

int deleteAll(_FPMODULE_TYPE kind, uint8_t noSessionKey, bool evenWhenEmpty)
{
    ModuleSession module;
    RecordArray list;
    uint64_t count = 0;
    if (openAndList(module, kind, noSessionKey, list, count) != 0)
        return -1;
    // test_key_delete_all_fp skips the call on an empty list and opens without a session key;
    // test_key_delete_all_FP always sends it, with a session key.
    if (count == 0 && !evenWhenEmpty)
        return 0;
    // No records named and a count of 0 are what this call passes to delete every record.
    return COSAPI_DeleteFP(module.get(), nullptr, nullptr, 0) == COSAPI_RET_OK ? 0 : -1;
}

}  // namespace

int test_key_delete_fp(_FPMODULE_TYPE kind)
{
    return deleteOne(kind);
}
int test_key_delete_FP(_FPMODULE_TYPE kind)
{
    return deleteOne(kind);
}
int test_key_delete_all_fp(_FPMODULE_TYPE kind)
{
    return deleteAll(kind, 1, false);
}
int test_key_delete_all_FP(_FPMODULE_TYPE kind)
{
    return deleteAll(kind, 0, true);
}

int test_key_compare_records(_FPMODULE_TYPE kind)
{
    ModuleSession module;
    if (module.open(kind) != 0)
        return -1;
    uint64_t count = 0;
    // The count alone is read first, so fewer than two records fail before any list is allocated.
    if (COSAPI_GetFPList(module.get(), nullptr, nullptr, &count) != COSAPI_RET_OK)
        return -1;
    if (count < 2) {
        conPuts("Finger amount less than 2, error");
        return -1;
    }
    RecordArray list;
    // The count is checked again, because records may have gone between the two reads.
    if (readFPList(module.get(), module.cosType(), list, count) != 0 || count < 2)
        return -1;
    print_fp_list(list.get(), count);
    uint64_t i1 = 0, i2 = 0;
    // Both indexes range over the same list and may name the same record.
    if (inputSize("Record Index 1", 0, count - 1, &i1) != 0 || inputSize("Record Index 2", 0, count - 1, &i2) != 0)
        return -1;
    const uint32_t r = COSAPI_IsFPRecordsEqual(module.get(), nullptr, &list[i1], &list[i2]);
    // The test returns 0 whether or not the records match; only the printed line tells.
    conPuts(r != COSAPI_RET_OK ? "Records Not Equal" : "Records Equal");
    return 0;
}

// ---------------------------------------------------------------------------
// Single operations and self-tests
// ---------------------------------------------------------------------------

int test_key_calibrate(_FPMODULE_TYPE kind)
{
    return singleOperation(kind, 0, [](void *c) { return COSAPI_CalibrateFP(c, nullptr); });
}

int test_key_abort(_FPMODULE_TYPE kind)
{
    return singleOperation(kind, 0, [](void *c) { return COSAPI_AbortFP(c, nullptr); });
}

int test_key_format_fp_device(_FPMODULE_TYPE kind)
{
    // Formatting opens without a session key.
    return singleOperation(kind, 1, [](void *c) { return COSAPI_FormatDevice(c, nullptr, 0, nullptr, 0); });
}

int test_key_import_commkey_fp(_FPMODULE_TYPE kind)
{
    return importChannelKey(kind, 0);
}
int test_key_init_commkey_fp(_FPMODULE_TYPE kind)
{
    // Initialising the channel key opens without a session key; the import variant sets one first.
    return importChannelKey(kind, 1);
}

int test_key_test_valid(_FPMODULE_TYPE kind)
{
    void *connection = nullptr;
    // Success means the module could be opened and, where it takes one, given a session key; it is
    // closed at once.
    if (openFpModule(kind, &connection, nullptr, 0, 0, nullptr) != 0)
        return -1;
    COSAPI_DisConnect(connection, nullptr);
    return 0;
}

int test_key_switch_baudrate(_FPMODULE_TYPE kind)
{
    ModuleSession module;
    if (module.open(kind) != 0)
        return -1;
    uint64_t rate = 0;
    if (inputSize("Baudrate", 9600, 115200, &rate) != 0)
        return -1;
    // Only the rate comes from the operator; the other line parameters are passed as fixed values.
    return COSAPI_SwitchSerialParameter(module.get(), nullptr, static_cast<uint32_t>(rate), 0, 3, 0, 0) == COSAPI_RET_OK
               ? 0
               : -1;
}

int test_key_test_sm2(_FPMODULE_TYPE kind)
{
    ModuleSession module;
    // Opened without a session key, and a verification by range must succeed before the test runs.
    if (module.open(kind, 1) != 0 || verifyByRange(module.get()) != 0)
        return -1;
    uint8_t out[128];
    uint64_t outLen = sizeof out;
    // A returned length larger than the buffer is treated as failure before printing.
    if (COSAPI_Test_SM2(module.get(), nullptr, out, &outLen) != COSAPI_RET_OK || outLen > sizeof out)
        return -1;
    conPrintf("Signature: ");
    print_buf(out, outLen);
    conPrintf("\n");
    return 0;
}

int test_key_test_sm4(_FPMODULE_TYPE kind)
{
    ModuleSession module;
    if (module.open(kind, 1) != 0 || verifyByRange(module.get()) != 0)
        return -1;
    const int rounds = 20;
    // Each call is counted as 32 bytes, so 20 rounds give 640 bytes a pass.
    const double bytes = 32.0 * rounds;
    const struct {
        const char *title;
        const char *line;
        uint8_t encrypt;
    } passes[] = {{"Encrypt performance testing...", "SM4 encrypt speed: %.3f Kbps\n", 1},
                  {"Decrypt performance testing...", "SM4 decrypt speed: %.3f Kbps\n", 0}};
    for (const auto &pass : passes) {
        conPuts(pass.title);
        // Only the SM4 calls fall between the two ticks; the title is printed before timing
        // starts.
        const int64_t t0 = CommUtil_GetTickCount();
        for (int i = 0; i < rounds; ++i)
            if (COSAPI_Test_SM4(module.get(), nullptr, pass.encrypt) != COSAPI_RET_OK)
                return -1;
        const int64_t t1 = CommUtil_GetTickCount();
        conPrintf(pass.line, sm4SpeedKbps(bytes, t1 - t0));
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Template export and import
// ---------------------------------------------------------------------------

int test_key_import_fp_data(_FPMODULE_TYPE kind)
{
    ModuleSession module;
    RecordArray list;
    uint64_t count = 0;
    if (openAndList(module, kind, 0, list, count) != 0)
        return -1;
    // Two sets are imported, which = 0 and which = 1, each data block before its template; any
    // failure ends the test.
    for (int which = 0; which < 2; ++which) {
        uint8_t data[kImportDataSize];
        std::vector<uint8_t> templ(kImportTemplateSize);
        importMaterial(which, data, templ.data());
        if (COSAPI_ImportFPData(module.get(), nullptr, data, sizeof data) != COSAPI_RET_OK ||
            COSAPI_ImportFPModule(module.get(), nullptr, templ.data(), templ.size()) != COSAPI_RET_OK)
            return -1;
    }
    return 0;
}

int test_key_enroll_import_fp_data(_FPMODULE_TYPE kind)
{
    ModuleSession module;
    RecordArray list;
    uint64_t count = 0;
    if (openAndList(module, kind, 0, list, count) != 0)
        return -1;
    // The list before enrollment is printed but not compared with the one after it.
    if (enrollWhereModuleChooses(module.get()) != 0)
        return -1;
    if (module.cosType() != COSTYPE_HID_FPMODULE_KEY)
        return 0;
    // With reimport set, the HID module key has its enrolled data and template read, printed and
    // imported again.
    return printEnrolledData(module.get(), true);
}
