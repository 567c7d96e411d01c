// Pieces every test case of the module test console is built from: one
// opened module that is closed on every way out, record arrays freed with
// the library's functions, the fingerprint list read, and the state polls.
#pragma once

#include <cstdint>
#include <vector>

#include "COSAPI.h"
#include "ConsoleIo.h"
#include "ModuleOpen.h"
#include "TestUtil.h"

// One module connection for the length of a test case.
class ModuleSession {
public:
    ModuleSession() = default;
    ~ModuleSession() { close(); }
    ModuleSession(const ModuleSession &) = delete;
    ModuleSession &operator=(const ModuleSession &) = delete;

    // openFpModule of the kind; 0 or -1.
    int open(_FPMODULE_TYPE kind, uint8_t noSessionKey = 0)
    {
        return openFpModule(kind, &connection_, &cosType_, noSessionKey, 0, nullptr);
    }
    // Takes over a connection opened otherwise.
    void adopt(void *connection, _COSAPI_COSTYPE cosType)
    {
        close();
        connection_ = connection;
        cosType_ = cosType;
    }
    void close()
    {
        if (connection_)
            COSAPI_DisConnect(connection_, nullptr);
        connection_ = nullptr;
    }
    void *get() const { return connection_; }
    _COSAPI_COSTYPE cosType() const { return cosType_; }

private:
    void *connection_ = nullptr;
    _COSAPI_COSTYPE cosType_ = 0;
};

// An array of records made with newFPRecords / newVerifyFPResult.
template <typename T, T *(*New)(uint64_t), void (*Free)(T *, uint64_t)>
class LibraryArray {
public:
    LibraryArray() = default;
    ~LibraryArray() { reset(); }
    LibraryArray(const LibraryArray &) = delete;
    LibraryArray &operator=(const LibraryArray &) = delete;

    bool allocate(uint64_t count)
    {
        reset();
        data_ = New(count);
        count_ = data_ ? count : 0;
        return data_ != nullptr;
    }
    void reset()
    {
        Free(data_, count_);
        data_ = nullptr;
        count_ = 0;
    }
    T *get() const { return data_; }
    T &operator[](uint64_t i) const { return data_[i]; }
    uint64_t size() const { return count_; }

private:
    T *data_ = nullptr;
    uint64_t count_ = 0;
};
using RecordArray = LibraryArray<_COSAPI_FPRecord, newFPRecords, freeFPRecords>;
using ResultArray = LibraryArray<_COSAPI_VerifyFPResult, newVerifyFPResult, freeVerifyFPResult>;

// Gives every record type 2 (the identifiers of the WBF key's lists).
void markDataRecords(RecordArray &records, _COSAPI_COSTYPE cosType);

// The stored fingerprints: count query, then (for a count above 0) the
// array filled. 0 with the list (possibly empty), -1 when a step fails.
int readFPList(void *connection, _COSAPI_COSTYPE cosType, RecordArray &list, uint64_t &count);

// How a polling loop shows the status codes it sees.
enum class PollPrint {
    SkipRepeatedWaiting,  // every code but a DEV_WAITING right after a DEV_WAITING
    OnChange,             // every code that differs from the one printed last
};

// Calls `poll` without pause while its code is one of `keep`, printing the
// codes' names; returns the final code.
template <typename Poll>
uint32_t pollUntilFinal(Poll poll, const std::vector<uint32_t> &keep, PollPrint rule)
{
    uint32_t printed = 0;
    for (;;) {
        const uint32_t code = poll();
        const bool repeatWaiting = code == COSAPI_RET_DEV_WAITING && printed == COSAPI_RET_DEV_WAITING;
        const bool show = rule == PollPrint::OnChange ? code != printed : !repeatWaiting;
        if (show) {
            conPuts(getReturnString(static_cast<int>(code)));
            printed = code;
        }
        bool again = false;
        for (uint32_t k : keep)
            again = again || k == code;
        if (!again)
            return code;
    }
}

// "COS Version: " and the 4 version bytes; "SN: " and the 16 serial bytes.
void printVersionLine(const uint8_t version[4]);
void printSerialLine(const _COSAPI_DevInfo &info);

// Opens the module and prints its stored fingerprints; 0 or -1.
int openAndList(ModuleSession &module, _FPMODULE_TYPE kind, uint8_t noSessionKey, RecordArray &list, uint64_t &count);

// The codes an enrollment keeps polling on (first-generation cases: without
// the lift-off code).
extern const std::vector<uint32_t> kEnrollProgressCodes;
extern const std::vector<uint32_t> kEnrollProgressCodesWithLiftOff;
extern const std::vector<uint32_t> kWaitingOnly;
