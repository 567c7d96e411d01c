// The D-Bus methods of the fingerprint service: the access check, the claim,
// enrollment and verification workers, and the operations on record files.
#include "FingerService.h"

#include <sys/stat.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QDateTime>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <vector>

#include "ExchangeBound.h"
#include "LoggedText.h"
#include "ModuleCodes.h"
#include "RecordStore.h"
#include "ServiceShutdown.h"

namespace tsfinger {

namespace {

std::string now()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")).toStdString();
}

std::string utf8(const QString &s)
{
    return s.toUtf8().toStdString();
}

// What a deletion leaves of its method's time for reading the module's list
// when it fails, so that the fingers it could not delete get their record
// files back: one quick exchange.
constexpr uint64_t kSettleReserveMs = kStateTimeoutMs;

// The finger name a record file carries.
std::string fingerNameOf(const _ts_store_data &file)
{
    return std::string(file.name, strnlen(file.name, sizeof file.name));
}

// Whether `rc`, the failure of reading a user's fingers, says that she has
// none: she has no record directory (or a link in its place, which is never
// followed).
bool withoutRecords(RecordFiles &files, uint32_t rc)
{
    uint64_t none = 0;
    return rc == COSAPI_RET_FILE_NOT_FOUND && files.readFingers(nullptr, &none) == COSAPI_RET_FILE_NOT_FOUND;
}

// Whether `rc`, the failure of reading a user's fingers, says that she has
// nothing to delete or rename: nothing at all stands where her record
// directory would be. A link in its place is no directory, but it is not
// followed either, and a change to it fails.
bool withoutDirectory(const RecordFiles &files, uint32_t rc)
{
    std::string dir = files.userDir();
    dir.pop_back();
    struct stat st;
    return rc == COSAPI_RET_FILE_NOT_FOUND && lstat(dir.c_str(), &st) != 0 && errno == ENOENT;
}

// Working storage of the methods that read record files.
struct StoreArray {
    std::unique_ptr<_ts_store_data[]> files{new (std::nothrow) _ts_store_data[kMaxRecordFiles]};
};

}  // namespace

FingerService::FingerService(QObject *parent, ServiceSettings s)
    : QDBusAbstractAdaptor(parent), settings(std::move(s)), device(settings.genuineKeys),
      link(device, settings.recordBaseDir), workerContext{device, link, protocol, claimed, settings.recordBaseDir}
{
    setAutoRelaySignals(true);
}

FingerService::~FingerService()
{
    if (worker) {
        worker->requestCancel(Deadline::in(kMethodDeadlineMs));
        worker->wait();
    }
}

FingerServiceContext *FingerService::getBusContext()
{
    if (!busContext)
        busContext = qobject_cast<FingerServiceContext *>(parent());
    return busContext;
}

uint32_t FingerService::readValidFingers(RecordFiles &files, const char *name, ValidFingers &out,
                                         const Deadline &deadline)
{
    const bool data = device.features().dataRecords != 0;
    out.stores.reset(new (std::nothrow) _ts_store_data[kMaxRecordFiles]);
    uint32_t rc = out.stores ? out.records.make(kMaxDeviceRecords, data) : COSAPI_RET_HOST_MEMORY;
    uint64_t n = kMaxDeviceRecords;
    out.storeCount = kMaxRecordFiles;
    if (rc == COSAPI_RET_OK)
        rc = files.getValidRecords(device.connection(), data, out.records.list, &n, name, deadline);
    if (rc == COSAPI_RET_OK)
        rc = files.getValidStores(device.connection(), data, out.stores.get(), &out.storeCount, name, deadline);
    // A user without a record directory has no finger to delete.
    const bool none = withoutDirectory(files, rc);
    if (rc != COSAPI_RET_OK) {
        n = 0;
        out.storeCount = 0;
    }
    out.valid = n;
    return none ? COSAPI_RET_OK : rc;
}

RecordFiles FingerService::recordFiles(const std::string &id, const std::string &finger) const
{
    return RecordFiles(settings.recordBaseDir, id, finger, &device.devInfo());
}

void FingerService::sweepRecords()
{
    RecordStore(settings.recordBaseDir, &device.devInfo()).sweepTemporaries();
}

void FingerService::reconcileRecords(const Deadline &deadline)
{
    // The record files of a module are reconciled with its list at the first
    // connection to it, whichever method makes it (Claim, ListFingers, a
    // deletion, a rename, an enrollment's check of the names): before any of
    // them reads or changes the files, and never while a worker runs.
    if (!(worker && worker->isRunning()))
        link.reconcile(deadline);
}

uint32_t FingerService::findName(RecordFiles &files, const std::string &name, bool &taken, const Deadline &deadline)
{
    taken = false;
    StoreArray stores;
    uint64_t m = kMaxRecordFiles;
    uint32_t rc = stores.files ? files.getValidStores(device.connection(), device.features().dataRecords != 0,
                                                      stores.files.get(), &m, nullptr, deadline)
                               : COSAPI_RET_HOST_MEMORY;
    // No name of a user without fingers is taken.
    if (withoutRecords(files, rc))
        return COSAPI_RET_OK;
    for (uint64_t i = 0; rc == COSAPI_RET_OK && i < m && !taken; ++i)
        taken = fingerNameOf(stores.files[i]) == name;
    return rc;
}

uint32_t FingerService::findStoredName(RecordFiles &files, const std::string &name, bool &taken)
{
    taken = false;
    uint64_t m = 0;
    uint32_t rc = files.readFingers(nullptr, &m);
    if (rc == COSAPI_RET_FILE_NOT_FOUND)
        return COSAPI_RET_OK;  // no directory, no fingers
    std::vector<_ts_store_data> stored(rc == COSAPI_RET_OK ? m : 0);
    if (!stored.empty())
        rc = files.readFingers(stored.data(), &m);
    for (size_t i = 0; rc == COSAPI_RET_OK && i < stored.size() && !taken; ++i)
        taken = files.isSameDevice(&stored[i]) == COSAPI_RET_OK && fingerNameOf(stored[i]) == name;
    return rc;
}

uint32_t FingerService::onWorkingConnection(uint32_t connected, const Deadline &deadline,
                                            const std::function<uint32_t()> &step)
{
    return link.onWorkingConnection(connected, deadline, step);
}

uint32_t FingerService::deleteValidFingers(RecordFiles &files, ValidFingers &valid, const Deadline &deadline)
{
    // The record files go before their templates do: they become pending
    // markers, durable on disk, then the templates are deleted, then the
    // markers. A crash on the way leaves at worst a template that a marker
    // names and the next start deletes, never a file that names a slot
    // another finger may take. A deletion that fails leaves each finger as
    // the module shows it: its file back while its template stays; when the
    // module's list cannot be read for that either, the markers are settled
    // at the next connection to the module.
    // The deletions leave time before the deadline for that reading of the
    // module's list; without time for a deletion and that, nothing is begun.
    const Deadline deletions = deadline.less(kSettleReserveMs);
    if (valid.valid > 0 && deletions.leftMs() < kExchangeTimeoutMs)
        return COSAPI_RET_DEV_TIMEOUT;
    std::vector<std::string> markers;
    uint32_t rc = files.markFingers(valid.stores.get(), valid.storeCount, markers);
    if (rc == COSAPI_RET_OK)
        rc = FingerDevice::deleteRecords(device.connection(), valid.records.list, valid.valid, deletions);
    if (rc != COSAPI_RET_OK) {
        if (!markers.empty() && files.restoreMarkers(device.connection(), device.features().dataRecords != 0, markers,
                                                     deadline) != COSAPI_RET_OK) {
            qDebug("%zu pending slots stay until the next connection to the module settles them", markers.size());
            link.reconcileAgain(link.moduleSerial());
        }
        return rc;
    }
    for (const std::string &marker : markers)
        if (files.dropPending(marker) != COSAPI_RET_OK) {
            qDebug("pending marker %s stays until the next connection to the module settles it", marker.c_str());
            link.reconcileAgain(link.moduleSerial());
        }
    return COSAPI_RET_OK;
}

// ---------------------------------------------------------------------------
// The one check before every method
// ---------------------------------------------------------------------------

Caller FingerService::caller(Method m)
{
    Caller c;
    FingerServiceContext *ctx = getBusContext();
    if (!ctx || !ctx->calledFromDBus())
        return c;
    c.fromBus = true;
    c.connection = utf8(ctx->message().service());
    c.uid = UINT32_MAX;  // unknown until asked
    if (ClaimGate::ruleOf(m).rootOnly) {
        const QDBusReply<uint> uid = ctx->connection().interface()->serviceUid(ctx->message().service());
        if (uid.isValid())
            c.uid = uid.value();
    }
    return c;
}

bool FingerService::admit(Method m)
{
    FingerServiceContext *ctx = getBusContext();
    if (ctx && ctx->calledFromDBus() && withoutModule) {
        qDebug("refused %s from %s: no fingerprint module is attached", methodName(m),
               utf8(ctx->message().service()).c_str());
        ctx->sendErrorReply(QString::fromLatin1(kErrorNoModule), QString::fromLatin1(kNoModuleText));
        return false;
    }
    if (ctx && ctx->calledFromDBus() && (stopping || ServiceShutdown::signalled())) {
        // Nothing starts on a module that is being let go, and no call that
        // was waiting behind the method in progress when a stop signal came
        // keeps the service from ending: each is answered at once.
        qDebug("refused %s from %s: the service is shutting down", methodName(m),
               utf8(ctx->message().service()).c_str());
        ctx->sendErrorReply(QDBusError::Failed, QStringLiteral("The service is shutting down"));
        return false;
    }
    const Caller c = caller(m);
    const Verdict v = gate.check(m, c);
    if (v.allowed)
        return true;
    qDebug("refused %s from %s: %s", methodName(m), c.connection.c_str(), v.reason.c_str());
    getBusContext()->sendErrorReply(QDBusError::AccessDenied, QString::fromStdString(v.reason));
    return false;
}

void FingerService::leaveRefused(const char *method)
{
    // The refusal's line before says why; no step ran, so no code is given.
    qDebug("[%s] Leave %s: refused", now().c_str(), method);
}

bool FingerService::checkUserId(const QString &id)
{
    if (isValidUserId(utf8(id)))
        return true;
    qDebug("refused user identifier \"%s\"", logged(id).c_str());
    if (FingerServiceContext *ctx = getBusContext(); ctx && ctx->calledFromDBus())
        ctx->sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("Invalid user identifier"));
    return false;
}

bool FingerService::checkFingerName(const QString &name, bool mayBeEmpty)
{
    if (isValidFingerName(utf8(name)) && (mayBeEmpty || !name.isEmpty()))
        return true;
    qDebug("refused finger name of %lld characters", static_cast<long long>(name.size()));
    if (FingerServiceContext *ctx = getBusContext(); ctx && ctx->calledFromDBus())
        ctx->sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("Invalid finger name"));
    return false;
}

void FingerService::replyError(const char *name, const QString &text)
{
    if (FingerServiceContext *ctx = getBusContext(); ctx && ctx->calledFromDBus())
        ctx->sendErrorReply(QString::fromLatin1(name), text);
}

void FingerService::replyFailure(const char *name, const char *method, uint32_t rc)
{
    QString text = QString::asprintf("%s failed, iRtn=0x%x", method, rc);
    // The code alone does not say why a module is refused: whichever method
    // met a module the service does not trust says so in words, and which
    // setting lists the trusted keys.
    if (rc == COSAPI_RET_DEV_AUTH_FAIL && device.untrusted())
        text += QStringLiteral(": ") + QString::fromUtf8(kUntrustedModuleText);
    replyError(name, text);
}

// ---------------------------------------------------------------------------
// Workers
// ---------------------------------------------------------------------------

void FingerService::stopWorker(const char *what, const Deadline &deadline, const char *before)
{
    // A stop no client asked for is not logged as a client's method: a
    // reader of the log would look for the StopVerify that nobody called.
    if (before)
        qDebug("[%s] the service stops a running enrollment or verification before %s", now().c_str(), before);
    else
        qDebug("[%s] Enter Stop%s", now().c_str(), what);
    // The abort's lines name the operation it stops, whichever stop it is
    // (either stop method ends either operation); with none running the
    // module is told to abort all the same, and the lines say that none ran.
    const bool running = worker && worker->isRunning();
    const char *aborting = "aborting (no operation running)...", *over = "abort over";
    if (running && worker->operation() == FingerThread::kEnroll) {
        aborting = "aborting enroll...";
        over = "abort enroll over";
    } else if (running) {
        aborting = "aborting verify...";
        over = "abort verify over";
    }
    if (worker)
        worker->requestCancel(deadline);
    // abort, taken while a running worker lends it at its next poll, and op
    // once it has ended. Neither wait needs a limit of its own: the worker
    // was just given this deadline, so it starts no exchange past it (each
    // fails at once) and soon comes to its next pause point, stopped.
    protocol.withAbortRequest([&] {
        qDebug("%s", aborting);
        FingerDevice::abortOperation(device.connection(), deadline);
        qDebug("%s", over);
    });
    protocol.waitForWorker();
    if (before)
        qDebug("[%s] the service's stop before %s is over", now().c_str(), before);
    else
        qDebug("[%s] Leave Stop%s", now().c_str(), what);
}

void FingerService::shutdown(const Deadline &deadline)
{
    if (stopping)
        return;
    stopping = true;
    qDebug("[%s] shutting down, %llu ms left for it", now().c_str(),
           static_cast<unsigned long long>(deadline.leftMs()));
    if (worker && worker->isRunning())
        stopWorker(operation == FingerThread::kEnroll ? "Enroll" : "Verify", deadline, "shutting down");
    if (worker)
        worker->wait();
    device.disconnect(deadline);
}

void FingerService::startWorker(int op)
{
    if (worker) {
        // The previous worker has ended its operation; let its thread finish.
        worker->wait();
        worker.reset();
    }
    worker.reset(new FingerThread(op, workerContext, userId, fingerName));
    if (op == FingerThread::kEnroll)
        connect(worker.get(), &FingerThread::EnrollStatus, this, &FingerService::EmitEnrollStatus);
    else
        connect(worker.get(), &FingerThread::VerifyStatus, this, &FingerService::EmitVerifyStatus);
    worker->start(QThread::InheritPriority);
}

// ---------------------------------------------------------------------------
// Methods
// ---------------------------------------------------------------------------

void FingerService::Claim(const QString &id, bool claim)
{
    const Deadline deadline = Deadline::in(kMethodDeadlineMs);
    qDebug("[%s] Enter Claim, id = %s, claimed = %d", now().c_str(), logged(id).c_str(), claim ? 1 : 0);
    if (!admit(Method::Claim)) {
        leaveRefused("Claim");
        return;
    }
    if (!checkUserId(id)) {
        qDebug("[%s] Leave Claim, iRtn=0x%x %s", now().c_str(), COSAPI_RET_ARGUMENTBAD,
               codeName(COSAPI_RET_ARGUMENTBAD));
        return;
    }
    const Caller who = caller(Method::Claim);
    if (worker)
        worker->requestCancel(deadline);  // a claim ends whatever runs
    // op, lent by a running worker at its next poll: by the deadline, which
    // the worker was just given, as for a stop.
    PauseProtocol::ClaimRequest request(protocol);
    qDebug("claiming...");
    uint32_t rc = COSAPI_RET_OK;
    if (claim) {
        // A connection cut short by the claim's deadline answers the
        // time-out code, as the other methods' connections do.
        rc = WorkingConnection::answerWithin(device.connect(false, deadline), deadline);
    } else {
        FingerDevice::abortOperation(device.connection(), deadline);
    }
    if (rc == COSAPI_RET_OK && claim)
        reconcileRecords(deadline);
    if (rc == COSAPI_RET_OK) {
        userId = utf8(id);
        claimed = claim;
        if (claimWatch) {
            delete claimWatch;
            claimWatch = nullptr;
        }
        if (claim && who.fromBus) {
            gate.claim(who.connection);
            // The claim ends when its connection leaves the bus.
            claimWatch = new QDBusServiceWatcher(QString::fromStdString(who.connection), getBusContext()->connection(),
                                                 QDBusServiceWatcher::WatchForUnregistration, this);
            connect(claimWatch, &QDBusServiceWatcher::serviceUnregistered, this, &FingerService::claimerLeft);
            // A client gone before the watch began is released now.
            if (!getBusContext()->connection().interface()->isServiceRegistered(QString::fromStdString(who.connection)))
                QMetaObject::invokeMethod(
                    this, [this, name = QString::fromStdString(who.connection)] { claimerLeft(name); },
                    Qt::QueuedConnection);
        } else {
            gate.release();
        }
        qDebug("claim over");
    }
    request.release();
    if (rc != COSAPI_RET_OK)
        replyFailure(kErrorClaimFailed, "Claim", rc);
    qDebug("[%s] Leave Claim, iRtn=0x%x %s", now().c_str(), rc, codeName(rc));
}

void FingerService::claimerLeft(const QString &connection)
{
    if (utf8(connection) != gate.owner())
        return;
    qDebug("claiming client %s left the bus, releasing the device", utf8(connection).c_str());
    stopWorker("Verify", Deadline::in(kMethodDeadlineMs), "releasing the device");
    claimed = false;
    gate.release();
    if (claimWatch) {
        claimWatch->deleteLater();
        claimWatch = nullptr;
    }
}

const char *FingerService::enrollRefusal(const std::string &user, const std::string &name, const Deadline &deadline,
                                         uint32_t &rc)
{
    rc = COSAPI_RET_OK;
    // An enrollment is for the user the module was claimed for.
    if (user != userId)
        return "Not the claimed user";
    // Two fingers of one user never share a name, as RenameFinger keeps them.
    // The names are those of the fingers the module holds, read on a working
    // connection (probed, and set up again as a listing does): a list that
    // cannot be read even so refuses the enrollment.
    RecordFiles files = recordFiles(user, name);
    bool taken = false;
    rc = onWorkingConnection(device.connect(false, deadline), deadline, [&] {
        reconcileRecords(deadline);
        return findName(files, name, taken, deadline);
    });
    if (rc != COSAPI_RET_OK)
        return "The user's fingers could not be read";
    return taken ? "Finger Name Redundant" : nullptr;
}

void FingerService::Enroll(const QString &id, const QString &finger)
{
    const Deadline deadline = Deadline::in(kMethodDeadlineMs);
    qDebug("[%s] Enter Enroll, id = %s, finger = %s", now().c_str(), logged(id).c_str(), logged(finger).c_str());
    if (admit(Method::Enroll) && checkUserId(id) && checkFingerName(finger, false)) {
        const std::string user = utf8(id), name = utf8(finger);
        // Every refusal comes before anything running is touched: a refused
        // call leaves the running verification or enrollment alone. The
        // finger names are read from the module between two of its polls.
        const char *refusal = nullptr;
        uint32_t rc = COSAPI_RET_OK;
        if (claimed) {
            // getlist, lent by a running worker at its next poll; a worker
            // that does not get there in time is left running as it was.
            PauseProtocol::ListRequest request(protocol, deadline);
            if (request.held()) {
                refusal = enrollRefusal(user, name, deadline, rc);
            } else {
                rc = COSAPI_RET_DEV_TIMEOUT;
                refusal = "The user's fingers could not be read";
            }
        }
        if (!refusal && claimed) {
            stopWorker("Enroll", deadline, "Enroll");
            PauseProtocol::OpHold op(protocol);  // op: no worker holds the module meanwhile
            // Once more with the module held: the operation just stopped may
            // have stored a finger of this name.
            RecordFiles files = recordFiles(user, name);
            bool taken = false;
            rc = findStoredName(files, name, taken);
            if (rc != COSAPI_RET_OK)
                refusal = "The user's fingers could not be read";
            else if (taken)
                refusal = "Finger Name Redundant";
            if (!refusal) {
                operation = FingerThread::kEnroll;
                fingerName = name;
                protocol.clearRequests();
                op.release();
                startWorker(FingerThread::kEnroll);
            }
        }
        if (refusal) {
            // Fingers that could not be read: the code of that step. A
            // refusal of the caller's arguments carries no code: no step
            // failed.
            if (rc != COSAPI_RET_OK) {
                qDebug("refused enrollment: %s, iRtn=0x%x %s", refusal, rc, codeName(rc));
                replyFailure(kErrorListFailed, "Enroll", rc);
            } else {
                qDebug("refused enrollment: %s", refusal);
                getBusContext()->sendErrorReply(QDBusError::InvalidArgs, QString::fromLatin1(refusal));
            }
        } else if (!claimed) {
            replyError(kErrorNotClaimed, QStringLiteral("The module is not claimed: no enrollment was started"));
        }
    }
    qDebug("[%s] Leave Enroll", now().c_str());
}

void FingerService::StopEnroll()
{
    const Deadline deadline = Deadline::in(kMethodDeadlineMs);
    if (admit(Method::StopEnroll))
        stopWorker("Enroll", deadline, nullptr);
}

void FingerService::Verify(const QString &finger)
{
    const Deadline deadline = Deadline::in(kMethodDeadlineMs);
    qDebug("[%s] Enter Verify, finger = %s", now().c_str(), logged(finger).c_str());
    if (admit(Method::Verify) && checkFingerName(finger)) {
        // A running operation is stopped rather than waited for: an
        // enrollment or verification waiting for a finger never ends alone.
        if (worker && worker->isRunning())
            stopWorker("Verify", deadline, "Verify");
        PauseProtocol::OpHold op(protocol);  // op: no worker holds the module meanwhile
        if (claimed) {
            operation = FingerThread::kVerify;
            fingerName = utf8(finger);
            protocol.clearRequests();
            op.release();
            startWorker(FingerThread::kVerify);
        } else {
            op.release();
            replyError(kErrorNotClaimed, QStringLiteral("The module is not claimed: no verification was started"));
        }
    }
    qDebug("[%s] Leave Verify", now().c_str());
}

void FingerService::StopVerify()
{
    const Deadline deadline = Deadline::in(kMethodDeadlineMs);
    if (admit(Method::StopVerify))
        stopWorker("Verify", deadline, nullptr);
}

void FingerService::DeleteFinger(const QString &id, const QString &finger)
{
    const Deadline deadline = Deadline::in(kMethodDeadlineMs);
    qDebug("[%s] Enter DeleteFinger, id = %s, finger = %s", now().c_str(), logged(id).c_str(), logged(finger).c_str());
    if (!admit(Method::DeleteFinger)) {
        leaveRefused("DeleteFinger");
        return;
    }
    uint32_t rc = COSAPI_RET_ARGUMENTBAD;
    if (checkUserId(id) && checkFingerName(finger)) {
        stopWorker("Verify", deadline, "DeleteFinger");
        fingerName = utf8(finger);
        PauseProtocol::OpHold op(protocol);  // op: no worker holds the module meanwhile
        // The deletion acts on the user named; whom the claim serves stays.
        RecordFiles files = recordFiles(utf8(id), fingerName);
        ValidFingers valid;
        rc = onWorkingConnection(device.connect(false, deadline), deadline, [&] {
            reconcileRecords(deadline);
            return readValidFingers(files, fingerName.c_str(), valid, deadline);
        });
        if (rc == COSAPI_RET_OK) {
            RecordFiles::print_fp_list_ex(valid.records.list, valid.valid);
            rc = deleteValidFingers(files, valid, deadline);
        }
        op.release();
        if (rc != COSAPI_RET_OK)
            replyFailure(kErrorDeleteFailed, "DeleteFinger", rc);
    }
    qDebug("[%s] Leave DeleteFinger, iRtn=0x%x %s", now().c_str(), rc, codeName(rc));
}

void FingerService::DeleteAllFingers(const QString &id)
{
    const Deadline deadline = Deadline::in(kMethodDeadlineMs);
    qDebug("[%s] Enter DeleteAllFingers, id = %s", now().c_str(), logged(id).c_str());
    if (!admit(Method::DeleteAllFingers)) {
        leaveRefused("DeleteAllFingers");
        return;
    }
    uint32_t rc = COSAPI_RET_ARGUMENTBAD;
    if (checkUserId(id)) {
        stopWorker("Verify", deadline, "DeleteAllFingers");
        PauseProtocol::OpHold op(protocol);  // op: no worker holds the module meanwhile
        // The deletion acts on the user named; whom the claim serves stays.
        RecordFiles files = recordFiles(utf8(id), fingerName);
        ValidFingers valid;
        rc = onWorkingConnection(device.connect(false, deadline), deadline, [&] {
            reconcileRecords(deadline);
            return readValidFingers(files, nullptr, valid, deadline);
        });
        if (rc == COSAPI_RET_OK && valid.valid > 0) {
            RecordFiles::print_fp_list_ex(valid.records.list, valid.valid);
            rc = deleteValidFingers(files, valid, deadline);
            if (rc == COSAPI_RET_OK)
                rc = files.removeUserDir();
        }
        op.release();
        if (rc != COSAPI_RET_OK)
            replyFailure(kErrorDeleteFailed, "DeleteAllFingers", rc);
    }
    qDebug("[%s] Leave DeleteAllFingers, iRtn=0x%x %s", now().c_str(), rc, codeName(rc));
}

QStringList FingerService::ListFingers(const QString &id)
{
    const Deadline deadline = Deadline::in(kMethodDeadlineMs);
    qDebug("[%s] Enter ListFingers, id = %s", now().c_str(), logged(id).c_str());
    QStringList result;
    if (!admit(Method::ListFingers) || !checkUserId(id)) {
        qDebug("[%s] Leave ListFingers", now().c_str());
        return result;
    }
    // Listing names the user whose fingers are listed; it changes nothing of
    // the claim, whose user Verify checks.
    const std::string listed = utf8(id);
    // getlist, lent by a running worker at its next poll; a worker that does
    // not get there before the deadline is left running as it was, and the
    // listing has run out of time.
    PauseProtocol::ListRequest request(protocol, deadline);
    qDebug(request.held() ? "getting list..." : "getting list: the running operation did not pause in time");
    RecordFiles files = recordFiles(listed, fingerName);
    StoreArray stores;
    uint64_t m = 0;
    uint32_t r = COSAPI_RET_DEV_TIMEOUT;
    const bool held = request.held();
    if (held)
        r = onWorkingConnection(device.connect(false, deadline), deadline, [&] {
            reconcileRecords(deadline);
            uint32_t rc = files.reorderFinger();
            m = kMaxRecordFiles;
            if (rc == COSAPI_RET_OK)
                rc = stores.files ? files.getValidStores(device.connection(), device.features().dataRecords != 0,
                                                         stores.files.get(), &m, nullptr, deadline)
                                  : COSAPI_RET_HOST_MEMORY;
            if (withoutRecords(files, rc)) {
                m = 0;
                rc = COSAPI_RET_OK;
            }
            return rc;
        });
    request.release();
    if (r == COSAPI_RET_OK) {
        for (uint64_t i = 0; i < m; ++i) {
            const _ts_store_data &f = stores.files[i];
            // A client gave the name; the file may hold any bytes.
            const std::string name = fingerNameOf(f);
            qDebug("finger[%zd]: %s", static_cast<ssize_t>(i), logged(name).c_str());
            result << QString::fromStdString(name);
        }
        qDebug("getting list over");
    } else if (held && r == COSAPI_RET_CONNECT_FAIL && device.moduleMissing()) {
        // No module is there: nobody's fingers are, and the list is empty.
        qDebug("getting list: no module");
    } else {
        // A module that is there but could not be listed never answers the
        // empty list, which a client would take for a user without fingers.
        // A listing cut short by its deadline says so, whatever step it was
        // cut short in.
        replyFailure(kErrorListFailed, "ListFingers", WorkingConnection::answerWithin(r, deadline));
    }
    qDebug("[%s] Leave ListFingers", now().c_str());
    return result;
}

void FingerService::RenameFinger(const QString &id, const QString &finger, const QString &newName)
{
    const Deadline deadline = Deadline::in(kMethodDeadlineMs);
    qDebug("[%s] Enter RenameFinger, id = %s, finger = %s, newName = %s", now().c_str(), logged(id).c_str(),
           logged(finger).c_str(), logged(newName).c_str());
    if (!admit(Method::RenameFinger)) {
        leaveRefused("RenameFinger");
        return;
    }
    uint32_t rc = COSAPI_RET_ARGUMENTBAD;
    if (checkUserId(id) && checkFingerName(finger) && checkFingerName(newName)) {
        stopWorker("Verify", deadline, "RenameFinger");
        PauseProtocol::OpHold op(protocol);  // op: no worker holds the module meanwhile
        RecordFiles files = recordFiles(utf8(id), fingerName);
        const std::string wanted = utf8(newName);
        bool taken = false;
        rc = onWorkingConnection(device.connect(false, deadline), deadline, [&] {
            reconcileRecords(deadline);
            return findName(files, wanted, taken, deadline);
        });
        if (rc == COSAPI_RET_OK && taken)
            rc = COSAPI_RET_IN_DATA_INVALID;
        // The names checked are those of the connected module's fingers, and
        // so is the finger renamed: a name that only another module's file
        // carries is no finger here, and a user without a record directory
        // has none at all.
        if (rc == COSAPI_RET_OK) {
            rc = files.renameFinger(utf8(finger).c_str(), wanted.c_str());
            if (withoutDirectory(files, rc))
                rc = COSAPI_RET_OK;
        }
        if (rc == COSAPI_RET_IN_DATA_INVALID)
            getBusContext()->sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("Finger Name Redundant"));
        else if (rc != COSAPI_RET_OK)
            replyFailure(kErrorRenameFailed, "RenameFinger", rc);
    }
    qDebug("[%s] Leave RenameFinger, iRtn=0x%x %s", now().c_str(), rc, codeName(rc));
}

void FingerService::EmitEnrollStatus(const QString &id, int code, const QString &msg)
{
    if (!admit(Method::EmitEnrollStatus))
        return;
    qDebug("EmitEnrollStatus id=%s, code=%d, msg=%s", logged(id).c_str(), code, logged(msg).c_str());
    emit EnrollStatus(id, code, msg);
}

void FingerService::EmitVerifyStatus(const QString &id, int code, const QString &msg)
{
    if (!admit(Method::EmitVerifyStatus))
        return;
    qDebug("EmitVerifyStatus id=%s, code=%d, msg=%s", logged(id).c_str(), code, logged(msg).c_str());
    emit VerifyStatus(id, code, msg);
}

void FingerService::EmitTouch(const QString &id, bool pressed)
{
    if (!admit(Method::EmitTouch))
        return;
    emit Touch(id, pressed);
}

}  // namespace tsfinger
