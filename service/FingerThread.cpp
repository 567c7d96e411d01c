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

bool FingerThread::cancelledAtPause()
{
    return context_.protocol.pausePoint(token_) == PauseProtocol::Step::Cancelled;
}

void *FingerThread::connection() const
{
    return context_.device.connection();
}

void FingerThread::emitEnroll(int code, const std::string &text)
{
    emit EnrollStatus(QString::fromStdString(userId_), code, QString::fromStdString(text));
}

uint32_t FingerThread::enroll_thread()
{
    qDebug("[%s] Enter enroll_thread", now().c_str());
    PauseProtocol &protocol = context_.protocol;
    FingerDevice &device = context_.device;
    uint32_t rc = COSAPI_RET_OK;
    PauseProtocol::WorkerHold hold(protocol, std::defer_lock);
    std::string text;  // the last text this worker built
    FPRecordList newRecord;
    std::string marker;  // the pending marker of the slot, until it is committed
    uint64_t pendingSlot = 0;

    do {
        if (!context_.claimed.load()) {
            rc = COSAPI_RET_DEV_OP_CANCEL;
            break;
        }
        // The module is held from here to the end (op, abort, getlist).
        hold.take();
        if (token_.cancelled()) {
            rc = COSAPI_RET_DEV_OP_CANCEL;  // stopped before it began
            break;
        }
        COSAPI_AbortFP(connection(), ExchangeBound(kStateTimeoutMs));
        uint64_t n = 0;
        rc = COSAPI_GetFPList(connection(), ExchangeBound(), nullptr, &n);
        if (rc != COSAPI_RET_OK)
            break;
        if (cancelledAtPause()) {
            rc = COSAPI_RET_DEV_OP_CANCEL;
            break;
        }

        const _ts_features features = device.features();
        const _COSAPI_DevInfo info = device.devInfo();
        EnrollMessage message;
        if (features.indexEnroll) {
            if (features.dataRecords) {
                rc = COSAPI_RET_NOT_SUPPORTED;
                break;
            }
            FPRecordList list;
            rc = list.make(kMaxDeviceRecords, false);
            if (rc != COSAPI_RET_OK)
                break;
            n = kMaxDeviceRecords;
            rc = COSAPI_GetFPList(connection(), ExchangeBound(), list.list, &n);
            if (rc != COSAPI_RET_OK)
                break;
            // A slot that a record file or pending marker of any user names is
            // never handed out, whether the module holds it or not: such a
            // file would otherwise name the new finger.
            std::vector<uint64_t> used;
            rc = RecordStore(context_.recordBaseDir, &device.devInfo()).namedIndexes(used);
            if (rc != COSAPI_RET_OK)
                break;
            for (uint64_t i = 0; i < std::min(n, kMaxDeviceRecords); ++i)
                used.push_back(list.list[i].value);
            std::sort(used.begin(), used.end());
            used.erase(std::unique(used.begin(), used.end()), used.end());
            uint64_t slot = 0;
            rc = RecordFiles::findFreeIndex(static_cast<uint64_t>(std::max(0, info.fpIndexBase)), used.data(),
                                            used.size(), &slot);
            if (rc != COSAPI_RET_OK)
                break;
            if (info.fpIndexLimit < 0 || slot >= static_cast<uint64_t>(info.fpIndexLimit)) {
                qDebug("find free index out of range (%zd >= %d)", static_cast<ssize_t>(slot), info.fpIndexLimit);
                rc = COSAPI_RET_DEV_STORAGE_FULL;
                break;
            }
            qDebug("find free index %zd", static_cast<ssize_t>(slot));
            rc = COSAPI_NewEnrollFPMessage(1, &message.msg);
            if (rc == COSAPI_RET_OK)
                rc = COSAPI_InitFPRecord_Index(&message.msg->record, slot);
            if (rc != COSAPI_RET_OK)
                break;
            message.msg->enrollCount = static_cast<uint64_t>(std::max(0, info.maxEnrollCount));
        }

        RecordFiles files(context_.recordBaseDir, userId_, fingerName_, &device.devInfo());
        std::unique_ptr<_ts_store_data> record(new (std::nothrow) _ts_store_data);
        if (!record) {
            rc = COSAPI_RET_HOST_MEMORY;
            break;
        }
        if (features.indexEnroll) {
            // The slot is known before the module is asked: a pending marker
            // that names it is on disk first, so that a template the module
            // makes is never left unnamed (the next start reclaims it).
            rc = files.fpRecord2StoreData(&message.msg->record, record.get());
            if (rc == COSAPI_RET_OK)
                rc = files.storePending(record.get(), marker);
            if (rc != COSAPI_RET_OK)
                break;
            pendingSlot = message.msg->record.value;
        }

        rc = newRecord.make(1, features.dataRecords != 0);
        if (rc != COSAPI_RET_OK)
            break;
        if (cancelledAtPause()) {
            rc = COSAPI_RET_DEV_OP_CANCEL;
            break;
        }
        rc = COSAPI_EnrollFP(connection(), ExchangeBound(), message.msg);
        if (rc != COSAPI_RET_OK)
            break;

        uint32_t previous = 0;
        long long accepted = 0, progress = 0;
        const long long maxCount = info.maxEnrollCount;
        for (;;) {
            void *conn = connection();
            // A connection lost on the way reads as a communication failure.
            const uint32_t state = conn ? COSAPI_GetEnrollFPState(conn, ExchangeBound(kStateTimeoutMs), newRecord.list)
                                        : COSAPI_RET_COMMUNICATE_FAIL;
            if (state != previous) {
                if (state == COSAPI_RET_DEV_FP_GOOG_FINGER) {
                    if (accepted < maxCount)
                        ++accepted;
                    if (maxCount != 0)
                        progress = static_cast<long long>(static_cast<double>(accepted) * 100.0 / maxCount);
                    text = progressText(progress);
                    qDebug("DeviceEnrollStagePassed: %s", text.c_str());
                    emitEnroll(EnrollStagePassed, text);
                } else if (const int sub = retrySubcode(state)) {
                    text = subcodeText(sub);
                    qDebug("DeviceEnrollRetry: %s", text.c_str());
                    emitEnroll(EnrollRetry, text);
                }
            }
            previous = state;
            if (protocol.pausePoint(token_) == PauseProtocol::Step::Cancelled) {
                rc = COSAPI_RET_DEV_OP_CANCEL;
                break;
            }
            if (codeAction(state, CodeSituation::EnrollPoll) == CodeAction::KeepPolling)
                continue;
            rc = state;
            break;
        }
        if (rc != COSAPI_RET_OK)
            break;

        // Store the new finger; a finger that cannot be stored is taken off
        // the module again, so that module and files agree. The module has
        // just made this template: any other file that names it is stale.
        const _COSAPI_FPRecord *made = features.indexEnroll ? &message.msg->record : newRecord.list;
        rc = RecordStore(context_.recordBaseDir, &device.devInfo()).dropOthersNaming(*made, userId_, marker);
        if (rc == COSAPI_RET_OK) {
            if (features.indexEnroll) {
                rc = files.commitPending(marker);
            } else {
                rc = files.fpRecord2StoreData(newRecord.list, record.get());
                if (rc == COSAPI_RET_OK)
                    rc = files.storeFinger(record.get());
            }
        }
        if (rc != COSAPI_RET_OK) {
            qDebug("store finger to system failed, delete enrolled finger");
            FingerDevice::deleteRecords(connection(), made, 1);
            break;
        }
        marker.clear();
        text = progressText(100);
        qDebug("DeviceEnrollStagePassed: %s", text.c_str());
        emitEnroll(EnrollStagePassed, text);
        qDebug("DeviceEnrollComplete");
        emitEnroll(EnrollComplete, std::string());
    } while (false);

    if (rc != COSAPI_RET_OK) {
        const uint32_t aborted = hold.held() ? COSAPI_AbortFP(connection(), ExchangeBound(kStateTimeoutMs)) : rc;
        if (!marker.empty())
            settlePending(marker, pendingSlot, aborted == COSAPI_RET_OK);
        if (rc == COSAPI_RET_COMMUNICATE_FAIL) {
            qDebug("DeviceEnrollDisconnected");
            emitEnroll(EnrollDisconnected, text);
        } else {
            const int sub = rc == COSAPI_RET_DEV_STORAGE_FULL ? 4 : (rc == COSAPI_RET_DEV_OP_CANCEL ? 3 : 1);
            text = subcodeText(sub);
            qDebug("DeviceEnrollFailed: %s", text.c_str());
            emitEnroll(EnrollFailed, text);
        }
    }
    hold.release();
    qDebug("[%s] leave enroll_thread, iRtn = 0x%x %s", now().c_str(), rc, codeName(rc));
    return rc;
}

void FingerThread::settlePending(const std::string &marker, uint64_t slot, bool moduleAnswers)
{
    // The marker goes only when the module shows that the slot is empty; a
    // template it may hold there (an enrollment that completed unseen) is
    // not deleted now but reclaimed with the marker at the next start. A
    // module that did not even answer the abort is not asked again: the stop
    // that may wait for this worker is bounded.
    FPRecordList list;
    uint64_t n = kMaxDeviceRecords;
    void *conn = connection();
    bool held = true;
    if (moduleAnswers && conn && list.make(kMaxDeviceRecords, false) == COSAPI_RET_OK &&
        COSAPI_GetFPList(conn, ExchangeBound(kStateTimeoutMs), list.list, &n) == COSAPI_RET_OK) {
        held = false;
        for (uint64_t i = 0; i < std::min(n, kMaxDeviceRecords) && !held; ++i)
            held = list.list[i].value == slot;
    }
    RecordFiles files(context_.recordBaseDir, userId_, fingerName_, &context_.device.devInfo());
    if (held || files.dropPending(marker) != COSAPI_RET_OK)
        qDebug("pending slot %zd stays for the next start", static_cast<ssize_t>(slot));
}

uint32_t FingerThread::startVerify(void *connection, _COSAPI_VerifyFPMessage *msg, const _COSAPI_DevInfo &info)
{
    uint32_t rc = COSAPI_VerifyFP(connection, ExchangeBound(), msg);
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
    return COSAPI_VerifyFP(connection, ExchangeBound(), msg);
}

uint32_t FingerThread::verifyAttempt(PauseProtocol::WorkerHold &hold)
{
    FingerDevice &device = context_.device;
    if (!context_.claimed.load())
        return COSAPI_RET_DEV_OP_CANCEL;
    hold.take();  // the module, from here to the end of the verification (op, abort, getlist)
    if (token_.cancelled())
        return COSAPI_RET_DEV_OP_CANCEL;

    const _ts_features features = device.features();
    RecordFiles files(context_.recordBaseDir, userId_, fingerName_, &device.devInfo());
    FPRecordList user;
    uint32_t rc = user.make(kMaxDeviceRecords, features.dataRecords != 0);
    if (rc != COSAPI_RET_OK)
        return rc;
    uint64_t n = kMaxDeviceRecords;
    rc = files.getValidRecords(connection(), features.dataRecords != 0, user.list, &n, nullptr);
    if (rc != COSAPI_RET_OK)
        return rc;
    if (n == 0)
        return COSAPI_RET_DEV_DATA_NOT_FOUND;
    if (cancelledAtPause())
        return COSAPI_RET_DEV_OP_CANCEL;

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
    COSAPI_AbortFP(connection(), ExchangeBound(kStateTimeoutMs));
    rc = startVerify(connection(), message.msg, info);
    if (rc == COSAPI_RET_OK) {
        qDebug("please put your finger on...");
        uint64_t retries = 0;
        uint32_t previous = 0;
        uint64_t count = 0;
        for (;;) {
            void *conn = connection();
            count = kMaxDeviceRecords;
            // A connection lost on the way reads as a communication failure,
            // so that it is retried like one.
            const uint32_t state =
                conn ? COSAPI_GetVerifyFPState(conn, ExchangeBound(kStateTimeoutMs), results.list, &count)
                     : COSAPI_RET_COMMUNICATE_FAIL;
            if ((state != COSAPI_RET_DEV_WAITING && state != COSAPI_RET_DEV_FP_WAIT_FINGEROFF) || state != previous)
                qDebug("state 0x%x %s", state, codeName(state));
            previous = state;
            if (context_.protocol.pausePoint(token_) == PauseProtocol::Step::Cancelled) {
                rc = COSAPI_RET_DEV_OP_CANCEL;
                break;
            }
            const CodeAction action = codeAction(state, CodeSituation::VerifyPoll);
            if (action == CodeAction::Retry) {
                qDebug("communicate failed, retryCount=%zd", static_cast<ssize_t>(retries));
                if (retries >= 3) {
                    rc = state;
                    break;
                }
                // Step by step: a stop or a claim that arrives meanwhile is
                // answered at the next poll, not after the whole restart.
                if (!context_.protocol.stopRequested(token_))
                    device.connect(false);
                if (!context_.protocol.stopRequested(token_))
                    COSAPI_AbortFP(connection(), ExchangeBound(kStateTimeoutMs));
                if (!context_.protocol.stopRequested(token_))
                    startVerify(connection(), message.msg, device.devInfo());
                ++retries;
                continue;
            }
            if (action == CodeAction::KeepPolling)
                continue;
            rc = state;
            break;
        }
        if (rc == COSAPI_RET_OK) {
            qDebug("*********** verify success ***********");
            // A match counts only when it is one of the claimed user's
            // fingers: on the device's own search, and just as much when the
            // user's records were sent, where a faulty module could answer
            // another slot.
            const _COSAPI_VerifyFPResult *match = nullptr;
            const uint64_t got = std::min(count, kMaxDeviceRecords);
            for (uint64_t i = 0; i < got && !match; ++i)
                for (uint64_t j = 0; j < n && !match; ++j)
                    if (RecordFiles::isFPRecordsIdentical(&results.list[i].record, &user.list[j]) == COSAPI_RET_OK)
                        match = &results.list[i];
            if (match) {
                RecordFiles::print_fp_list_ex(&match->record, 1);
                emit VerifyStatus(QString::fromStdString(userId_), VerifyMatch, QString());
            } else {
                rc = COSAPI_RET_DEV_FP_COMMON_ERROR;
            }
        }
    }
    if (rc != COSAPI_RET_OK)
        COSAPI_AbortFP(connection(), ExchangeBound(kStateTimeoutMs));
    return rc;
}

uint32_t FingerThread::verify_thread()
{
    qDebug("[%s] Enter verify_thread", now().c_str());
    PauseProtocol::WorkerHold hold(context_.protocol, std::defer_lock);
    uint32_t rc = verifyAttempt(hold);
    CodeOrigin origin = CodeOrigin::Library;
    // A method that came during the attempt is not kept waiting for the
    // reconnection; a stop or a claim ends the verification here.
    if (codeAction(rc, CodeSituation::VerifyAttempt) == CodeAction::Reconnect && hold.held() && !cancelledAtPause()) {
        qDebug("need reconnected, iRtn = 0x%x %s", rc, codeName(rc));
        const uint32_t r = context_.device.connect(true);
        if (r != COSAPI_RET_OK) {
            origin = context_.device.failureOrigin();
            qDebug("reconnected failed, iRtn = 0x%x %s", r, codeName(r, origin));
            rc = r;
        } else {
            rc = verifyAttempt(hold);
        }
    }
    if (rc != COSAPI_RET_OK) {
        qDebug("DeviceVerifyNotMatch");
        emit VerifyStatus(QString::fromStdString(userId_), VerifyNoMatch, QString());
    }
    hold.release();
    qDebug("[%s] leave verify_thread, iRtn = 0x%x %s", now().c_str(), rc, codeName(rc, origin));
    return rc;
}

}  // namespace tsfinger
