// Enrollment and verification worker of the fingerprint service.
#include "FingerThread.h"

#include <QDateTime>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "ExchangeBound.h"
#include "FingerDevice.h"
#include "ModuleCodes.h"
#include "RecordFiles.h"
#include "RecordStore.h"
#include "WorkingConnection.h"

namespace tsfinger {

namespace {

std::string now()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")).toStdString();
}

// Retry subcode of an enrollment press state, 0 when it is none.
int retrySubcode(uint32_t s)
{
    switch (s) {
    case COSAPI_RET_DEV_FP_NOT_FULL_FINGER:
        return 6;
    case COSAPI_RET_DEV_FP_BAD_IMAGE:
    case COSAPI_RET_DEV_FP_NO_FINGER:
        return 2;
    case COSAPI_RET_DEV_FP_REDUNDANT:
        return 3;
    default:
        return 0;
    }
}

std::string progressText(long long p)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "{\"progress\": %lld}", p);
    return buf;
}

std::string subcodeText(int n)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "{\"subcode\": %d}", n);
    return buf;
}

// Owners of the library-made working storage of one operation.
struct EnrollMessage {
    _COSAPI_EnrollFPMessage *msg = nullptr;
    ~EnrollMessage()
    {
        if (msg)
            COSAPI_DeleteEnrollFPMessage(msg, 1);
    }
};

struct VerifyMessage {
    _COSAPI_VerifyFPMessage *msg = nullptr;
    ~VerifyMessage()
    {
        if (msg) {
            // A list-form message does not own its records.
            if (msg->type == VERIFY_BY_LIST) {
                msg->type = VERIFY_BY_DEVICE;
                msg->records = nullptr;
                msg->recordCount = 0;
            }
            COSAPI_DeleteVerifyFPMessage(msg, 1);
        }
    }
};

struct VerifyResults {
    _COSAPI_VerifyFPResult *list = nullptr;
    ~VerifyResults()
    {
        if (list)
            COSAPI_DeleteVerifyFPResult(list, kMaxDeviceRecords);
    }
};

// The first result that is one of the user's records: a match counts only
// when it is one of the claimed user's fingers, on the device's own search,
// and just as much when the user's records were sent, where a faulty module
// could answer another slot.
const _COSAPI_VerifyFPResult *usersMatch(const _COSAPI_VerifyFPResult *results, uint64_t count,
                                         const _COSAPI_FPRecord *user, uint64_t userCount)
{
    const uint64_t got = std::min(count, kMaxDeviceRecords);
    for (uint64_t i = 0; i < got; ++i)
        for (uint64_t j = 0; j < userCount; ++j)
            if (RecordFiles::isFPRecordsIdentical(&results[i].record, &user[j]) == COSAPI_RET_OK)
                return &results[i];
    return nullptr;
}

}  // namespace

FingerThread::FingerThread(int operation, WorkerContext &context, std::string userId, std::string fingerName)
    : operation_(operation), context_(context), userId_(std::move(userId)), fingerName_(std::move(fingerName))
{}

void FingerThread::run()
{
    uint32_t rc = 0;
    if (operation_ == kEnroll)
        rc = enroll_thread();
    else if (operation_ == kVerify)
        rc = verify_thread();
    (void)rc;
}

bool FingerThread::sessionRenewed(uint32_t rc)
{
    if (codeAction(rc, CodeSituation::Exchange) != CodeAction::Reconnect || context_.protocol.stopRequested(token_))
        return false;
    qDebug("need reconnected, iRtn = 0x%x %s", rc, codeName(rc));
    const uint32_t r = context_.device.connect(true, deadline_);
    if (r == COSAPI_RET_OK)
        return true;
    qDebug("reconnected failed, iRtn = 0x%x %s", r, codeName(r));
    return false;
}

bool FingerThread::cancelledAtPause()
{
    return context_.protocol.pausePoint(token_) == PauseProtocol::Step::Cancelled;
}

void *FingerThread::connection() const
{
    return context_.device.connection();
}

FingerThread::ModuleSerial FingerThread::moduleSerial() const
{
    return context_.link.moduleSerial();
}

bool FingerThread::moduleChanged(const ModuleSerial &from, const char *what) const
{
    const ModuleSerial now = moduleSerial();
    if (now == from)
        return false;
    qDebug("the module changed (now %s, the slots are those of %s): %s", serialText(now.data(), now.size()).c_str(),
           serialText(from.data(), from.size()).c_str(), what);
    return true;
}

bool FingerThread::slotsOfAnotherModule(const ModuleSerial &listFrom, const char *what)
{
    moduleChanged_ = moduleChanged(listFrom, what);
    return moduleChanged_;
}

void FingerThread::emitEnroll(int code, const std::string &text)
{
    emit EnrollStatus(QString::fromStdString(userId_), code, QString::fromStdString(text));
}

uint32_t FingerThread::takeModule(PauseProtocol::WorkerHold &hold)
{
    if (!context_.claimed.load())
        return COSAPI_RET_DEV_OP_CANCEL;
    // The module is held from here to the end of the operation (op, abort,
    // getlist), until the caller's hold goes.
    hold.take();
    if (token_.cancelled())
        return COSAPI_RET_DEV_OP_CANCEL;  // stopped before it began
    return COSAPI_RET_OK;
}

uint32_t FingerThread::enroll_thread()
{
    qDebug("[%s] Enter enroll_thread", now().c_str());
    PauseProtocol::WorkerHold hold(context_.protocol, std::defer_lock);
    EnrollJob job;
    const uint32_t rc = enrollSteps(hold, job);
    if (rc != COSAPI_RET_OK)
        settleFailedEnrollment(rc, hold.held(), job);
    hold.release();
    qDebug("[%s] leave enroll_thread, iRtn = 0x%x %s", now().c_str(), rc, codeName(rc));
    return rc;
}

uint32_t FingerThread::enrollSteps(PauseProtocol::WorkerHold &hold, EnrollJob &job)
{
    uint32_t rc = takeModule(hold);
    if (rc == COSAPI_RET_OK)
        rc = abortAndAskModule();
    if (sessionRenewed(rc))
        rc = abortAndAskModule();
    if (rc != COSAPI_RET_OK)
        return rc;

    FingerDevice &device = context_.device;
    const _ts_features features = device.features();
    const _COSAPI_DevInfo info = device.devInfo();
    job.slotModule = moduleSerial();
    EnrollMessage message;
    if (features.indexEnroll) {
        rc = features.dataRecords ? COSAPI_RET_NOT_SUPPORTED : chooseFreeSlot(info, &message.msg);
        if (rc != COSAPI_RET_OK)
            return rc;
    }
    RecordFiles files(context_.recordBaseDir, userId_, fingerName_, &device.devInfo());
    std::unique_ptr<_ts_store_data> record(new (std::nothrow) _ts_store_data);
    if (!record)
        return COSAPI_RET_HOST_MEMORY;
    if (features.indexEnroll) {
        rc = markPending(files, message.msg->record, *record, job);
        if (rc != COSAPI_RET_OK)
            return rc;
    }

    FPRecordList newRecord;
    rc = newRecord.make(1, features.dataRecords != 0);
    if (rc == COSAPI_RET_OK && cancelledAtPause())
        rc = COSAPI_RET_DEV_OP_CANCEL;
    // A method that had the module meanwhile may have connected another one.
    if (rc == COSAPI_RET_OK && moduleChanged(job.slotModule, "the enrollment is not started there"))
        rc = COSAPI_RET_COMMUNICATE_FAIL;
    if (rc == COSAPI_RET_OK)
        rc = exchange(deadline_, kExchangeTimeoutMs,
                      [&](_deviceContext *bound) { return COSAPI_EnrollFP(connection(), bound, message.msg); });
    if (rc == COSAPI_RET_OK)
        rc = captureEnrollment(info.maxEnrollCount, newRecord, job);
    if (rc != COSAPI_RET_OK)
        return rc;
    const _COSAPI_FPRecord &made = features.indexEnroll ? message.msg->record : *newRecord.list;
    return storeEnrolled(files, made, features.indexEnroll != 0, *record, job);
}

uint32_t FingerThread::abortAndAskModule()
{
    FingerDevice::abortOperation(connection(), deadline_);
    uint64_t n = 0;
    const uint32_t rc = FingerDevice::readList(connection(), nullptr, &n, deadline_);
    if (rc != COSAPI_RET_OK)
        return rc;
    return cancelledAtPause() ? COSAPI_RET_DEV_OP_CANCEL : COSAPI_RET_OK;
}

uint32_t FingerThread::chooseFreeSlot(const _COSAPI_DevInfo &info, _COSAPI_EnrollFPMessage **message)
{
    FingerDevice &device = context_.device;
    FPRecordList list;
    uint32_t rc = list.make(kMaxDeviceRecords, false);
    if (rc != COSAPI_RET_OK)
        return rc;
    uint64_t n = kMaxDeviceRecords;
    rc = FingerDevice::readList(connection(), list.list, &n, deadline_);
    if (rc != COSAPI_RET_OK)
        return rc;
    // A slot that a record file or pending marker of any user names is
    // never handed out, whether the module holds it or not: such a
    // file would otherwise name the new finger.
    std::vector<uint64_t> used;
    rc = RecordStore(context_.recordBaseDir, &device.devInfo()).namedIndexes(used);
    if (rc != COSAPI_RET_OK)
        return rc;
    for (uint64_t i = 0; i < std::min(n, kMaxDeviceRecords); ++i)
        used.push_back(list.list[i].value);
    std::sort(used.begin(), used.end());
    used.erase(std::unique(used.begin(), used.end()), used.end());
    uint64_t slot = 0;
    rc = RecordFiles::findFreeIndex(static_cast<uint64_t>(std::max(0, info.fpIndexBase)), used.data(), used.size(),
                                    &slot);
    if (rc != COSAPI_RET_OK)
        return rc;
    if (info.fpIndexLimit < 0 || slot >= static_cast<uint64_t>(info.fpIndexLimit)) {
        qDebug("find free index out of range (%zd >= %d)", static_cast<ssize_t>(slot), info.fpIndexLimit);
        return COSAPI_RET_DEV_STORAGE_FULL;
    }
    qDebug("find free index %zd", static_cast<ssize_t>(slot));
    rc = COSAPI_NewEnrollFPMessage(1, message);
    if (rc == COSAPI_RET_OK)
        rc = COSAPI_InitFPRecord_Index(&(*message)->record, slot);
    if (rc != COSAPI_RET_OK)
        return rc;
    (*message)->enrollCount = static_cast<uint64_t>(std::max(0, info.maxEnrollCount));
    return COSAPI_RET_OK;
}

uint32_t FingerThread::markPending(RecordFiles &files, const _COSAPI_FPRecord &slot, _ts_store_data &record,
                                   EnrollJob &job)
{
    // The slot is known before the module is asked: a pending marker
    // that names it is on disk first, so that a template the module
    // makes is never left unnamed (the next start reclaims it).
    uint32_t rc = files.fpRecord2StoreData(&slot, &record);
    if (rc == COSAPI_RET_OK)
        rc = files.storePending(&record, job.marker);
    if (rc != COSAPI_RET_OK)
        return rc;
    job.pendingSlot = slot.value;
    return COSAPI_RET_OK;
}

uint32_t FingerThread::captureEnrollment(long long maxCount, FPRecordList &newRecord, EnrollJob &job)
{
    uint32_t previous = 0;
    long long accepted = 0, progress = 0;
    for (;;) {
        // Another module (a method that had the module at the last pause
        // connected it) knows nothing of this enrollment.
        if (moduleChanged(job.slotModule, "the enrollment ends"))
            return COSAPI_RET_COMMUNICATE_FAIL;
        void *conn = connection();
        // A connection lost on the way reads as a communication failure.
        const uint32_t state =
            conn ? exchange(deadline_, kStateTimeoutMs,
                            [&](_deviceContext *bound) { return COSAPI_GetEnrollFPState(conn, bound, newRecord.list); })
                 : COSAPI_RET_COMMUNICATE_FAIL;
        if (state != previous) {
            if (state == COSAPI_RET_DEV_FP_GOOG_FINGER) {
                if (accepted < maxCount)
                    ++accepted;
                if (maxCount != 0)
                    progress = static_cast<long long>(static_cast<double>(accepted) * 100.0 / maxCount);
                job.text = progressText(progress);
                qDebug("DeviceEnrollStagePassed: %s", job.text.c_str());
                emitEnroll(EnrollStagePassed, job.text);
            } else if (const int sub = retrySubcode(state)) {
                job.text = subcodeText(sub);
                qDebug("DeviceEnrollRetry: %s", job.text.c_str());
                emitEnroll(EnrollRetry, job.text);
            }
        }
        previous = state;
        if (cancelledAtPause())
            return COSAPI_RET_DEV_OP_CANCEL;
        if (codeAction(state, CodeSituation::EnrollPoll) == CodeAction::KeepPolling)
            continue;
        return state;
    }
}

uint32_t FingerThread::storeEnrolled(RecordFiles &files, const _COSAPI_FPRecord &made, bool pendingMarked,
                                     _ts_store_data &record, EnrollJob &job)
{
    // Store the new finger; a finger that cannot be stored is taken off
    // the module again, so that module and files agree. The module has
    // just made this template: any other file that names it is stale.
    // Only the module the slot was chosen on made it.
    if (moduleChanged(job.slotModule, "the finger is not stored"))
        return COSAPI_RET_COMMUNICATE_FAIL;
    uint32_t rc =
        RecordStore(context_.recordBaseDir, &context_.device.devInfo()).dropOthersNaming(made, userId_, job.marker);
    if (rc == COSAPI_RET_OK) {
        if (pendingMarked) {
            rc = files.commitPending(job.marker);
        } else {
            rc = files.fpRecord2StoreData(&made, &record);
            if (rc == COSAPI_RET_OK)
                rc = files.storeFinger(&record);
        }
    }
    if (rc != COSAPI_RET_OK) {
        qDebug("store finger to system failed, delete enrolled finger");
        FingerDevice::deleteRecords(connection(), &made, 1, deadline_);
        return rc;
    }
    job.marker.clear();
    job.text = progressText(100);
    qDebug("DeviceEnrollStagePassed: %s", job.text.c_str());
    emitEnroll(EnrollStagePassed, job.text);
    qDebug("DeviceEnrollComplete");
    emitEnroll(EnrollComplete, std::string());
    return COSAPI_RET_OK;
}

void FingerThread::settleFailedEnrollment(uint32_t rc, bool held, EnrollJob &job)
{
    const auto abort = [&] { return FingerDevice::abortOperation(connection(), deadline_); };
    uint32_t aborted = held ? abort() : rc;
    if (held && sessionRenewed(aborted))
        aborted = abort();
    if (!job.marker.empty())
        settlePending(job, aborted == COSAPI_RET_OK);
    if (rc == COSAPI_RET_COMMUNICATE_FAIL) {
        qDebug("DeviceEnrollDisconnected");
        emitEnroll(EnrollDisconnected, job.text);
    } else {
        const int sub = rc == COSAPI_RET_DEV_STORAGE_FULL ? 4 : (rc == COSAPI_RET_DEV_OP_CANCEL ? 3 : 1);
        job.text = subcodeText(sub);
        qDebug("DeviceEnrollFailed: %s", job.text.c_str());
        emitEnroll(EnrollFailed, job.text);
    }
}

void FingerThread::settlePending(const EnrollJob &job, bool moduleAnswers)
{
    // The marker goes only when the module shows that the slot is empty; a
    // template it may hold there (an enrollment that completed unseen) is
    // not deleted now but reclaimed with the marker when the module's record
    // files are reconciled again, at the next connection to it. A module that
    // did not even answer the abort (lost, or silent) is not asked again: the
    // stop that may wait for this worker is bounded; its slot is settled on
    // the connection made to it again. Another module's list says nothing of
    // the slot.
    const std::string &marker = job.marker;
    const uint64_t slot = job.pendingSlot;
    FPRecordList list;
    uint64_t n = kMaxDeviceRecords;
    void *conn = connection();
    bool held = true;
    if (moduleAnswers && conn && !moduleChanged(job.slotModule, "its pending slot is not settled there") &&
        list.make(kMaxDeviceRecords, false) == COSAPI_RET_OK &&
        FingerDevice::readList(conn, list.list, &n, deadline_, kStateTimeoutMs) == COSAPI_RET_OK) {
        held = false;
        for (uint64_t i = 0; i < std::min(n, kMaxDeviceRecords) && !held; ++i)
            held = list.list[i].value == slot;
    }
    RecordFiles files(context_.recordBaseDir, userId_, fingerName_, &context_.device.devInfo());
    if (held || files.dropPending(marker) != COSAPI_RET_OK) {
        qDebug("pending slot %zd stays until the next connection to the module settles it", static_cast<ssize_t>(slot));
        context_.link.reconcileAgain(job.slotModule);
    }
}

uint32_t FingerThread::startVerify(void *connection, _COSAPI_VerifyFPMessage *msg, const _COSAPI_DevInfo &info,
                                   const Deadline &deadline)
{
    auto send = [&] {
        return exchange(deadline, kExchangeTimeoutMs,
                        [&](_deviceContext *bound) { return COSAPI_VerifyFP(connection, bound, msg); });
    };
    uint32_t rc = send();
    if (msg->type != VERIFY_BY_DEVICE || (rc != COSAPI_RET_ARGUMENTBAD && rc != COSAPI_RET_NOT_SUPPORTED))
        return rc;
    // The match-on-chip modules accept only the range and list forms: the
    // device's own choice becomes a search over its whole slot range.
    const int32_t base = std::max(0, info.fpIndexBase);
    const int32_t limit = info.fpIndexLimit;
    if (limit <= base)
        return rc;
    msg->type = VERIFY_BY_RANGE;
    COSAPI_InitFPRecord(&msg->startRecord);
    COSAPI_InitFPRecord_Index(&msg->startRecord, static_cast<uint64_t>(base));
    msg->searchCount = static_cast<uint64_t>(limit - base);
    qDebug("verify by range %d..%d", base, limit - 1);
    return send();
}

uint32_t FingerThread::onWorkingConnection(const std::function<uint32_t()> &step, bool &reached)
{
    FingerDevice &device = context_.device;
    connectBy_ = Deadline::in(kMethodDeadlineMs);
    connectBy_.tighten(deadline_);
    const auto stopped = [this] { return context_.protocol.stopRequested(token_); };
    const uint32_t rc = context_.link.onWorkingConnection(
        stopped() ? COSAPI_RET_DEV_OP_CANCEL : device.connect(false, connectBy_), connectBy_,
        [&] {
            if (stopped())
                return COSAPI_RET_DEV_OP_CANCEL;
            // The worker holds the module: no other operation is under way.
            context_.link.reconcile(connectBy_);
            return step();
        },
        stopped);
    reached = rc == COSAPI_RET_OK || rc == COSAPI_RET_DEV_OP_CANCEL || device.connected();
    return rc;
}

uint32_t FingerThread::verifyAttempt(PauseProtocol::WorkerHold &hold, bool &reached)
{
    reached = true;
    uint32_t rc = takeModule(hold);
    if (rc != COSAPI_RET_OK)
        return rc;

    // The module is asked whenever it can be reached: a connection that a
    // method let go, or one that was lost meanwhile, is made again first.
    FingerDevice &device = context_.device;
    RecordFiles files(context_.recordBaseDir, userId_, fingerName_, &device.devInfo());
    FPRecordList user;
    _ts_features features{};
    uint64_t n = 0;
    // The user's slots are slots of this module, and of no other.
    ModuleSerial listFrom{};
    rc = onWorkingConnection(
        [&] {
            // The kind of module is known once it is connected.
            features = device.features();
            listFrom = moduleSerial();
            n = kMaxDeviceRecords;
            uint32_t r = user.make(kMaxDeviceRecords, features.dataRecords != 0);
            if (r == COSAPI_RET_OK)
                r = files.getValidRecords(connection(), features.dataRecords != 0, user.list, &n, nullptr, connectBy_);
            return r;
        },
        reached);
    if (rc != COSAPI_RET_OK)
        return rc;
    if (n == 0)
        return COSAPI_RET_DEV_DATA_NOT_FOUND;
    if (cancelledAtPause())
        return COSAPI_RET_DEV_OP_CANCEL;
    // A method that had the module at the pause may have connected another one.
    if (slotsOfAnotherModule(listFrom, "its verification is not started there"))
        return COSAPI_RET_DEV_DATA_NOT_FOUND;

    VerifyMessage message;
    VerifyResults results;
    rc = COSAPI_NewVerifyFPMessage(1, &message.msg);
    if (rc != COSAPI_RET_OK)
        return rc;
    rc = COSAPI_NewVerifyFPResult(kMaxDeviceRecords, &results.list);
    if (rc != COSAPI_RET_OK)
        return rc;
    if (features.verifyList) {
        message.msg->type = VERIFY_BY_LIST;
        message.msg->records = user.list;
        message.msg->recordCount = n;
    } else if (features.dataRecords) {
        for (uint64_t i = 0; i < kMaxDeviceRecords; ++i)
            results.list[i].record.type = FP_RECORD_DATA;
    }

    const _COSAPI_DevInfo info = device.devInfo();
    FingerDevice::abortOperation(connection(), deadline_);
    rc = startVerify(connection(), message.msg, info, deadline_);
    if (rc == COSAPI_RET_OK) {
        qDebug("please put your finger on...");
        uint64_t count = 0;
        rc = pollVerification(message.msg, results.list, count, listFrom);
        if (rc == COSAPI_RET_OK) {
            qDebug("*********** verify success ***********");
            // The slot matched names one of the user's fingers only on the
            // module her slots were read from. A method that had the module
            // at the pause after the poll may have connected another one:
            // the verification starts again there, with its slots.
            const bool elsewhere = slotsOfAnotherModule(listFrom, "its match does not count");
            const _COSAPI_VerifyFPResult *match = elsewhere ? nullptr : usersMatch(results.list, count, user.list, n);
            if (elsewhere) {
                rc = COSAPI_RET_DEV_DATA_NOT_FOUND;
            } else if (match) {
                RecordFiles::print_fp_list_ex(&match->record, 1);
                emit VerifyStatus(QString::fromStdString(userId_), VerifyMatch, QString());
            } else {
                rc = COSAPI_RET_DEV_FP_COMMON_ERROR;
            }
        }
    }
    if (rc != COSAPI_RET_OK)
        FingerDevice::abortOperation(connection(), deadline_);
    return rc;
}

uint32_t FingerThread::pollVerification(_COSAPI_VerifyFPMessage *message, _COSAPI_VerifyFPResult *results,
                                        uint64_t &count, const ModuleSerial &listFrom)
{
    FingerDevice &device = context_.device;
    uint64_t retries = 0;
    uint32_t previous = 0;
    // The service connected another module (this worker's reconnection, or
    // a method's while it had the module): the slots of the message are not
    // that module's, and it is sent neither the message nor its polls.
    const auto changed = [&] { return slotsOfAnotherModule(listFrom, "its verification is not started there"); };
    for (;;) {
        if (changed())
            return COSAPI_RET_DEV_DATA_NOT_FOUND;
        void *conn = connection();
        count = kMaxDeviceRecords;
        // A connection lost on the way reads as a communication failure,
        // so that it is retried like one.
        const uint32_t state =
            conn
                ? exchange(deadline_, kStateTimeoutMs,
                           [&](_deviceContext *bound) { return COSAPI_GetVerifyFPState(conn, bound, results, &count); })
                : COSAPI_RET_COMMUNICATE_FAIL;
        if ((state != COSAPI_RET_DEV_WAITING && state != COSAPI_RET_DEV_FP_WAIT_FINGEROFF) || state != previous)
            qDebug("state 0x%x %s", state, codeName(state));
        previous = state;
        if (cancelledAtPause())
            return COSAPI_RET_DEV_OP_CANCEL;
        const CodeAction action = codeAction(state, CodeSituation::VerifyPoll);
        if (action == CodeAction::Retry) {
            qDebug("communicate failed, retryCount=%zd", static_cast<ssize_t>(retries));
            if (retries >= 3)
                return state;
            // Step by step: a stop or a claim that arrives meanwhile is
            // answered at the next poll, not after the whole restart.
            if (!context_.protocol.stopRequested(token_))
                device.connect(false, deadline_);
            if (changed())
                return COSAPI_RET_DEV_DATA_NOT_FOUND;
            if (!context_.protocol.stopRequested(token_))
                FingerDevice::abortOperation(connection(), deadline_);
            if (!context_.protocol.stopRequested(token_))
                startVerify(connection(), message, device.devInfo(), deadline_);
            ++retries;
            continue;
        }
        if (action == CodeAction::KeepPolling)
            continue;
        return state;
    }
}

uint32_t FingerThread::verify_thread()
{
    qDebug("[%s] Enter verify_thread", now().c_str());
    PauseProtocol::WorkerHold hold(context_.protocol, std::defer_lock);
    FingerDevice &device = context_.device;
    bool reached = true;
    uint32_t rc = verifyAttempt(hold, reached);
    // The service's module changed under the attempt: the user's fingers are
    // read again, from the module now served.
    if (moduleChanged_ && hold.held() && !cancelledAtPause()) {
        qDebug("reading the user's fingers of the module now served");
        moduleChanged_ = false;
        rc = verifyAttempt(hold, reached);
    } else if (reached && codeAction(rc, CodeSituation::VerifyAttempt) == CodeAction::Reconnect && hold.held() &&
               !cancelledAtPause()) {
        qDebug("need reconnected, iRtn = 0x%x %s", rc, codeName(rc));
        const uint32_t r = device.connect(true, deadline_);
        if (r != COSAPI_RET_OK) {
            qDebug("reconnected failed, iRtn = 0x%x %s", r, codeName(r));
            rc = r;
            reached = false;
        } else {
            rc = verifyAttempt(hold, reached);
        }
    }
    if (rc != COSAPI_RET_OK) {
        // A module never asked is no "no match", nor is a verification the
        // service stopped: the log says why.
        if (rc == COSAPI_RET_DEV_OP_CANCEL && token_.cancelled())
            qDebug("DeviceVerifyStopped");
        else if (moduleChanged_)
            qDebug("DeviceVerifyFailed: the module changed");
        else if (reached)
            qDebug("DeviceVerifyNotMatch");
        else if (device.moduleMissing())
            qDebug("DeviceVerifyFailed: no module");
        else
            qDebug("DeviceVerifyFailed: connect failed, iRtn = 0x%x %s", rc, codeName(rc));
        emit VerifyStatus(QString::fromStdString(userId_), VerifyNoMatch, QString());
    }
    hold.release();
    qDebug("[%s] leave verify_thread, iRtn = 0x%x %s", now().c_str(), rc, codeName(rc));
    return rc;
}

}  // namespace tsfinger
