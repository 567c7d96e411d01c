// The fingerprint service's D-Bus object: the context object registered on
// the bus and the adaptor that carries the interface and the service's state.
#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusContext>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "ClaimGate.h"
#include "ExchangeBound.h"
#include "FingerDevice.h"
#include "FingerThread.h"
#include "PauseProtocol.h"
#include "RecordFiles.h"
#include "ServiceSettings.h"
#include "WorkingConnection.h"

class QDBusServiceWatcher;

namespace tsfinger {

constexpr const char kServiceName[] = "com.tessarine.halcyq5.fprint";
constexpr const char kObjectPath[] = "/com/tessarine/halcyq5";

// Errors of the service's own namespace: a method that fails says so to its
// caller with one of these, the library's code in the text.
constexpr const char kErrorClaimFailed[] = "com.tessarine.halcyq5.fprint.Error.ClaimFailed";
constexpr const char kErrorNotClaimed[] = "com.tessarine.halcyq5.fprint.Error.NotClaimed";
constexpr const char kErrorDeleteFailed[] = "com.tessarine.halcyq5.fprint.Error.DeleteFailed";
constexpr const char kErrorRenameFailed[] = "com.tessarine.halcyq5.fprint.Error.RenameFailed";
constexpr const char kErrorListFailed[] = "com.tessarine.halcyq5.fprint.Error.ListFailed";
// The answer to every call of a service that found no module at its start
// and ends (a call that started it by bus activation came meanwhile).
constexpr const char kErrorNoModule[] = "com.tessarine.halcyq5.fprint.Error.NoModule";
constexpr const char kNoModuleText[] =
    "No fingerprint module is attached: the service found none at its start and ends; attach one, then call again";

// The object registered at the object path; the adaptor's parent, through
// which the adaptor learns its caller and sends error replies.
class FingerServiceContext : public QObject, public QDBusContext {
    Q_OBJECT
};

class FingerService : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.tessarine.halcyq5.fprint")
    Q_CLASSINFO("D-Bus ObjPath", "/com/tessarine/halcyq5")
    Q_CLASSINFO("D-Bus Introspection", "  <interface name=\"com.tessarine.halcyq5.fprint\">\n"
                                       "    <property name=\"Name\" type=\"s\" access=\"read\"/>\n"
                                       "    <property name=\"State\" type=\"i\" access=\"read\"/>\n"
                                       "    <property name=\"Type\" type=\"i\" access=\"read\"/>\n"
                                       "    <property name=\"Capacity\" type=\"i\" access=\"read\"/>\n"
                                       "    <signal name=\"EnrollStatus\">\n"
                                       "      <arg name=\"id\" type=\"s\"/>\n"
                                       "      <arg name=\"code\" type=\"i\"/>\n"
                                       "      <arg name=\"msg\" type=\"s\"/>\n"
                                       "    </signal>\n"
                                       "    <signal name=\"VerifyStatus\">\n"
                                       "      <arg name=\"id\" type=\"s\"/>\n"
                                       "      <arg name=\"code\" type=\"i\"/>\n"
                                       "      <arg name=\"msg\" type=\"s\"/>\n"
                                       "    </signal>\n"
                                       "    <signal name=\"Touch\">\n"
                                       "      <arg name=\"id\" type=\"s\"/>\n"
                                       "      <arg name=\"pressed\" type=\"b\"/>\n"
                                       "    </signal>\n"
                                       "    <method name=\"Claim\">\n"
                                       "      <arg name=\"id\" type=\"s\" direction=\"in\"/>\n"
                                       "      <arg name=\"claimed\" type=\"b\" direction=\"in\"/>\n"
                                       "    </method>\n"
                                       "    <method name=\"Enroll\">\n"
                                       "      <arg name=\"id\" type=\"s\" direction=\"in\"/>\n"
                                       "      <arg name=\"finger\" type=\"s\" direction=\"in\"/>\n"
                                       "    </method>\n"
                                       "    <method name=\"StopEnroll\"/>\n"
                                       "    <method name=\"Verify\">\n"
                                       "      <arg name=\"finger\" type=\"s\" direction=\"in\"/>\n"
                                       "    </method>\n"
                                       "    <method name=\"StopVerify\"/>\n"
                                       "    <method name=\"DeleteFinger\">\n"
                                       "      <arg name=\"id\" type=\"s\" direction=\"in\"/>\n"
                                       "      <arg name=\"finger\" type=\"s\" direction=\"in\"/>\n"
                                       "    </method>\n"
                                       "    <method name=\"DeleteAllFingers\">\n"
                                       "      <arg name=\"id\" type=\"s\" direction=\"in\"/>\n"
                                       "    </method>\n"
                                       "    <method name=\"ListFingers\">\n"
                                       "      <arg name=\"id\" type=\"s\" direction=\"in\"/>\n"
                                       "      <arg type=\"as\" direction=\"out\"/>\n"
                                       "    </method>\n"
                                       "    <method name=\"RenameFinger\">\n"
                                       "      <arg name=\"id\" type=\"s\" direction=\"in\"/>\n"
                                       "      <arg name=\"finger\" type=\"s\" direction=\"in\"/>\n"
                                       "      <arg name=\"newName\" type=\"s\" direction=\"in\"/>\n"
                                       "    </method>\n"
                                       "    <method name=\"EmitEnrollStatus\">\n"
                                       "      <arg name=\"id\" type=\"s\" direction=\"in\"/>\n"
                                       "      <arg name=\"code\" type=\"i\" direction=\"in\"/>\n"
                                       "      <arg name=\"msg\" type=\"s\" direction=\"in\"/>\n"
                                       "    </method>\n"
                                       "    <method name=\"EmitVerifyStatus\">\n"
                                       "      <arg name=\"id\" type=\"s\" direction=\"in\"/>\n"
                                       "      <arg name=\"code\" type=\"i\" direction=\"in\"/>\n"
                                       "      <arg name=\"msg\" type=\"s\" direction=\"in\"/>\n"
                                       "    </method>\n"
                                       "    <method name=\"EmitTouch\">\n"
                                       "      <arg name=\"id\" type=\"s\" direction=\"in\"/>\n"
                                       "      <arg name=\"pressed\" type=\"b\" direction=\"in\"/>\n"
                                       "    </method>\n"
                                       "  </interface>\n")
    Q_PROPERTY(QString Name READ name)
    Q_PROPERTY(int State READ state)
    Q_PROPERTY(int Type READ type)
    Q_PROPERTY(int Capacity READ capacity)

public:
    // Touches no module yet: findModule() does, once the bus name is this
    // process's own.
    FingerService(QObject *parent, ServiceSettings settings);
    ~FingerService() override;

    QString name() const { return QString::fromLatin1(kServiceName); }
    int state() const { return serviceState; }
    int type() const { return 2; }
    int capacity() const { return 0; }
    // Looks for the module (probing); no connection is opened yet.
    void findModule() { device.enumerate(); }
    uint64_t deviceCount() const { return device.deviceCount(); }
    // The search at start found no module: from now on every call from the
    // bus is answered kErrorNoModule, until the service has left.
    void refuseForWantOfModule() { withoutModule = true; }
    FingerServiceContext *getBusContext();
    // The end of the service's work: from now on every call from the bus is
    // refused; a running enrollment or verification is stopped as StopEnroll
    // or StopVerify stop it (the module is told to abort, the worker ends
    // with its one final status, queued to the main thread); the module's
    // connection is closed. Waits for the worker as a stop method does, until
    // `deadline` at most.
    void shutdown(const Deadline &deadline);
    // At start: removes the temporary files that interrupted writes left.
    void sweepRecords();

public slots:
    void Claim(const QString &id, bool claimed);
    void Enroll(const QString &id, const QString &finger);
    void StopEnroll();
    void Verify(const QString &finger);
    void StopVerify();
    void DeleteFinger(const QString &id, const QString &finger);
    void DeleteAllFingers(const QString &id);
    QStringList ListFingers(const QString &id);
    void RenameFinger(const QString &id, const QString &finger, const QString &newName);
    void EmitEnrollStatus(const QString &id, int code, const QString &msg);
    void EmitVerifyStatus(const QString &id, int code, const QString &msg);
    void EmitTouch(const QString &id, bool pressed);

signals:
    void EnrollStatus(const QString &id, int code, const QString &msg);
    void VerifyStatus(const QString &id, int code, const QString &msg);
    void Touch(const QString &id, bool pressed);

private slots:
    void claimerLeft(const QString &connection);

private:
    Caller caller(Method m);
    bool admit(Method m);
    // The leave line of a method that admit() refused: no code, since no
    // step ran (the refusal's own line says why).
    void leaveRefused(const char *method);
    bool checkUserId(const QString &id);
    // A finger name that fits the record; the name of a new finger is not
    // empty either (a finger without a name could not be renamed).
    bool checkFingerName(const QString &name, bool mayBeEmpty = true);
    // The error reply of the method being served (nothing when the service
    // itself called it).
    void replyError(const char *name, const QString &text);
    // "<method> failed, iRtn=0x…", and ": <cause>" where the code alone does
    // not say it (a module the service does not trust).
    void replyFailure(const char *name, const char *method, uint32_t rc);
    // Stops a running worker, waiting for it until `deadline` at most.
    // `before`: the step the service stops it for on its own (a method that
    // needs the module, the claimant's leaving, the shutdown), logged as
    // that; nullptr for a client's StopEnroll or StopVerify, logged as the
    // method Stop<what>. The abort's lines name the operation that runs
    // ("aborting enroll...", "aborting verify..."), or say that none does.
    void stopWorker(const char *what, const Deadline &deadline, const char *before);
    void startWorker(int op);
    RecordFiles recordFiles(const std::string &id, const std::string &finger) const;
    // The user's valid module records and record files (optionally of one
    // finger name), as DeleteFinger and DeleteAllFingers act on them.
    struct ValidFingers {
        FPRecordList records;  // 255 records, the first `valid` of them filled
        uint64_t valid = 0;
        std::unique_ptr<_ts_store_data[]> stores;
        uint64_t storeCount = 0;
    };
    uint32_t readValidFingers(RecordFiles &files, const char *name, ValidFingers &out, const Deadline &deadline);
    uint32_t deleteValidFingers(RecordFiles &files, ValidFingers &valid, const Deadline &deadline);
    // Why an enrollment of `name` for `user` is refused, or null; `rc` is
    // the code of a list of the user's fingers that could not be read.
    const char *enrollRefusal(const std::string &user, const std::string &name, const Deadline &deadline, uint32_t &rc);
    // WorkingConnection::onWorkingConnection for every method that reads the
    // module's list: ListFingers, Enroll's check of the names, DeleteFinger,
    // DeleteAllFingers and RenameFinger (the verification's worker uses the
    // same).
    uint32_t onWorkingConnection(uint32_t connected, const Deadline &deadline, const std::function<uint32_t()> &step);
    // Whether one of the user's valid fingers carries `name`.
    uint32_t findName(RecordFiles &files, const std::string &name, bool &taken, const Deadline &deadline);
    // Whether one of the user's record files of the module carries `name`,
    // without asking the module: right after findName() has removed the
    // files whose template the module no longer holds, every such file is
    // a finger, and a new one is what a worker stored since.
    uint32_t findStoredName(RecordFiles &files, const std::string &name, bool &taken);
    // WorkingConnection::reconcile for the methods, never while a worker runs
    // (it may be paused for a listing, its enrollment's slot pending).
    void reconcileRecords(const Deadline &deadline);

    int serviceState = 1;
    bool stopping = false;       // shutdown() has begun
    bool withoutModule = false;  // the search at start found no module
    int operation = 0;
    std::unique_ptr<FingerThread> worker;
    FingerServiceContext *busContext = nullptr;
    std::atomic<bool> claimed{false};
    ServiceSettings settings;
    FingerDevice device;
    WorkingConnection link;
    PauseProtocol protocol;
    ClaimGate gate;
    QDBusServiceWatcher *claimWatch = nullptr;
    WorkerContext workerContext;
    std::string userId;  // the user the module is claimed for: Verify checks this user's fingers
    std::string fingerName;
};

}  // namespace tsfinger
