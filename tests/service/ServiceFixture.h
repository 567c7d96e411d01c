// Fixture of the end-to-end tests: a private bus, a simulated module on the
// road this test binary is built for, the service, and a root client.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ServiceRig.h"

namespace svctest {

// The service's own error names begin so.
inline const QString kErrors = "com.tessarine.halcyq5.fprint.Error.";

#ifdef TSFINGER_ROAD_SERIAL
constexpr Road kRoad = Road::Serial;
#else
constexpr Road kRoad = Road::Usb;
#endif

// The full soak runs on the USB road of the normal build; the serial line
// (a slower road: every command drains the line first) and the sanitizer
// build run shorter loops of the same test.
#if defined(COSAPI_SANITIZE_BUILD)
constexpr int kSoakCycles = 25;
#elif defined(TSFINGER_ROAD_SERIAL)
constexpr int kSoakCycles = 50;
#else
constexpr int kSoakCycles = 200;
#endif

inline modsim::ModuleConfig defaultModuleConfig()
{
    modsim::ModuleConfig cfg;
    cfg.maxEnrollCount = 4;
    cfg.fpIndexBase = 0;
    cfg.fpIndexLimit = 100;
    return cfg;
}

class ServiceTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (HasFailure() && service)
            std::cerr << "---- service log ----\n" << service->log() << "---------------------\n";
        clients.clear();
        client.reset();
        service.reset();
        module.reset();
        bus.reset();
    }

    // Starts bus, module and service; false when the service did not register.
    bool start(modsim::ModuleConfig cfg = defaultModuleConfig(), std::vector<std::string> env = {},
               bool openPolicy = false)
    {
        bus = std::make_unique<PrivateBus>(openPolicy);
        if (!bus->ok())
            return false;
        module = std::make_unique<SimulatedModule>(kRoad, cfg);
        if (!launch([&] { return std::make_unique<ServiceProcess>(*bus, module.get(), recordBase(), env); }))
            return false;
        client = std::make_unique<Client>(bus->address(), "main");
        return client->connected();
    }

    // Starts the service again, on the same bus, module and records.
    bool restart(std::vector<std::string> env = {})
    {
        return launch([&] { return std::make_unique<ServiceProcess>(*bus, module.get(), recordBase(), env); });
    }

    // Starts a service and waits until it owns its name.
    bool launch(const std::function<std::unique_ptr<ServiceProcess>()> &make)
    {
        // The service's start-up probe has a fixed 650 ms budget; on a loaded
        // machine (the sanitizer build above all) a probe may miss it. Only
        // that case is tried again, after a pause that grows with each
        // attempt: a busy spell of the machine (other test programs
        // compiling or starting at once) can outlast several starts in a row.
        constexpr int kAttempts = 8;
        for (int attempt = 1;; ++attempt) {
            launchAttempts = attempt;
            // The service before ends first: at its end its module drops
            // the transfers pending then, which must not be the new one's.
            service.reset();
            service = make();
            if (service->waitRegistered())
                return true;
            if (attempt == kAttempts || service->log().find(" timeout, time=") == std::string::npos)
                return false;
            std::cerr << "start-up probe timed out; starting the service again\n";
            service.reset();
            std::this_thread::sleep_for(std::chrono::milliseconds(1000 * attempt));
        }
    }

    // How often the log shows that the module answered too late for one of
    // the service's fixed times: a probe's 650 ms (the search for the
    // module), or the reads that open a serial line.
    size_t missedTimes() const { return logCount(" timeout, time=") + logCount("open failed, iRtn = 0x8000001a"); }
    // `step`, made again (twice at most) while it fails after the module
    // missed such a time since its first try: every connection made after
    // one was let go searches for the module and opens it within those
    // times, which a busy machine can make it miss (and a probe given up on
    // can leave an answer that spoils the next open). Any other failure is
    // the step's own.
    // A busy spell of the machine can outlast one step: each try after a
    // miss comes after a pause that grows.
    bool unlessATimeWasMissed(const std::function<bool()> &step)
    {
        const size_t missed = missedTimes();
        for (int attempt = 0;; ++attempt) {
            if (step())
                return true;
            if (missedTimes() == missed)
                return false;
            if (attempt == 2) {
                std::cout << "the machine was too busy: in each of 3 tries of the step the module missed one of the "
                             "service's fixed times (see the service's log)\n";
                return false;
            }
            std::cout << "the module missed one of the service's fixed times; asked again\n";
            std::this_thread::sleep_for(std::chrono::milliseconds(500 * (attempt + 1)));
        }
    }

    // A claim of the module for `user` by `claimant` (the main client when
    // none is given), asked again as unlessATimeWasMissed() asks a step.
    bool claimUnlessATimeWasMissed(const QString &user, Client *claimant = nullptr)
    {
        Client &c = claimant ? *claimant : *client;
        return unlessATimeWasMissed([&] { return c.ok("Claim", {user, true}); });
    }

    // `method` of `user` (her name first in its arguments, then `more`), a
    // method that connects to the module again by itself after
    // `breakConnection`, which runs right before each attempt. That opening
    // has the fixed times of missedTimes(), which a busy machine can make
    // the module miss, and the steps before the change can leave too little
    // of the method's time for it: the method then fails (with the time-out
    // code, in the second case) before it changed the module, and it is made
    // again (3 attempts at most), the module answering and claimed by `user`
    // first. Every other answer is the method's own.
    QDBusMessage reconnectingCall(const QString &user, const std::function<void()> &breakConnection,
                                  const QString &method, const QList<QVariant> &more)
    {
        constexpr int kAttempts = 3;
        const size_t held = model().enrolledSlots().size();
        for (int attempt = 1;; ++attempt) {
            breakConnection();
            const size_t missed = missedTimes();
            QDBusMessage reply = client->call(method, QList<QVariant>{user} + more, 120000);
            const bool outOfTime =
                reply.errorMessage().endsWith("iRtn=0x8000001a") && model().enrolledSlots().size() == held;
            if (reply.type() == QDBusMessage::ReplyMessage || (missedTimes() == missed && !outOfTime))
                return reply;
            if (attempt == kAttempts) {
                ADD_FAILURE() << "the machine was too busy: in each of " << kAttempts << " attempts the module "
                              << "missed the fixed times of the connection that " << method.toStdString()
                              << " made again, or the method ran out of its time before it changed the module";
                return reply;
            }
            std::cout << "the connection made again missed one of its fixed times, or the method ran out of its "
                         "time before it changed the module; the method is made again\n";
            model().clearScripts();
            if (!module->waitIdle() || model().enrolledSlots().size() != held || !claimUnlessATimeWasMissed(user)) {
                ADD_FAILURE() << "after a failed attempt of " << method.toStdString()
                              << " the module did not serve again unchanged";
                return reply;
            }
        }
    }

    // Starts everything, claims the module for alice and enrolls `fingers`
    // of hers, in this order.
    void startClaimedByAliceWith(const QStringList &fingers)
    {
        ASSERT_TRUE(start());
        ASSERT_TRUE(claimUnlessATimeWasMissed("alice"));
        for (const QString &finger : fingers)
            ASSERT_EQ(enroll("alice", finger), 0) << finger.toStdString();
    }

    // The service may write a line after the answer or the signal it logs
    // has reached the client: the log is read until it shows the text, or
    // 10 s have passed.
    bool logHas(const std::string &text) const
    {
        for (int waitedMs = 0;; waitedMs += 20) {
            if (service->log().find(text) != std::string::npos)
                return true;
            if (waitedMs >= 10000)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // How many times the service's log shows `text` so far.
    size_t logCount(const std::string &text) const
    {
        const std::string log = service->log();
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++n;
        return n;
    }

    modsim::ModuleModel &model() { return module->model(); }
    std::string recordBase() const { return records.path() + "/base/"; }
    std::string userDir(const std::string &id) const { return recordBase() + id + "/"; }
    // Names of a user's record files (digits only) and of its pending markers.
    std::set<std::string> recordNames(const std::string &user) const
    {
        std::set<std::string> out;
        for (const std::string &e : dirEntries(userDir(user)))
            if (e.find_first_not_of("0123456789") == std::string::npos)
                out.insert(e);
        return out;
    }
    std::set<std::string> markerNames(const std::string &user) const
    {
        std::set<std::string> out;
        for (const std::string &e : dirEntries(userDir(user)))
            if (e.rfind(".pending.", 0) == 0)
                out.insert(e);
        return out;
    }

    // Runs `then` right after the module has carried out the n-th next
    // command of this code, before its answer leaves.
    void afterNth(uint8_t code, int n, std::function<void()> then)
    {
        model().afterCommand(code, [this, code, n, then] {
            if (n > 1)
                afterNth(code, n - 1, then);
            else
                then();
            return false;
        });
    }

    Client &newClient(const QString &name, bool anySender = false)
    {
        clients.push_back(std::make_unique<Client>(bus->address(), name, anySender));
        return *clients.back();
    }

    // A whole enrollment with `presses` accepted presses; the final code.
    int enroll(const QString &id, const QString &finger, unsigned presses = 4)
    {
        model().queueGoodPresses(presses);
        const size_t before = finals();
        if (!client->ok("Enroll", {id, finger}))
            return -100;
        if (!client->waitFor([&] { return finals() > before; }))
            return -101;
        return lastEnroll().code;
    }

    // One verification with the module answering `match`; the VerifyStatus code.
    int verify(bool match)
    {
        if (match)
            model().queueVerifyMatch();
        else
            model().queueVerifyNoMatch();
        const size_t before = client->signalsNamed("VerifyStatus").size();
        if (!client->ok("Verify", {QString("any")}))
            return -100;
        if (!client->waitVerifyStatus(static_cast<int>(before) + 1))
            return -101;
        return client->signalsNamed("VerifyStatus").back().code;
    }

    size_t finals() const
    {
        size_t n = 0;
        for (const StatusSignal &s : client->signalsNamed("EnrollStatus"))
            n += isFinalEnrollCode(s.code) ? 1 : 0;
        return n;
    }

    StatusSignal lastEnroll() const
    {
        const auto all = client->signalsNamed("EnrollStatus");
        return all.empty() ? StatusSignal{} : all.back();
    }

    TempDir records;
    std::unique_ptr<PrivateBus> bus;
    std::unique_ptr<SimulatedModule> module;
    int launchAttempts = 0;  // the starts that the last launch() made
    std::unique_ptr<ServiceProcess> service;
    std::unique_ptr<Client> client;
    std::vector<std::unique_ptr<Client>> clients;
};

}  // namespace svctest
