// The worker thread of one enrollment or verification: it holds the module
// for the whole operation, polls it, and reports through status signals.
#pragma once

#include <QString>
#include <QThread>

#include <array>
#include <atomic>
#include <functional>
#include <string>

#include "COSAPI.h"
#include "ExchangeBound.h"
#include "PauseProtocol.h"
#include "WorkingConnection.h"

namespace tsfinger {

class FingerDevice;
class FPRecordList;
class RecordFiles;
struct _ts_store_data;

// What a worker shares with the service.
struct WorkerContext {
    FingerDevice &device;
    WorkingConnection &link;
    PauseProtocol &protocol;
    std::atomic<bool> &claimed;
    std::string recordBaseDir;
};

// EnrollStatus codes.
enum EnrollCode {
    EnrollComplete = 0,
    EnrollFailed = 1,
    EnrollStagePassed = 2,
    EnrollRetry = 3,
    EnrollDisconnected = 4
};
// VerifyStatus codes.
enum VerifyCode { VerifyMatch = 0, VerifyNoMatch = 1 };

class FingerThread : public QThread {
    Q_OBJECT
public:
    static constexpr int kEnroll = 1;
    static constexpr int kVerify = 2;

    // The worker keeps its own copies of the user identifier and the finger
    // name: a later method call that changes the service's cannot touch it.
    FingerThread(int operation, WorkerContext &context, std::string userId, std::string fingerName);

    int operation() const { return operation_; }
    const std::string &userId() const { return userId_; }
    // Asks the worker to end as cancelled at its next poll (or at once, if
    // it has not taken the module yet). The one who asks waits for it until
    // `by` at most: the worker starts no exchange after that (its exchange
    // in flight ends within its own limit), and what it cannot settle on the
    // module in that time is settled at the next connection to the module.
    void requestCancel(const Deadline &by)
    {
        // deadline_ first: a connection that begins meanwhile takes it up.
        deadline_.tighten(by);
        connectBy_.tighten(by);
        token_.cancel();
    }

    // Starts a verification: the message as built, or, when the module's API
    // refuses the device's own choice, a search over the module's whole slot
    // range. Exposed for tests.
    static uint32_t startVerify(void *connection, _COSAPI_VerifyFPMessage *msg, const _COSAPI_DevInfo &info,
                                const Deadline &deadline = Deadline());

signals:
    void EnrollStatus(const QString &id, int code, const QString &msg);
    void VerifyStatus(const QString &id, int code, const QString &msg);
    void Touch(const QString &id, bool pressed);

protected:
    void run() override;

private:
    // A module's serial number: a slot number names a finger only on the
    // module it was read from or chosen on.
    using ModuleSerial = WorkingConnection::ModuleSerial;

    // What an enrollment carries from step to step and into its settling on
    // failure: the last status text sent, and the pending marker of its slot
    // (on the module `slotModule`) until the record is committed.
    struct EnrollJob {
        std::string text;
        std::string marker;
        uint64_t pendingSlot = 0;
        ModuleSerial slotModule{};
    };

    // Takes the module for the operation (or keeps it, when already held),
    // unless the claim has ended or the operation was stopped before it began.
    uint32_t takeModule(PauseProtocol::WorkerHold &hold);

    // Enrollment: its steps, in this order, then the settling of a failure.
    uint32_t enroll_thread();
    uint32_t enrollSteps(PauseProtocol::WorkerHold &hold, EnrollJob &job);
    // Ends what the module was doing and asks it for its record count.
    uint32_t abortAndAskModule();
    // The first slot that neither the module nor any record file or pending
    // marker uses, in a new enrollment message for it.
    uint32_t chooseFreeSlot(const _COSAPI_DevInfo &info, _COSAPI_EnrollFPMessage **message);
    // The pending marker that names the slot, on disk before the module is asked.
    uint32_t markPending(RecordFiles &files, const _COSAPI_FPRecord &slot, _ts_store_data &record, EnrollJob &job);
    // Polls the presses until the module ends the enrollment, with a status
    // signal at every change; the module's final code, or cancelled.
    uint32_t captureEnrollment(long long maxCount, FPRecordList &newRecord, EnrollJob &job);
    // The record of the finger the module made: committed or stored, or the
    // template taken off the module again.
    uint32_t storeEnrolled(RecordFiles &files, const _COSAPI_FPRecord &made, bool pendingMarked, _ts_store_data &record,
                           EnrollJob &job);
    // Aborts on the module (if held), settles the pending marker and sends
    // the final status.
    void settleFailedEnrollment(uint32_t rc, bool held, EnrollJob &job);

    // Verification: one or two attempts, each polling until the module ends.
    uint32_t verify_thread();
    // `reached` is false when the attempt ended for want of a connection:
    // no module, or one that could not be connected.
    uint32_t verifyAttempt(PauseProtocol::WorkerHold &hold, bool &reached);
    // The module's working connection, as the methods get it (probed, opened
    // when there is none, connected again once, the record files reconciled
    // at the first connection to a module), and then `step` on it, within
    // connectBy_; a stop that comes meanwhile ends it as cancelled before
    // the step. `reached` as above.
    uint32_t onWorkingConnection(const std::function<uint32_t()> &step, bool &reached);
    // Polls the module's verification; `listFrom` is the module the
    // message's slots were read from: once the service's module is another
    // one, the poll ends (moduleChanged_) and sends it nothing of the list.
    uint32_t pollVerification(_COSAPI_VerifyFPMessage *message, _COSAPI_VerifyFPResult *results, uint64_t &count,
                              const ModuleSerial &listFrom);
    void settlePending(const EnrollJob &job, bool moduleAnswers);
    // The serial number of the module the service is connected to (of the
    // last one it connected to, when the connection is lost).
    ModuleSerial moduleSerial() const;
    // Whether the service's module is no longer the module `from`: logged
    // with `what` (what is not done on it).
    bool moduleChanged(const ModuleSerial &from, const char *what) const;
    // Whether the service's module is no longer the module `listFrom` that a
    // verification's slots were read from (moduleChanged_ says so from then
    // on): the verification then starts again on the module now served.
    bool slotsOfAnotherModule(const ModuleSerial &listFrom, const char *what);
    void emitEnroll(int code, const std::string &text);
    // After a single exchange that answered `rc`: a module whose session
    // another host reset is connected again (a new session key), unless the
    // operation is being stopped. True when the exchange is to be made again.
    bool sessionRenewed(uint32_t rc);
    // The pause point between two exchanges outside the poll loop (with the
    // module held): a method waits for one exchange at most. True when the
    // operation is to end as cancelled.
    bool cancelledAtPause();
    void *connection() const;

    int operation_;
    WorkerContext &context_;
    std::string userId_;
    std::string fingerName_;
    CancelToken token_;
    // None while the operation runs; a stop moves it to the deadline of the
    // method that stops the worker.
    Deadline deadline_;
    // A verification's connection to the module and its reading of the
    // user's fingers have the time a method has for them, kMethodDeadlineMs
    // from when they begin; a stop moves it as it moves deadline_.
    Deadline connectBy_;
    // The verification's attempt ended because the service's module was no
    // longer the one its list of the user's slots came from.
    bool moduleChanged_ = false;
};

}  // namespace tsfinger
