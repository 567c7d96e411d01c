// The worker thread of one enrollment or verification: it holds the module
// for the whole operation, polls it, and reports through status signals.
#pragma once

#include <QString>
#include <QThread>

#include <atomic>
#include <string>

#include "COSAPI.h"
#include "PauseProtocol.h"

namespace tsfinger {

class FingerDevice;

// What a worker shares with the service.
struct WorkerContext {
    FingerDevice &device;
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
    // it has not taken the module yet).
    void requestCancel() { token_.cancel(); }

    // Starts a verification: the message as built, or, when the module's API
    // refuses the device's own choice, a search over the module's whole slot
    // range. Exposed for tests.
    static uint32_t startVerify(void *connection, _COSAPI_VerifyFPMessage *msg, const _COSAPI_DevInfo &info);

signals:
    void EnrollStatus(const QString &id, int code, const QString &msg);
    void VerifyStatus(const QString &id, int code, const QString &msg);
    void Touch(const QString &id, bool pressed);

protected:
    void run() override;

private:
    uint32_t enroll_thread();
    uint32_t verify_thread();
    uint32_t verifyAttempt(PauseProtocol::WorkerHold &hold);
    void settlePending(const std::string &marker, uint64_t slot, bool moduleAnswers);
    void emitEnroll(int code, const std::string &text);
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
};

}  // namespace tsfinger
