// A working connection to the service's module for the methods and the
// verification's worker: one more connection after a lost one, and the
// reconciliation of the record files at the first connection to a module.
#include "WorkingConnection.h"

#include <QtGlobal>

#include <cstring>

#include "FingerDevice.h"
#include "ModuleCodes.h"
#include "RecordStore.h"

namespace tsfinger {

WorkingConnection::WorkingConnection(FingerDevice &device, std::string recordBaseDir)
    : device_(device), recordBaseDir_(std::move(recordBaseDir))
{}

uint32_t WorkingConnection::onWorkingConnection(uint32_t connected, const Deadline &deadline,
                                                const std::function<uint32_t()> &step,
                                                const std::function<bool()> &stopped)
{
    uint32_t rc = connected == COSAPI_RET_OK ? step() : connected;
    // A lost module, or one whose session another host reset, is connected
    // again (a new session key) once, time permitting, and asked again.
    if (rc == COSAPI_RET_OK || deadline.passed() || codeAction(rc, CodeSituation::Listing) != CodeAction::Reconnect ||
        (stopped && stopped()))
        return answerWithin(rc, deadline);
    qDebug("need reconnected, iRtn = 0x%x %s", rc, codeName(rc));
    // A first attempt that ran out of time makes the call one that ran out
    // of time, whatever the attempt after it fails with.
    const bool timedOut = rc == COSAPI_RET_DEV_TIMEOUT;
    rc = device_.connect(true, deadline);
    if (rc != COSAPI_RET_OK)
        qDebug("reconnected failed, iRtn = 0x%x %s", rc, codeName(rc));
    else
        rc = step();
    return rc != COSAPI_RET_OK && timedOut ? COSAPI_RET_DEV_TIMEOUT : answerWithin(rc, deadline);
}

uint32_t WorkingConnection::answerWithin(uint32_t rc, const Deadline &deadline)
{
    // A call cut short by its deadline says so, whatever step it was cut
    // short in (an open cut short answers that it could not connect).
    return rc != COSAPI_RET_OK && deadline.passed() ? COSAPI_RET_DEV_TIMEOUT : rc;
}

void WorkingConnection::reconcile(const Deadline &deadline)
{
    if (!needsReconciling())
        return;
    qDebug("reconciling the record files with the module");
    if (RecordStore(recordBaseDir_, &device_.devInfo())
            .reconcile(device_.connection(), device_.features().dataRecords != 0, deadline) != COSAPI_RET_OK)
        return;
    reconciledSerial_ = moduleSerial();
    reconciled_ = true;
}

void WorkingConnection::reconcileAgain(const ModuleSerial &serial)
{
    // Another module's reconciliation says nothing of this one's slots; a
    // module not reconciled since is reconciled at its next connection anyway.
    if (reconciled_ && reconciledSerial_ == serial)
        reconciled_ = false;
}

WorkingConnection::ModuleSerial WorkingConnection::moduleSerial() const
{
    ModuleSerial serial;
    std::memcpy(serial.data(), device_.devInfo().serialNumber, serial.size());
    return serial;
}

bool WorkingConnection::needsReconciling() const
{
    return !reconciled_ || reconciledSerial_ != moduleSerial();
}

}  // namespace tsfinger
