// The one check every D-Bus method passes before it acts: which callers may
// call it, and whether the module's claim by another client forbids it.
#pragma once

#include <cstdint>
#include <string>

namespace tsfinger {

enum class Method {
    Claim,
    Enroll,
    StopEnroll,
    Verify,
    StopVerify,
    DeleteFinger,
    DeleteAllFingers,
    ListFingers,
    RenameFinger,
    EmitEnrollStatus,
    EmitVerifyStatus,
    EmitTouch,
};

const char *methodName(Method m);

// Who calls: the caller's unique connection name and user id, or the
// service itself (a worker's status relayed on the main thread).
struct Caller {
    bool fromBus = false;
    std::string connection;
    uint32_t uid = 0;
};

enum class ClaimRule {
    Anytime,        // whoever holds the claim
    OwnerIfClaimed  // refused to every connection but the claiming one while claimed
};

struct MethodRule {
    bool rootOnly;  // only uid 0 may call it over the bus
    ClaimRule claim;
};

struct Verdict {
    bool allowed = true;
    std::string reason;  // why not, for the error reply and the log
};

class ClaimGate {
public:
    static MethodRule ruleOf(Method m);

    Verdict check(Method m, const Caller &caller) const;

    // The claim session: the connection that claimed the module.
    void claim(const std::string &connection) { owner_ = connection; }
    void release() { owner_.clear(); }
    bool claimed() const { return !owner_.empty(); }
    const std::string &owner() const { return owner_; }
    bool isOwner(const Caller &caller) const { return !caller.fromBus || caller.connection == owner_; }

private:
    std::string owner_;
};

}  // namespace tsfinger
