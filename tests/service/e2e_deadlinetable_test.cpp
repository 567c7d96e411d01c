// For the record, on demand: how long each method takes on a serial module
// that stopped answering, and on one that asks for every command again late,
// each from a fresh start with alice's thumb enrolled. Nothing is judged here
// (the deadline and repeat tests judge what the module was asked, never the
// clock); the table is printed. Run it with
//   tsfinger_e2e_serial --gtest_also_run_disabled_tests --gtest_filter='DeadlineTable*'
#include <QElapsedTimer>

#include <cstdio>
#include <functional>
#include <iostream>
#include <vector>

#include "ExchangeBound.h"
#include "ServiceFixture.h"

namespace svctest {
namespace {

namespace cmd = modsim::cmd;
using Activity = modsim::ModuleModel::Activity;

constexpr int kCallLimitMs = 120000;  // a hung call, never a figure of the service
constexpr unsigned kEndless = 100000;

class DeadlineTable : public ServiceTest {
protected:
    void reset()
    {
        clients.clear();
        client.reset();
        service.reset();
        module.reset();
        bus.reset();
    }
};

TEST_F(DeadlineTable, DISABLED_PrintsEachMethodsTimeOnASilentAndARepeatingModule)
{
    struct Module {
        const char *what;
        std::function<void(modsim::ModuleModel &)> apply;
    };
    const std::vector<Module> modules = {
        {"silent", [](modsim::ModuleModel &m) { m.queueFault(modsim::Fault(modsim::FaultKind::Silence), kEndless); }},
        {"asks again, 800 ms late",
         [](modsim::ModuleModel &m) {
             m.queueFault(modsim::Fault(modsim::FaultKind::Resend), kEndless);
             m.setAnswerDelay(800);
         }},
    };
    struct Row {
        const char *what;
        QString method;
        QList<QVariant> args;
        // The operation running when the module changes (none: Idle).
        Activity during = Activity::Idle;
    };
    const QList<QVariant> enrollIndex = {QString("alice"), QString("index")};
    const std::vector<Row> rows = {
        {"Claim", "Claim", {QString("alice"), true}},
        {"Claim(false)", "Claim", {QString("alice"), false}},
        {"ListFingers", "ListFingers", {QString("alice")}},
        {"ListFingers during an enrollment", "ListFingers", {QString("alice")}, Activity::Enrolling},
        {"DeleteFinger", "DeleteFinger", {QString("alice"), QString("thumb")}},
        {"DeleteAllFingers", "DeleteAllFingers", {QString("alice")}},
        {"RenameFinger", "RenameFinger", {QString("alice"), QString("thumb"), QString("ring")}},
        {"Enroll reply", "Enroll", enrollIndex},
        {"Verify reply (during a verification)", "Verify", {QString("any")}, Activity::Verifying},
        {"StopEnroll (during an enrollment)", "StopEnroll", {}, Activity::Enrolling},
        {"StopVerify (during a verification)", "StopVerify", {}, Activity::Verifying},
    };
    std::vector<std::vector<long long>> ms(rows.size(), std::vector<long long>(modules.size(), -1));
    std::vector<std::vector<std::string>> answers(rows.size(), std::vector<std::string>(modules.size()));
    for (size_t m = 0; m < modules.size(); ++m) {
        for (size_t r = 0; r < rows.size(); ++r) {
            SCOPED_TRACE(std::string(modules[m].what) + ": " + rows[r].what);
            reset();
            ASSERT_NO_FATAL_FAILURE(startClaimedByAliceWith({"thumb"}));
            if (rows[r].during != Activity::Idle) {
                const bool enrolling = rows[r].during == Activity::Enrolling;
                ASSERT_TRUE(client->ok(enrolling ? "Enroll" : "Verify",
                                       enrolling ? enrollIndex : QList<QVariant>{QString("any")}));
                const size_t polls = model().count(cmd::State);
                ASSERT_TRUE(client->waitFor(
                    [&] { return model().activity() == rows[r].during && model().count(cmd::State) > polls; }));
            }
            modules[m].apply(model());
            QElapsedTimer t;
            t.start();
            const QDBusMessage reply = client->call(rows[r].method, rows[r].args, kCallLimitMs);
            ms[r][m] = t.elapsed();
            // The answer in short: a reply, or the error's last name and the code it carries.
            QString answer = "reply";
            if (reply.type() != QDBusMessage::ReplyMessage) {
                answer = reply.errorName().section('.', -1);
                const int code = reply.errorMessage().indexOf("iRtn=");
                if (code >= 0)
                    answer += " " + reply.errorMessage().mid(code + 5);
            }
            answers[r][m] = answer.toStdString();
        }
    }
    std::printf("\nWorst time of each method (serial road, %llu ms deadline):\n",
                static_cast<unsigned long long>(tsfinger::kMethodDeadlineMs));
    std::printf("%-40s", "method");
    for (const Module &m : modules)
        std::printf(" | %-33s", m.what);
    std::printf("\n");
    for (size_t r = 0; r < rows.size(); ++r) {
        std::printf("%-40s", rows[r].what);
        for (size_t m = 0; m < modules.size(); ++m)
            std::printf(" | %5lld ms %-24.24s", ms[r][m], answers[r][m].c_str());
        std::printf("\n");
    }
    std::fflush(stdout);
}

}  // namespace
}  // namespace svctest
