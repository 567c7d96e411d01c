/*
 * Fingerprint interface of a connection. Every operation takes the device
 * handle and the caller's _deviceContext first and returns a COSAPI_RET_*
 * code; an operation that a family does not override answers
 * COSAPI_RET_NOT_SUPPORTED without reading its arguments. Records handed
 * back are built with the record functions of COSAPI.h.
 */
#ifndef COSAPI_FPAPI_H
#define COSAPI_FPAPI_H

#include <stdint.h>
#include "COSAPI.h"
#include "DeviceOperation.h"

class FPAPI {
public:
    virtual ~FPAPI();

    virtual uint32_t enrollFP(void *devHandle, _deviceContext *ctx, const _COSAPI_EnrollFPMessage *msg)
    {
        return COSAPI_RET_NOT_SUPPORTED;
    }
    /* statusParam may be null; no family reads it. */
    virtual uint32_t getEnrollFPState(void *devHandle, _deviceContext *ctx, const _COSAPI_GetFPStatusParam *statusParam,
                                      _COSAPI_FPRecord *newFP)
    {
        return COSAPI_RET_NOT_SUPPORTED;
    }
    virtual uint32_t verifyFP(void *devHandle, _deviceContext *ctx, const _COSAPI_VerifyFPMessage *msg)
    {
        return COSAPI_RET_NOT_SUPPORTED;
    }
    /* Index form; only the smart-key family implements it. */
    virtual uint32_t verifyFP(void *devHandle, _deviceContext *ctx, uint16_t fpIndex)
    {
        return COSAPI_RET_NOT_SUPPORTED;
    }
    virtual uint32_t getVerifyFPState(void *devHandle, _deviceContext *ctx, const _COSAPI_GetFPStatusParam *statusParam,
                                      _COSAPI_VerifyFPResult *results, uint64_t *count)
    {
        return COSAPI_RET_NOT_SUPPORTED;
    }
    virtual uint32_t abortFP(void *devHandle, _deviceContext *ctx) { return COSAPI_RET_NOT_SUPPORTED; }
    virtual uint32_t calibrateFP(void *devHandle, _deviceContext *ctx) { return COSAPI_RET_NOT_SUPPORTED; }
    /* A null list asks for the count only. */
    virtual uint32_t getFPList(void *devHandle, _deviceContext *ctx, _COSAPI_FPRecord *list, uint64_t *count)
    {
        return COSAPI_RET_NOT_SUPPORTED;
    }
    /* A null list deletes every stored finger. */
    virtual uint32_t deleteFP(void *devHandle, _deviceContext *ctx, const _COSAPI_FPRecord *list, uint64_t count)
    {
        return COSAPI_RET_NOT_SUPPORTED;
    }
    virtual uint32_t getEnrollFPData(void *devHandle, _deviceContext *ctx, uint8_t *out, uint64_t *len)
    {
        return COSAPI_RET_NOT_SUPPORTED;
    }
    virtual uint32_t getEnrollFPModule(void *devHandle, _deviceContext *ctx, uint8_t *out, uint64_t *len)
    {
        return COSAPI_RET_NOT_SUPPORTED;
    }
    virtual uint32_t importFPData(void *devHandle, _deviceContext *ctx, const uint8_t *data, uint64_t len)
    {
        return COSAPI_RET_NOT_SUPPORTED;
    }
    virtual uint32_t importFPModule(void *devHandle, _deviceContext *ctx, const uint8_t *data, uint64_t len)
    {
        return COSAPI_RET_NOT_SUPPORTED;
    }
    virtual uint32_t enrollImage(void *devHandle, _deviceContext *ctx) { return COSAPI_RET_NOT_SUPPORTED; }
    virtual uint32_t getSensorImage(void *devHandle, _deviceContext *ctx, uint8_t imageKind, uint8_t *image,
                                    uint64_t *len)
    {
        return COSAPI_RET_NOT_SUPPORTED;
    }
    virtual uint32_t writeFPName(void *devHandle, _deviceContext *ctx, const _COSAPI_FPRecord *fp, const char *name)
    {
        return COSAPI_RET_NOT_SUPPORTED;
    }
    virtual uint32_t readFPName(void *devHandle, _deviceContext *ctx, const _COSAPI_FPRecord *fp, char *name,
                                uint64_t *len)
    {
        return COSAPI_RET_NOT_SUPPORTED;
    }
    /* Default: isFPRecordsIdentical(a, b); reads neither devHandle nor ctx. */
    virtual uint32_t isFPRecordsEqual(void *devHandle, _deviceContext *ctx, const _COSAPI_FPRecord *a,
                                      const _COSAPI_FPRecord *b);

    /* 0 when a and b denote the same finger, COSAPI_RET_DEV_FP_COMMON_ERROR
       when they do not, COSAPI_RET_ARGUMENTBAD when they cannot be compared
       (null, different types, neither index nor data). */
    static uint32_t isFPRecordsIdentical(const _COSAPI_FPRecord *a, const _COSAPI_FPRecord *b);

    /* The family's abort of the operation of this kind that the caller runs
       on the device (DeviceOperation::NONE when it runs none): an answer
       that reports that operation's end says it is over. By default
       abortFP. */
    virtual uint32_t abortOperation(void *devHandle, _deviceContext *ctx, DeviceOperation::Kind kind)
    {
        (void)kind;
        return abortFP(devHandle, ctx);
    }

    /* Copies into out the records of listA that listB lacks, in listA's
       order, up to the capacity in *outCount; stores the number of all such
       records in *outCount. out may be null (count only). Returns 0,
       COSAPI_RET_BUFFER_TOO_SMALL when they did not all fit,
       COSAPI_RET_ARGUMENTBAD, or the code of a failed copy (then *outCount
       is left as it was). */
    static uint32_t findDiff(const _COSAPI_FPRecord *listA, uint64_t countA, const _COSAPI_FPRecord *listB,
                             uint64_t countB, _COSAPI_FPRecord *out, uint64_t *outCount);

protected:
    /* Whether each of the count records of list is an index record whose
       slot is at most maxSlot. A list that reaches the device as slots is
       checked whole this way before any of it is sent: a record that cannot
       be named, wherever it stands, leaves the device untouched. */
    static bool indexRecordsUpTo(const _COSAPI_FPRecord *list, uint64_t count, uint64_t maxSlot);

    /* The output rule of lists and verification results for an answer of n
       entries: when the caller's array holds them, fillOne(k) fills entry k
       in turn and *count becomes n; a null array is a count query (0 with
       *count = n), a too small one BUFFER_TOO_SMALL with the needed count.
       The first failure of fillOne is the result. */
    template <class Entry, class FillOne>
    static uint32_t putEntries(uint64_t n, Entry *array, uint64_t *count, FillOne fillOne)
    {
        if (array == nullptr || *count < n) {
            const uint32_t rc = array == nullptr ? COSAPI_RET_OK : COSAPI_RET_BUFFER_TOO_SMALL;
            *count = n;
            return rc;
        }
        for (uint64_t k = 0; k < n; ++k) {
            uint32_t rc = fillOne(k);
            if (rc != COSAPI_RET_OK)
                return rc;
        }
        *count = n;
        return COSAPI_RET_OK;
    }
};

#endif
