// The service's way to a working connection to its module, shared by the
// D-Bus methods that read the module's list and by the verification's
// worker: connect once more when the module turns out lost, and reconcile
// the record files at the first connection to a module.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "COSAPI.h"
#include "ExchangeBound.h"

namespace tsfinger {

class FingerDevice;

// Threads: used by whoever holds the module under the pause protocol, as the
// FingerDevice it works on (see FingerDevice.h): the main thread's methods
// while they hold op or getlist, the worker while it holds its
// PauseProtocol::WorkerHold. Nothing here is locked.
class WorkingConnection {
public:
    WorkingConnection(FingerDevice &device, std::string recordBaseDir);
    WorkingConnection(const WorkingConnection &) = delete;
    WorkingConnection &operator=(const WorkingConnection &) = delete;

    // Runs `step` once the module's connection is there (`connected`: the
    // code of getting it, 0 when it is); a module lost, or whose session
    // another host reset, is connected again once within `deadline` and the
    // step made again, unless `stopped` (when given) says that the operation
    // is being stopped. The code of the last attempt; the time-out code when
    // the first attempt ran out of time and the second failed too, and when
    // the call failed once the deadline had passed, whatever step it was cut
    // short in.
    uint32_t onWorkingConnection(uint32_t connected, const Deadline &deadline, const std::function<uint32_t()> &step,
                                 const std::function<bool()> &stopped = {});

    // The code of a call made under `deadline` whose last step answered
    // `rc`: the time-out code when it failed once the deadline had passed,
    // whatever step it was cut short in (an open cut short answers that it
    // could not connect), else `rc`. Claim, which connects once only,
    // answers by it too.
    static uint32_t answerWithin(uint32_t rc, const Deadline &deadline);

    // Reconciles every user's record files of the module with its list, once
    // per module, at the first connection to it (by whichever method or
    // worker makes it, before it reads or changes the files); what failed,
    // or what `deadline` left undone, is done at the next connection. The
    // caller makes sure that no other operation is under way on the module:
    // a paused enrollment's pending slot is not a stale one.
    void reconcile(const Deadline &deadline);

    // A module's serial number: the record files name their module so.
    using ModuleSerial = std::array<uint8_t, sizeof(_COSAPI_DevInfo::serialNumber)>;
    // An enrollment or a deletion left a pending slot of the module `serial`
    // that it could not settle (the module was lost, or did not answer or
    // list in time): that module's record files are reconciled again at the
    // next connection to it, which settles the slot as its list then says
    // (a template the slot holds deleted, the marker gone), so that no slot
    // is kept from new enrollments until the service starts again.
    void reconcileAgain(const ModuleSerial &serial);
    // The serial number of the module the service is connected to (of the
    // last one it connected to, when the connection is lost).
    ModuleSerial moduleSerial() const;

private:
    bool needsReconciling() const;

    FingerDevice &device_;
    std::string recordBaseDir_;
    bool reconciled_ = false;  // the record files of the module below were reconciled
    ModuleSerial reconciledSerial_{};
};

}  // namespace tsfinger
