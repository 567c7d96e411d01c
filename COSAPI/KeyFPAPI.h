/*
 * What the fingerprint APIs of the APDU keys share: the connection's sender,
 * the status-word parser object, and the key's fingerprint list as it stood
 * when the last enrollment started and when it ended (128 records each),
 * from which the finger that an enrollment created is found.
 */
#ifndef COSAPI_KEYFPAPI_H
#define COSAPI_KEYFPAPI_H

#include <stdint.h>

#include "FPAPI.h"
#include "RecvParser_SKF.h"

/* Records in each of the enrollment's before- and after-lists. */
#define KEY_FP_LIST_CAPACITY 128u

template <class Sender>
class KeyFPAPI : public FPAPI {
public:
    explicit KeyFPAPI(Sender *sender)
        : baseAPI(sender), recvParser(new RecvParser_SKF()), m_fpListBefore(nullptr), m_fpCountBefore(0),
          m_fpListAfter(nullptr), m_fpCountAfter(0)
    {
        COSAPI_NewFPRecord(KEY_FP_LIST_CAPACITY, &m_fpListBefore);
        COSAPI_NewFPRecord(KEY_FP_LIST_CAPACITY, &m_fpListAfter);
    }
    ~KeyFPAPI() override
    {
        delete recvParser;
        COSAPI_DeleteFPRecord(m_fpListBefore, KEY_FP_LIST_CAPACITY);
        COSAPI_DeleteFPRecord(m_fpListAfter, KEY_FP_LIST_CAPACITY);
    }
    KeyFPAPI(const KeyFPAPI &) = delete;
    KeyFPAPI &operator=(const KeyFPAPI &) = delete;

    Sender *baseAPI; /* the connection's sender, not owned */
    RecvParser_SKF *recvParser;
    _COSAPI_FPRecord *m_fpListBefore;
    uint64_t m_fpCountBefore;
    _COSAPI_FPRecord *m_fpListAfter;
    uint64_t m_fpCountAfter;

protected:
    uint32_t checkObjects() const
    {
        if (baseAPI == nullptr)
            return COSAPI_RET_BASEAPI_INVALID;
        if (recvParser == nullptr)
            return COSAPI_RET_RECVPARSER_INVALID;
        return COSAPI_RET_OK;
    }

    /* Reads the key's list with the family's own getFPList into one of the
       two lists. A failed read (a key with more fingerprints than the list
       holds reports the larger number) leaves the list counted empty, so
       that no later comparison reads past its 128 records. */
    uint32_t readList(void *devHandle, _deviceContext *ctx, _COSAPI_FPRecord *list, uint64_t *count)
    {
        *count = 0;
        if (list == nullptr)
            return COSAPI_RET_HOST_MEMORY;
        uint64_t n = KEY_FP_LIST_CAPACITY;
        uint32_t rc = getFPList(devHandle, ctx, list, &n);
        if (rc == COSAPI_RET_OK)
            *count = n;
        return rc;
    }

    /* The output rule of lists and verification results for an answer of n
       entries: true when the caller's array is to be filled; otherwise *rc
       is the result (0 after a count query with a null array,
       BUFFER_TOO_SMALL with the needed count when the array is too small). */
    static bool arrayFits(uint64_t n, const void *array, uint64_t *count, uint32_t *rc)
    {
        *rc = COSAPI_RET_OK;
        if (array != nullptr && *count >= n)
            return true;
        if (array != nullptr)
            *rc = COSAPI_RET_BUFFER_TOO_SMALL;
        *count = n;
        return false;
    }

    /* The before-list, read as an enrollment starts. */
    uint32_t readListBefore(void *devHandle, _deviceContext *ctx)
    {
        return readList(devHandle, ctx, m_fpListBefore, &m_fpCountBefore);
    }

    /* Reads the after-list and puts the records that the before-list lacks
       into out (capacity *found; the number of such records is stored). */
    uint32_t diffAfterEnroll(void *devHandle, _deviceContext *ctx, _COSAPI_FPRecord *out, uint64_t *found)
    {
        uint32_t rc = readList(devHandle, ctx, m_fpListAfter, &m_fpCountAfter);
        if (rc != COSAPI_RET_OK)
            return rc;
        return FPAPI::findDiff(m_fpListAfter, m_fpCountAfter, m_fpListBefore, m_fpCountBefore, out, found);
    }
};

#endif
