// The service's connection to its fingerprint module: finding it, opening
// it, the session key, the genuineness check, and closing it again.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "COSAPI.h"
#include "ExchangeBound.h"
#include "ModuleCodes.h"
#include "ServiceSettings.h"
#include "deviceEnum.h"

namespace tsfinger {

constexpr uint64_t kDeviceTableSize = 16;

// What a client is told of a module whose genuineness signature verifies
// under none of the trusted keys, and where those keys are set.
constexpr const char kUntrustedModuleText[] =
    "the module's genuineness signature verifies under none of the trusted keys (TSFINGER_GENUINE_SM2_PUBKEYS)";

// A serial number as the log shows it: its printable bytes up to the first
// NUL, '?' for any other.
std::string serialText(const uint8_t *serial, size_t size);

// What the service does differently per kind of module.
struct _ts_features {
    uint8_t indexEnroll;    // enrollment into a free slot chosen by the service
    uint8_t verifyList;     // verification passes the user's records as a list
    uint8_t dataRecords;    // records are data records (identifiers), not slots
    uint8_t encryptedLink;  // a random session key at every connection
    uint8_t sm2Check;       // the genuineness check at every connection
    uint8_t validityProbe;  // an open connection is probed with the validity check
};

// Threads. Two threads use the one FingerDevice of the service:
// - the main thread (the Qt event loop that serves the D-Bus methods):
//   enumerate() from the constructor, connect() from Claim, ListFingers,
//   Enroll, DeleteFinger, DeleteAllFingers and RenameFinger,
//   connection(), features() and devInfo() (also through the RecordFiles and
//   RecordStore it makes) from those, connection() for the abort of the stop
//   methods, untrusted() for its answer, moduleMissing() for the answer of
//   ListFingers, deviceCount() and devInfo() (the
//   sweep of the records) at start, disconnect() at shutdown and in the
//   destructor;
// - the worker (FingerThread), while it holds the module: connection(),
//   features(), devInfo(), and connect() and
//   moduleMissing() when a verification connects (before it reads the
//   user's fingers) or reconnects (enumerate() and disconnect() through it).
// Nothing here is locked. The methods all run on the main thread, one after
// the other. A worker touches the device only between taking and letting go
// of its PauseProtocol::WorkerHold (op, abort and getlist); a method touches
// it only while it holds one of them itself (op: Claim, Enroll and the methods that
// change records; getlist: ListFingers and Enroll's check of the names;
// abort: the stop methods), which a
// running worker lends only while it waits at a pause point, or when no
// worker runs (the constructor and the sweep come before any worker;
// shutdown and the destructor wait for the worker to end). The probe
// threads of enumerate() use their own connections and copies of the
// candidates; the table is filled by the thread that called enumerate().
class FingerDevice {
public:
    explicit FingerDevice(std::vector<Sm2PublicKey> genuineKeys);
    ~FingerDevice();
    FingerDevice(const FingerDevice &) = delete;
    FingerDevice &operator=(const FingerDevice &) = delete;

    // Fills the device table by probing (at start, and from connect() when the
    // table is empty); the probe round ends by `deadline`.
    void enumerate(const Deadline &deadline = Deadline());

    static int32_t set_features(_COSAPI_COSTYPE cosType, const uint8_t *version, uint64_t versionLen,
                                _ts_features *features);
    // A working, trusted connection: 0, or the code of the step that failed
    // (the service is then disconnected with an empty device table). A new
    // search opens the module served before (by its serial number) while it
    // may still be there, and answers the failure to reach it rather than
    // open another (see openPreferred); once it is gone, the first of the
    // search's list, which keeps the order of the enumeration. A table left
    // by an earlier search whose module is no longer where it was found
    // (see noDeviceAtEntry) is searched again within the call. Every
    // exchange is made under `deadline`; one that has passed before anything
    // was done answers COSAPI_RET_DEV_TIMEOUT and leaves the connection as
    // it was.
    uint32_t connect(bool reconnect, const Deadline &deadline = Deadline());
    // Closes the connection. The library ends a verification or enrollment
    // that the connection runs on the module with the module's abort; that
    // abort is waited for as a state command is (kStateTimeoutMs), and no
    // longer than what is left of `deadline`, so that a module that answers
    // late or not at all keeps no method past its deadline. A module that
    // did not answer it in time is left to the library's rules for an
    // answer still owed; the connection is closed whatever it answered.
    uint32_t disconnect(const Deadline &deadline = Deadline());
    // Whether the last connect() failed because the module's genuineness
    // signature verifies under none of the trusted keys
    // (COSAPI_RET_DEV_AUTH_FAIL): a module the service does not trust.
    bool untrusted() const { return untrusted_; }
    // Whether the last connect() failed for want of a module: the search
    // found none, or the module's device could not be opened at all. A
    // module that is there but answered late, wrongly or not at all is not
    // missing; when the search found it so, connect() answers the code of
    // its probe (COSAPI_RET_DEV_TIMEOUT for one that ran out of time).
    bool moduleMissing() const { return moduleMissing_; }

    // Deletes records from the module. An empty list sends nothing: some
    // module families would take it for "delete everything" or answer an
    // error for it. A deletion is begun only while the time left before
    // `deadline` covers its whole limit (else COSAPI_RET_DEV_TIMEOUT, and
    // the slots not yet deleted stay): slot records go one exchange each,
    // data records in one.
    static uint32_t deleteRecords(void *connection, const _COSAPI_FPRecord *list, uint64_t count,
                                  const Deadline &deadline = Deadline());
    // Tells the module to abort what it is doing: a state exchange
    // (kStateTimeoutMs), under `deadline`.
    static uint32_t abortOperation(void *connection, const Deadline &deadline);
    // The module's list of records (list null: their count only) into
    // `count`, under `deadline`, one exchange of at most `boundMs`.
    static uint32_t readList(void *connection, _COSAPI_FPRecord *list, uint64_t *count, const Deadline &deadline,
                             uint64_t boundMs = kExchangeTimeoutMs);

    void *connection() const { return connection_; }
    bool connected() const { return connected_; }
    uint64_t deviceCount() const { return deviceCount_; }
    const _COSAPI_ENUM_ELEMENT &device() const { return devices_[currentDevice_]; }
    const _COSAPI_DevInfo &devInfo() const { return devInfo_[currentDevice_]; }
    const _ts_features &features() const { return features_[currentDevice_]; }

private:
    // Opens entry 0 of the table: 0, or COSAPI_RET_CONNECT_FAIL
    // (moduleMissing_ set when its device could not be opened at all).
    uint32_t openCurrent(const Deadline &deadline);
    // Opens entry 0 and reads its device information.
    uint32_t openFirst(const Deadline &deadline);
    // Opens a module of the table: after a new search when `search` (and
    // time is left for one), else entry 0 of the table as it is. 0, or the
    // code of the failure (that of finding none when the table is empty).
    uint32_t openFound(bool search, const Deadline &deadline);
    // Whether the last open of the table's entry failed because no device is
    // there any more (see openCurrent), not for a module that did not answer.
    bool noDeviceAtEntry() const;
    // After a search: opens the module served before while it may still be
    // there (see attemptAtPlace), else the first of the table; the module
    // opened leads the table from then on. A served module that may still be
    // there but could not be reached answers the code of that failure: no
    // other module is served in its stead.
    uint32_t openPreferred(const Deadline &deadline);
    // What a connection attempt at the served module's place found.
    enum class Place { Served, Another, Gone, Unreached };
    // A connection attempt at the served module's place (`element`, its path
    // the one it was served at): open it and read its device information,
    // tried again until it answers or kExchangeTimeoutMs has passed since the
    // attempt began (within `deadline`). A serial port is gone when it cannot
    // be opened, or when it brought no byte through the whole attempt; a
    // listed USB device is never gone. *failure: the code of the last try
    // (the time-out code when the module did not answer in time).
    Place attemptAtPlace(const _COSAPI_ENUM_ELEMENT &element, const Deadline &deadline, uint32_t *failure);
    // Whether the module open at entry 0 is the one served before.
    bool isServedModule() const;
    // Whether a candidate that failed its probe is the service's module,
    // reached but failing: see enumerate().
    bool reachedModule(const ProbeFailure &failure) const;
    uint32_t checkGenuine(const Deadline &deadline);
    // Whether `path` is where the served module was served.
    bool atServedPath(const _COSAPI_ENUM_ELEMENT &element) const;
    // The table holds the modules a search found (two or more): each one's
    // serial number is read, and modules that report one are logged; when
    // they report the served module's, the first of them counts as the
    // module served before (see connect()).
    void noteSharedSerials(const Deadline &deadline);

    std::vector<Sm2PublicKey> genuineKeys_;
    void *connection_ = nullptr;
    _COSAPI_ENUM_ELEMENT devices_[kDeviceTableSize];
    _COSAPI_DevInfo devInfo_[kDeviceTableSize];
    _ts_features features_[kDeviceTableSize];
    uint64_t deviceCount_ = 0;
    uint64_t currentDevice_ = 0;
    bool connected_ = false;
    bool untrusted_ = false;
    bool moduleMissing_ = false;
    // What connect() answers when the last search found no module that
    // passed its probe: COSAPI_RET_CONNECT_FAIL when it reached none, else
    // the code of the module's failed probe.
    uint32_t notFound_ = COSAPI_RET_CONNECT_FAIL;
    // The path of the module the service found last: a serial port is
    // listed whatever is attached to it, so only the port on which the
    // module was found tells of it when its probe fails.
    std::string modulePath_;
    // The module of the last connection that was completed: where it was
    // found and its serial number.
    bool served_ = false;
    std::string servedPath_;
    std::array<uint8_t, sizeof(_COSAPI_DevInfo::serialNumber)> servedSerial_{};
    // The last search found the served module's place but its probe there
    // failed (late, or answering wrongly): it may still be there.
    bool servedPlaceFailed_ = false;
    ProbeFailure servedPlace_{};
    // The library's code of the last failed open, before it is answered as
    // COSAPI_RET_CONNECT_FAIL.
    uint32_t openCode_ = COSAPI_RET_OK;
};

}  // namespace tsfinger
