// The record files of every user at once: which templates of the current
// module they name, the sweep of interrupted writes, and the reconciliation
// of all of them with the module's own list at start.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "COSAPI.h"
#include "ExchangeBound.h"

namespace tsfinger {

// A record file or pending marker of the current module, as far as it names
// a template: the record's type and its identifying bytes.
struct NamedTemplate {
    std::string user;
    std::string file;
    bool pending = false;
    bool wellFormed = false;    // a slot index of 4 bytes, or data that fits the record
    uint8_t type = 0;           // FP_RECORD_INDEX or FP_RECORD_DATA
    std::vector<uint8_t> data;  // index: the 4 big-endian bytes; data record: its bytes
};

class RecordStore {
public:
    // `device` is the current module's information, read at each use.
    RecordStore(std::string baseDir, const _COSAPI_DevInfo *device);

    // Every record file and pending marker of the current module in every
    // user directory. A user directory that is a link is skipped (logged).
    uint32_t census(std::vector<NamedTemplate> &out) const;
    // Slot indexes that any record file or pending marker of the module
    // names: none of them is handed to a new enrollment.
    uint32_t namedIndexes(std::vector<uint64_t> &out) const;
    // Removes the temporary files that interrupted writes left behind.
    void sweepTemporaries() const;
    // The module has just made `record`: any file or marker that names it,
    // but the one given, is stale and goes before the new finger is stored.
    uint32_t dropOthersNaming(const _COSAPI_FPRecord &record, const std::string &keepUser,
                              const std::string &keepFile) const;
    // With the module's list, before anything uses the files: files whose
    // template the module no longer holds go; a pending marker's template is
    // deleted from the module and the marker goes; where two files or
    // markers name one template, neither can be trusted: both go and so does
    // the template. Templates that nothing names are left alone. Failures are
    // logged and leave the markers for the next time; the first is returned.
    // Every exchange is made under `deadline`: at the first deletion the
    // module does not answer in time, or once the time left does not cover
    // one, no more deletions are sent (COSAPI_RET_DEV_TIMEOUT); the work on
    // the files goes on, and the markers stay for the next time.
    uint32_t reconcile(void *connection, bool dataRecords, const Deadline &deadline = Deadline()) const;

    // Whether a named template is this module record.
    static bool names(const NamedTemplate &t, const _COSAPI_FPRecord &record);

private:
    uint32_t users(std::vector<std::string> &out) const;
    bool sameDevice(const uint8_t *serial) const;

    std::string baseDir_;
    const _COSAPI_DevInfo *device_;
};

}  // namespace tsfinger
