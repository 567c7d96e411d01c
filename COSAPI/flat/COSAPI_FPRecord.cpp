/*
 * Fingerprint records, enrollment and verification messages and results:
 * the only code that allocates and frees the byte buffers inside records,
 * plus the record comparison and list difference of the fingerprint
 * interface.
 *
 * Every change of a record is made so that a failure leaves the record as
 * it was: a new buffer is allocated and filled before the old one is freed
 * (the new data may point into the old buffer).
 *
 * COSAPI_InitFPRecord and COSAPI_InitFPRecord_Index never read what they
 * overwrite, so that a record the caller has only declared can be given to
 * them; every other function here reads (and releases) the old contents.
 */
#include <cstring>
#include <limits>
#include <new>

#include "COSAPI.h"
#include "api/fingerprint/FPAPI.h"

namespace {

uint8_t *bufferOf(const _COSAPI_FPRecord *record)
{
    return reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(record->value));
}

/* A new buffer holding a copy of `length` bytes (cleared when data is
   null); null when memory runs out. */
uint8_t *newBuffer(const uint8_t *data, uint64_t length)
{
    if (length > std::numeric_limits<size_t>::max())
        return nullptr;
    uint8_t *buffer = new (std::nothrow) uint8_t[static_cast<size_t>(length)]();
    if (buffer != nullptr && data != nullptr && length != 0)
        std::memcpy(buffer, data, static_cast<size_t>(length));
    return buffer;
}

void clearRecord(_COSAPI_FPRecord *record)
{
    record->type = FP_RECORD_EMPTY;
    record->value = 0;
    record->length = 0;
}

/* Frees a data record's buffer; the record becomes empty. */
void releaseRecord(_COSAPI_FPRecord *record)
{
    if (record->type == FP_RECORD_DATA)
        delete[] bufferOf(record);
    clearRecord(record);
}

void setData(_COSAPI_FPRecord *record, uint8_t *buffer, uint64_t length)
{
    releaseRecord(record);
    record->type = FP_RECORD_DATA;
    record->value = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(buffer));
    record->length = length;
}

/* A data record must own a buffer unless it is empty. */
bool dataRecordValid(const _COSAPI_FPRecord *record)
{
    return record->value != 0 || record->length == 0;
}

/* A record that holds an index. Nothing of the old contents is read or
   freed, and the length is left as it was (an index record does not use
   it): a buffer the record held is the caller's to free first. */
void setIndex(_COSAPI_FPRecord *record, uint64_t index)
{
    record->type = FP_RECORD_INDEX;
    record->value = index;
}

/* A record that holds a new buffer with a copy of `length` bytes (cleared
   when data is null); on failure the record is left as it was. */
uint32_t setNewData(_COSAPI_FPRecord *record, const uint8_t *data, uint64_t length)
{
    uint8_t *buffer = newBuffer(data, length);
    if (buffer == nullptr)
        return COSAPI_RET_HOST_MEMORY;
    setData(record, buffer, length);
    return COSAPI_RET_OK;
}

/* What the messages and results own: their records. */
void releaseEnrollMessage(_COSAPI_EnrollFPMessage *message)
{
    releaseRecord(&message->record);
}

/* Only the range form owns a record; the list form's array is the
   caller's. */
void releaseVerifyMessage(_COSAPI_VerifyFPMessage *message)
{
    if (message->type == VERIFY_BY_RANGE)
        releaseRecord(&message->startRecord);
}

void releaseVerifyResult(_COSAPI_VerifyFPResult *result)
{
    releaseRecord(&result->record);
}

template <class T, uint32_t (*Init)(T *)>
uint32_t newArray(uint64_t count, T **out)
{
    if (out == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    *out = nullptr;
    if (count > std::numeric_limits<size_t>::max() / sizeof(T))
        return COSAPI_RET_HOST_MEMORY;
    T *array = new (std::nothrow) T[static_cast<size_t>(count)];
    if (array == nullptr)
        return COSAPI_RET_HOST_MEMORY;
    for (uint64_t i = 0; i < count; ++i)
        Init(&array[i]);
    *out = array;
    return COSAPI_RET_OK;
}

template <class T, uint32_t (*Free)(T *)>
void deleteArray(T *array, uint64_t count)
{
    if (array == nullptr)
        return;
    for (uint64_t i = 0; i < count; ++i)
        Free(&array[i]);
    delete[] array;
}

}  // namespace

/* Free, New and Delete of one kind of item. Free releases what Release
   frees (the buffers the item owns) and sets the item up again with Init;
   New makes `count` items set up by Init; Delete frees each item, then the
   array. */
#define COSAPI_FP_ITEM_FUNCTIONS(Type, Init, Release, Free, New, Delete)                                               \
    extern "C" uint32_t Free(Type *item)                                                                               \
    {                                                                                                                  \
        if (item == nullptr)                                                                                           \
            return COSAPI_RET_ARGUMENTBAD;                                                                             \
        Release(item);                                                                                                 \
        return Init(item);                                                                                             \
    }                                                                                                                  \
    extern "C" uint32_t New(uint64_t count, Type **items)                                                              \
    {                                                                                                                  \
        return newArray<Type, Init>(count, items);                                                                     \
    }                                                                                                                  \
    extern "C" void Delete(Type *items, uint64_t count)                                                                \
    {                                                                                                                  \
        deleteArray<Type, Free>(items, count);                                                                         \
    }

/* ---- Fingerprint records ------------------------------------------------- */

extern "C" uint32_t COSAPI_InitFPRecord(_COSAPI_FPRecord *record)
{
    if (record == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    clearRecord(record);
    return COSAPI_RET_OK;
}

extern "C" uint32_t COSAPI_InitFPRecord_Index(_COSAPI_FPRecord *record, uint64_t index)
{
    if (record == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    setIndex(record, index);
    return COSAPI_RET_OK;
}

extern "C" uint32_t COSAPI_InitFPRecord_Data(_COSAPI_FPRecord *record, const uint8_t *data, uint64_t length)
{
    if (record == nullptr || data == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    return setNewData(record, data, length);
}

extern "C" uint32_t COSAPI_InitFPRecord_Buffer(_COSAPI_FPRecord *record, uint64_t length)
{
    if (record == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    return setNewData(record, nullptr, length);
}

extern "C" uint32_t COSAPI_CopyFPRecord(_COSAPI_FPRecord *destination, const _COSAPI_FPRecord *source)
{
    if (destination == nullptr || source == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    if (destination == source)
        return COSAPI_RET_OK;
    switch (source->type) {
    case FP_RECORD_INDEX:
        releaseRecord(destination);
        setIndex(destination, source->value);
        return COSAPI_RET_OK;
    case FP_RECORD_DATA:
        if (!dataRecordValid(source))
            return COSAPI_RET_ARGUMENTBAD;
        return setNewData(destination, bufferOf(source), source->length);
    default:
        return COSAPI_RET_ARGUMENTBAD;
    }
}

COSAPI_FP_ITEM_FUNCTIONS(_COSAPI_FPRecord, COSAPI_InitFPRecord, releaseRecord, COSAPI_FreeFPRecord, COSAPI_NewFPRecord,
                         COSAPI_DeleteFPRecord)

/* ---- Enrollment messages ------------------------------------------------- */

extern "C" uint32_t COSAPI_InitEnrollFPMessage(_COSAPI_EnrollFPMessage *message)
{
    if (message == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    clearRecord(&message->record);
    message->enrollCount = 0;
    std::memset(message->options, 0, sizeof(message->options));
    return COSAPI_RET_OK;
}

COSAPI_FP_ITEM_FUNCTIONS(_COSAPI_EnrollFPMessage, COSAPI_InitEnrollFPMessage, releaseEnrollMessage,
                         COSAPI_FreeEnrollFPMessage, COSAPI_NewEnrollFPMessage, COSAPI_DeleteEnrollFPMessage)

/* ---- Verification messages ----------------------------------------------- */

extern "C" uint32_t COSAPI_InitVerifyFPMessage(_COSAPI_VerifyFPMessage *message)
{
    if (message == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    std::memset(message, 0, sizeof(*message));
    message->type = VERIFY_BY_DEVICE;
    return COSAPI_RET_OK;
}

COSAPI_FP_ITEM_FUNCTIONS(_COSAPI_VerifyFPMessage, COSAPI_InitVerifyFPMessage, releaseVerifyMessage,
                         COSAPI_FreeVerifyFPMessage, COSAPI_NewVerifyFPMessage, COSAPI_DeleteVerifyFPMessage)

/* ---- Verification results ------------------------------------------------ */

extern "C" uint32_t COSAPI_InitVerifyFPResult(_COSAPI_VerifyFPResult *result)
{
    if (result == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    clearRecord(&result->record);
    result->score = 0;
    return COSAPI_RET_OK;
}

COSAPI_FP_ITEM_FUNCTIONS(_COSAPI_VerifyFPResult, COSAPI_InitVerifyFPResult, releaseVerifyResult,
                         COSAPI_FreeVerifyFPResult, COSAPI_NewVerifyFPResult, COSAPI_DeleteVerifyFPResult)

/* ---- Comparison and list difference -------------------------------------- */

uint32_t FPAPI::isFPRecordsIdentical(const _COSAPI_FPRecord *a, const _COSAPI_FPRecord *b)
{
    if (a == nullptr || b == nullptr || a->type != b->type)
        return COSAPI_RET_ARGUMENTBAD;
    switch (a->type) {
    case FP_RECORD_INDEX:
        return a->value == b->value ? COSAPI_RET_OK : COSAPI_RET_DEV_FP_COMMON_ERROR;
    case FP_RECORD_DATA:
        if (!dataRecordValid(a) || !dataRecordValid(b))
            return COSAPI_RET_ARGUMENTBAD;
        if (a->length != b->length)
            return COSAPI_RET_DEV_FP_COMMON_ERROR;
        if (a->length == 0)
            return COSAPI_RET_OK;
        return std::memcmp(bufferOf(a), bufferOf(b), static_cast<size_t>(a->length)) == 0
                   ? COSAPI_RET_OK
                   : COSAPI_RET_DEV_FP_COMMON_ERROR;
    default:
        return COSAPI_RET_ARGUMENTBAD;
    }
}

uint32_t FPAPI::findDiff(const _COSAPI_FPRecord *listA, uint64_t countA, const _COSAPI_FPRecord *listB, uint64_t countB,
                         _COSAPI_FPRecord *out, uint64_t *outCount)
{
    if (listA == nullptr || outCount == nullptr || (countB != 0 && listB == nullptr))
        return COSAPI_RET_ARGUMENTBAD;
    const uint64_t capacity = *outCount;
    uint64_t found = 0;
    bool overflow = false;
    for (uint64_t j = 0; j < countA; ++j) {
        bool inB = false;
        for (uint64_t k = 0; k < countB && !inB; ++k)
            inB = isFPRecordsIdentical(&listA[j], &listB[k]) == COSAPI_RET_OK;
        if (inB)
            continue;
        if (out != nullptr) {
            if (found < capacity) {
                uint32_t rc = COSAPI_CopyFPRecord(&out[found], &listA[j]);
                if (rc != COSAPI_RET_OK)
                    return rc;
            } else {
                overflow = true;
            }
        }
        ++found;
    }
    *outCount = found;
    return overflow ? COSAPI_RET_BUFFER_TOO_SMALL : COSAPI_RET_OK;
}
