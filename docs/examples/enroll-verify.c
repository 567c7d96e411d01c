/*
 * Enrolls a finger on a fingerprint module, verifies it and deletes it again:
 * connects to the first device listed (or to the serial port named on the
 * command line), sends it a session key, enrolls a finger into the first
 * free slot with the progress of each press, verifies a finger against that
 * slot, deletes the slot and disconnects.
 *
 *   cc -std=c99 -pedantic -Wall -Wextra enroll-verify.c $(pkg-config --cflags --libs cosapi) -o enroll-verify
 *   ./enroll-verify [SERIAL-PORT]
 */
#define _POSIX_C_SOURCE 200809L
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <COSAPI.h>

/* The codes an enrollment and a verification meet, with their meanings;
   docs/library.md has the table of every code. */
static const struct {
    uint32_t code;
    const char *name;
    const char *meaning;
} kCodes[] = {
    {COSAPI_RET_OK, "OK", "success"},
    {COSAPI_RET_CONNECT_FAIL, "CONNECT_FAIL", "a serial port or SCSI node could not be opened"},
    {COSAPI_RET_NOT_SUPPORTED, "NOT_SUPPORTED", "the device's family does not offer the operation"},
    {COSAPI_RET_DEV_TIMEOUT, "DEV_TIMEOUT", "the device, a transfer or a call bound ran out of time"},
    {COSAPI_RET_DEV_WAITING, "DEV_WAITING", "the device is still waiting (for a finger)"},
    {COSAPI_RET_DEV_FP_COMMON_ERROR, "DEV_FP_COMMON_ERROR", "a fingerprint operation failed; two records differ"},
    {COSAPI_RET_DEV_FP_NO_FINGER, "DEV_FP_NO_FINGER", "no finger on the sensor"},
    {COSAPI_RET_DEV_FP_NOT_FULL_FINGER, "DEV_FP_NOT_FULL_FINGER", "not the whole finger on the sensor"},
    {COSAPI_RET_DEV_FP_NO_FINGER_FEATURE, "DEV_FP_NO_FINGER_FEATURE", "the image has no usable features"},
    {COSAPI_RET_DEV_FP_BAD_IMAGE, "DEV_FP_BAD_IMAGE", "a bad image"},
    {COSAPI_RET_DEV_FP_REDUNDANT, "DEV_FP_REDUNDANT", "the press repeats an area or finger already taken"},
    {COSAPI_RET_DEV_FP_GOOG_FINGER, "DEV_FP_GOOG_FINGER", "a good press: the enrollment goes on"},
    {COSAPI_RET_DEV_STORAGE_FULL, "DEV_STORAGE_FULL", "the device's storage is full"},
    {COSAPI_RET_DEV_OP_CANCEL, "DEV_OP_CANCEL", "the operation was cancelled"},
    {COSAPI_RET_DEV_FP_WAIT_FINGEROFF, "DEV_FP_WAIT_FINGEROFF", "lift the finger from the sensor"},
};

/* The row of a code, or the last resort for one this program does not list. */
static void describe(uint32_t rc, const char **name, const char **meaning)
{
    *name = "?";
    *meaning = "see the table of return codes in docs/library.md";
    for (size_t i = 0; i < sizeof kCodes / sizeof kCodes[0]; i++) {
        if (kCodes[i].code == rc) {
            *name = kCodes[i].name;
            *meaning = kCodes[i].meaning;
        }
    }
}

/* Prints a call's code with its name and meaning; returns the code. */
static uint32_t report(const char *call, uint32_t rc)
{
    const char *name, *meaning;
    describe(rc, &name, &meaning);
    printf("  %s: 0x%08" PRIX32 " %s (%s)\n", call, rc, name, meaning);
    return rc;
}

/* A poll asks the module how its operation stands; a finger takes the time a
   person takes. Between two polls the program waits 100 ms, and it gives the
   person a minute: then it aborts the operation. */
#define POLL_PAUSE_MS 100
#define POLLS_AT_MOST 600

static void pause_between_polls(void)
{
    struct timespec pause = {0, POLL_PAUSE_MS * 1000000L};
    nanosleep(&pause, NULL);
}

/* A session key of 16 random bytes: from then on every exchange of the
   connection is encrypted under it (SM4). */
static uint32_t send_session_key(void *handle, _deviceContext *ctx)
{
    uint8_t key[16];
    FILE *random = fopen("/dev/urandom", "rb");
    size_t got = random ? fread(key, 1, sizeof key, random) : 0;
    if (random)
        fclose(random);
    if (got != sizeof key) {
        printf("  /dev/urandom gave no key\n");
        return COSAPI_RET_UNKOWN;
    }
    uint32_t rc = report("COSAPI_SetCommCryptKey", COSAPI_SetCommCryptKey(handle, ctx, key, sizeof key));
    memset(key, 0, sizeof key);
    return rc;
}

/* The first slot in [base, limit) that holds no finger, or -1. */
static int64_t first_free_slot(void *handle, _deviceContext *ctx, int32_t base, int32_t limit)
{
    uint64_t count = 0;
    if (report("COSAPI_GetFPList(count)", COSAPI_GetFPList(handle, ctx, NULL, &count)) != COSAPI_RET_OK)
        return -1;
    /* Records the library makes empty, and frees with any buffer a family
       put in them. */
    const uint64_t room = count ? count : 1;
    _COSAPI_FPRecord *fingers = NULL;
    int64_t slot = -1;
    if (COSAPI_NewFPRecord(room, &fingers) == COSAPI_RET_OK &&
        report("COSAPI_GetFPList", COSAPI_GetFPList(handle, ctx, fingers, &count)) == COSAPI_RET_OK) {
        printf("    %" PRIu64 " finger(s) enrolled, in slots", count);
        for (uint64_t i = 0; i < count; i++)
            printf(" %" PRIu64, fingers[i].value);
        printf("\n");
        for (int64_t candidate = base; candidate < limit && slot < 0; candidate++) {
            slot = candidate;
            for (uint64_t i = 0; i < count; i++)
                if (fingers[i].value == (uint64_t)candidate)
                    slot = -1;
        }
    }
    COSAPI_DeleteFPRecord(fingers, room);
    return slot;
}

/* Enrolls a finger into the slot, printing what the person is to do and each
   press the module takes. The module asks for `presses` good presses; it
   answers "lift the finger" after each one. */
static uint32_t enroll(void *handle, _deviceContext *ctx, int64_t slot, int32_t presses)
{
    _COSAPI_EnrollFPMessage request;
    COSAPI_InitEnrollFPMessage(&request);
    COSAPI_InitFPRecord_Index(&request.record, (uint64_t)slot);
    request.enrollCount = (uint64_t)presses;
    char call[64];
    snprintf(call, sizeof call, "COSAPI_EnrollFP(slot %" PRId64 ")", slot);
    uint32_t rc = report(call, COSAPI_EnrollFP(handle, ctx, &request));
    COSAPI_FreeEnrollFPMessage(&request);
    if (rc != COSAPI_RET_OK)
        return rc;

    printf("    put the finger on the sensor\n");
    _COSAPI_FPRecord made;
    COSAPI_InitFPRecord(&made);
    uint32_t previous = COSAPI_RET_DEV_WAITING;
    int32_t taken = 0;
    for (int polls = 0; polls < POLLS_AT_MOST; polls++) {
        rc = COSAPI_GetEnrollFPState(handle, ctx, &made);
        /* Each state is told once, when the module changes to it. */
        if (rc != previous) {
            const char *name, *meaning;
            describe(rc, &name, &meaning);
            switch (rc) {
            case COSAPI_RET_DEV_WAITING:
                printf("    put the finger on the sensor\n");
                break;
            case COSAPI_RET_DEV_FP_GOOG_FINGER:
                taken++;
                printf("    press %" PRId32 " of %" PRId32 " taken (%" PRId32 "%%)\n", taken, presses,
                       taken * 100 / presses);
                break;
            case COSAPI_RET_DEV_FP_WAIT_FINGEROFF:
                printf("    lift the finger\n");
                break;
            case COSAPI_RET_DEV_FP_NO_FINGER:
            case COSAPI_RET_DEV_FP_NOT_FULL_FINGER:
            case COSAPI_RET_DEV_FP_NO_FINGER_FEATURE:
            case COSAPI_RET_DEV_FP_BAD_IMAGE:
            case COSAPI_RET_DEV_FP_REDUNDANT:
                printf("    press again: %s (%s)\n", meaning, name);
                break;
            default:
                break;
            }
        }
        previous = rc;
        switch (rc) {
        case COSAPI_RET_DEV_WAITING:
        case COSAPI_RET_DEV_FP_WAIT_FINGEROFF:
            pause_between_polls();
            continue;
        case COSAPI_RET_DEV_FP_GOOG_FINGER:
        case COSAPI_RET_DEV_FP_NO_FINGER:
        case COSAPI_RET_DEV_FP_NOT_FULL_FINGER:
        case COSAPI_RET_DEV_FP_NO_FINGER_FEATURE:
        case COSAPI_RET_DEV_FP_BAD_IMAGE:
        case COSAPI_RET_DEV_FP_REDUNDANT:
            continue;
        default:
            break;
        }
        break;
    }
    COSAPI_FreeFPRecord(&made);
    if (previous == COSAPI_RET_DEV_WAITING || previous == COSAPI_RET_DEV_FP_WAIT_FINGEROFF) {
        printf("    no finger came within a minute\n");
        return COSAPI_RET_DEV_TIMEOUT;
    }
    return report("COSAPI_GetEnrollFPState", rc);
}

/* Verifies a finger against the one slot: the module compares the next
   finger on its sensor with that slot's template. */
static uint32_t verify(void *handle, _deviceContext *ctx, int64_t slot)
{
    _COSAPI_FPRecord candidate;
    COSAPI_InitFPRecord(&candidate);
    COSAPI_InitFPRecord_Index(&candidate, (uint64_t)slot);
    _COSAPI_VerifyFPMessage request;
    COSAPI_InitVerifyFPMessage(&request);
    request.type = VERIFY_BY_LIST;
    request.records = &candidate;
    request.recordCount = 1;
    uint32_t rc = report("COSAPI_VerifyFP", COSAPI_VerifyFP(handle, ctx, &request));
    if (rc != COSAPI_RET_OK)
        return rc;
    printf("    put the finger on the sensor\n");

    _COSAPI_VerifyFPResult *results = NULL;
    const uint64_t room = 4;
    rc = COSAPI_NewVerifyFPResult(room, &results);
    if (rc != COSAPI_RET_OK)
        return report("COSAPI_NewVerifyFPResult", rc);
    uint64_t count = 0;
    for (int polls = 0; polls < POLLS_AT_MOST; polls++) {
        count = room;
        rc = COSAPI_GetVerifyFPState(handle, ctx, results, &count);
        if (rc != COSAPI_RET_DEV_WAITING && rc != COSAPI_RET_DEV_FP_WAIT_FINGEROFF)
            break;
        pause_between_polls();
    }
    if (rc == COSAPI_RET_DEV_WAITING || rc == COSAPI_RET_DEV_FP_WAIT_FINGEROFF) {
        printf("    no finger came within a minute\n");
        rc = COSAPI_RET_DEV_TIMEOUT;
    } else {
        report("COSAPI_GetVerifyFPState", rc);
    }
    if (rc == COSAPI_RET_OK && count > 0)
        printf("    the finger matches slot %" PRIu64 ", score %" PRId32 "\n", results[0].record.value,
               results[0].score);
    else
        printf("    no match\n");
    COSAPI_DeleteVerifyFPResult(results, room);
    return rc;
}

/* Everything on one connection: the slot range and the presses per
   enrollment from the device information, then enrollment, verification and
   deletion. A module left in an operation is told to abort it. */
static int use_module(const _COSAPI_ENUM_ELEMENT *element)
{
    printf("module of COS type %" PRIu32 " at %s\n", element->cosType, element->path);
    _deviceContext ctx;
    memset(&ctx, 0, sizeof ctx);
    ctx.timeoutValid = 1;
    ctx.timeoutMs = 3000;
    if (element->cosType == COSTYPE_SERIAL_MOC_FP_MODULE || element->cosType == COSTYPE_SERIAL_MOH_FP_MODULE) {
        ctx.baudRate = 57600;
        ctx.dataBits = 3;
    }
    void *handle = NULL;
    if (report("COSAPI_Connect", COSAPI_Connect(element, &ctx, &handle)) != COSAPI_RET_OK)
        return 1;

    int status = 1;
    _COSAPI_DevInfo info;
    const uint32_t mask = DEVINFO_FP_INDEX_BASE | DEVINFO_FP_INDEX_LIMIT | DEVINFO_MAX_ENROLL_COUNT;
    if (send_session_key(handle, &ctx) == COSAPI_RET_OK &&
        report("COSAPI_GetDeviceInfo", COSAPI_GetDeviceInfo(handle, &ctx, mask, &info)) == COSAPI_RET_OK) {
        printf("    slots %" PRId32 " to %" PRId32 ", %" PRId32 " presses per enrollment\n", info.fpIndexBase,
               info.fpIndexLimit - 1, info.maxEnrollCount);
        const int64_t slot = first_free_slot(handle, &ctx, info.fpIndexBase, info.fpIndexLimit);
        if (slot < 0) {
            printf("    no free slot\n");
        } else if (info.maxEnrollCount <= 0) {
            printf("    the module names no count of presses\n");
        } else if (enroll(handle, &ctx, slot, info.maxEnrollCount) != COSAPI_RET_OK) {
            report("COSAPI_AbortFP", COSAPI_AbortFP(handle, &ctx));
        } else {
            if (verify(handle, &ctx, slot) == COSAPI_RET_OK)
                status = 0;
            else
                report("COSAPI_AbortFP", COSAPI_AbortFP(handle, &ctx));
            /* The finger was a trial: its slot is freed again. */
            _COSAPI_FPRecord record;
            COSAPI_InitFPRecord(&record);
            COSAPI_InitFPRecord_Index(&record, (uint64_t)slot);
            if (report("COSAPI_DeleteFP", COSAPI_DeleteFP(handle, &ctx, &record, 1)) != COSAPI_RET_OK)
                status = 1;
            first_free_slot(handle, &ctx, info.fpIndexBase, info.fpIndexLimit);
        }
    }
    report("COSAPI_DisConnect", COSAPI_DisConnect(handle, &ctx));
    return status;
}

int main(int argc, char **argv)
{
    _COSAPI_ENUM_ELEMENT module;
    memset(&module, 0, sizeof module);
    if (argc > 1) {
        /* A serial port named by its path (one the enumeration does not
           list, like a pseudo-terminal, included). */
        module.cosType = COSTYPE_SERIAL_MOC_FP_MODULE;
        snprintf(module.path, sizeof module.path, "%s", argv[1]);
    } else {
        _COSAPI_ENUM_ELEMENT devices[COSAPI_ENUM_MAX_DEVICES];
        uint64_t count = COSAPI_ENUM_MAX_DEVICES;
        if (report("COSAPI_EnumDevice", COSAPI_EnumDevice(NULL, devices, &count)) != COSAPI_RET_OK)
            return 1;
        if (count == 0) {
            printf("no device listed: attach a module, or name its serial port\n");
            return 1;
        }
        module = devices[0];
    }
    return use_module(&module);
}
