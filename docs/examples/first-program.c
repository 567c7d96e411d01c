/*
 * A first program on the device library: lists the attached devices,
 * connects to each one listed and to a serial port named on the command
 * line, asks its device information, lists its fingers and disconnects,
 * printing every call's code with its meaning.
 *
 *   cc -std=c99 -pedantic -Wall -Wextra first-program.c $(pkg-config --cflags --libs cosapi) -o first-program
 *   ./first-program [SERIAL-PORT]
 */
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <COSAPI.h>

/* The codes this program may meet, with their meanings; docs/library.md has
   the table of every code. */
static const struct {
    uint32_t code;
    const char *name;
    const char *meaning;
} kCodes[] = {
    {COSAPI_RET_OK, "OK", "success"},
    {COSAPI_RET_ARGUMENTBAD, "ARGUMENTBAD", "a pointer missing, an argument refused, or a closed handle"},
    {COSAPI_RET_COMMUNICATE_FAIL, "COMMUNICATE_FAIL", "a transfer failed: USB, serial line or SCSI error"},
    {COSAPI_RET_PERMISSION_INVALID, "PERMISSION_INVALID", "no permission to open or use the device"},
    {COSAPI_RET_3RD_LIB_INIT_FAIL, "3RD_LIB_INIT_FAIL", "the serial line could not be set up"},
    {COSAPI_RET_BUFFER_TOO_SMALL, "BUFFER_TOO_SMALL", "an output buffer is too small; the length needed is set"},
    {COSAPI_RET_HOST_MEMORY, "HOST_MEMORY", "the host is out of memory"},
    {COSAPI_RET_CONNECT_FAIL, "CONNECT_FAIL", "a serial port or SCSI node could not be opened"},
    {COSAPI_RET_NOT_SUPPORTED, "NOT_SUPPORTED", "the device's family does not offer the operation"},
    {COSAPI_RET_RECEIVE_DATA_INVALID, "RECEIVE_DATA_INVALID", "the device's answer is malformed or too short"},
    {COSAPI_RET_ENUM_FAIL, "ENUM_FAIL", "the devices could not be listed (USB list, SCSI scan)"},
    {COSAPI_RET_COSTYPE_UNSUPPORT, "COSTYPE_UNSUPPORT", "the library has no family for the COS type: no connection"},
    {COSAPI_RET_CRYPTO_FAIL, "CRYPTO_FAIL", "a host-side cipher, digest or key operation failed"},
    {COSAPI_RET_DEV_TIMEOUT, "DEV_TIMEOUT", "the device, a transfer or a call bound ran out of time"},
    {COSAPI_RET_DEV_BUSY, "DEV_BUSY", "the device is busy, or a handle closed inside its own call"},
};

/* Prints a call's code with its name and meaning; returns the code. */
static uint32_t report(const char *call, uint32_t rc)
{
    const char *name = "?", *meaning = "see the table of return codes in docs/library.md";
    for (size_t i = 0; i < sizeof kCodes / sizeof kCodes[0]; i++) {
        if (kCodes[i].code == rc) {
            name = kCodes[i].name;
            meaning = kCodes[i].meaning;
        }
    }
    printf("  %s: 0x%08" PRIX32 " %s (%s)\n", call, rc, name, meaning);
    return rc;
}

/* The device information every fingerprint module answers: the COS type (the
   library answers it), serial number, firmware version, slot range and
   presses per enrollment. A bit the family does not serve makes the whole
   call answer COSAPI_RET_NOT_SUPPORTED, so never ask 0xFFFFFFFF. */
#define MODULE_INFO                                                                                                    \
    (DEVINFO_COS_TYPE | DEVINFO_SERIAL_NUMBER | DEVINFO_COS_VERSION | DEVINFO_FP_INDEX_LIMIT | DEVINFO_FP_INDEX_BASE | \
     DEVINFO_MAX_ENROLL_COUNT)

static void use_device(const _COSAPI_ENUM_ELEMENT *element)
{
    printf("device of COS type %" PRIu32 " at %s\n", element->cosType, element->path);

    /* Every transfer waits at most 3 s. A serial module also needs its line:
       57600 baud, eight data bits (code 3), no parity, one stop bit, no flow
       control. A zeroed block would ask 9600 baud and five data bits. */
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
        return;

    _COSAPI_DevInfo info;
    report("COSAPI_GetDeviceInfo(0xFFFFFFFF)", COSAPI_GetDeviceInfo(handle, &ctx, 0xFFFFFFFFu, &info));
    if (report("COSAPI_GetDeviceInfo(MODULE_INFO)", COSAPI_GetDeviceInfo(handle, &ctx, MODULE_INFO, &info)) ==
        COSAPI_RET_OK) {
        printf("    COS type %u, firmware %u.%u.%u.%u, serial number ", info.cosType, info.cosVersion[0],
               info.cosVersion[1], info.cosVersion[2], info.cosVersion[3]);
        for (int i = 0; i < 16; i++)
            printf("%02X", info.serialNumber[i]);
        printf(", slots %" PRId32 " to %" PRId32 ", %" PRId32 " presses per enrollment\n", info.fpIndexBase,
               info.fpIndexLimit - 1, info.maxEnrollCount);
    }

    /* The fingers: the count first, then the list, in records the library
       makes empty (COSAPI_NewFPRecord) and frees with any buffer a family put
       in them (COSAPI_DeleteFPRecord). */
    uint64_t count = 0;
    if (report("COSAPI_GetFPList(count)", COSAPI_GetFPList(handle, &ctx, NULL, &count)) == COSAPI_RET_OK) {
        const uint64_t room = count ? count : 1;
        _COSAPI_FPRecord *fingers = NULL;
        if (COSAPI_NewFPRecord(room, &fingers) == COSAPI_RET_OK &&
            report("COSAPI_GetFPList", COSAPI_GetFPList(handle, &ctx, fingers, &count)) == COSAPI_RET_OK) {
            printf("    %" PRIu64 " finger(s) enrolled, in slots", count);
            for (uint64_t i = 0; i < count; i++)
                printf(" %" PRIu64, fingers[i].value);
            printf("\n");
        }
        COSAPI_DeleteFPRecord(fingers, room);
    }

    report("COSAPI_DisConnect", COSAPI_DisConnect(handle, &ctx));
}

int main(int argc, char **argv)
{
    /* The count first, then the list; a device that comes between the two
       calls makes the second answer COSAPI_RET_BUFFER_TOO_SMALL: ask again. */
    _COSAPI_ENUM_ELEMENT *devices = NULL;
    uint64_t count = 0;
    uint32_t rc;
    do {
        free(devices);
        devices = NULL;
        if (report("COSAPI_EnumDevice(count)", COSAPI_EnumDevice(NULL, NULL, &count)) != COSAPI_RET_OK)
            return 1;
        devices = calloc(count ? count : 1, sizeof *devices);
        if (devices == NULL)
            return 1;
        rc = report("COSAPI_EnumDevice", COSAPI_EnumDevice(NULL, devices, &count));
    } while (rc == COSAPI_RET_BUFFER_TOO_SMALL);
    if (rc != COSAPI_RET_OK)
        return 1;
    printf("%" PRIu64 " device(s) listed\n", count);

    /* Every serial port is listed as a serial fingerprint module, whatever is
       attached to it: only its connection tells. */
    for (uint64_t i = 0; i < count; i++)
        use_device(&devices[i]);
    free(devices);

    /* A serial port that is not listed (another driver, a pseudo-terminal)
       is opened by its path. */
    if (argc > 1) {
        _COSAPI_ENUM_ELEMENT port;
        memset(&port, 0, sizeof port);
        port.cosType = COSTYPE_SERIAL_MOC_FP_MODULE;
        snprintf(port.path, sizeof port.path, "%s", argv[1]);
        use_device(&port);
    }
    return 0;
}
