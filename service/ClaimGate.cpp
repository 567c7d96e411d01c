// Access rules of the fingerprint service's D-Bus methods.
#include "ClaimGate.h"

namespace tsfinger {

namespace {

// Keeps one access rule per D-Bus method in a table and decides whether a caller may run a method.
// check looks up the method's row and lets the service's own relays through. It then refuses
// non-root callers of root-only methods, and refuses callers of owner-only methods while another
// connection holds the claim. The claim state is ClaimGate's owner_ string, set by claim and
// cleared by release.
struct Row {
    Method method;
    const char *name;
    MethodRule rule;
};

// One row per method: name, root only, claim rule.
const Row kRules[] = {
    {Method::Claim, "Claim", {false, ClaimRule::OwnerIfClaimed}},
    {Method::Enroll, "Enroll", {false, ClaimRule::OwnerIfClaimed}},
    {Method::StopEnroll, "StopEnroll", {false, ClaimRule::OwnerIfClaimed}},
    {Method::Verify, "Verify", {false, ClaimRule::OwnerIfClaimed}},
    {Method::StopVerify, "StopVerify", {false, ClaimRule::OwnerIfClaimed}},
    {Method::DeleteFinger, "DeleteFinger", {false, ClaimRule::OwnerIfClaimed}},
    {Method::DeleteAllFingers, "DeleteAllFingers", {false, ClaimRule::OwnerIfClaimed}},
    {Method::ListFingers, "ListFingers", {false, ClaimRule::Anytime}},
    {Method::RenameFinger, "RenameFinger", {false, ClaimRule::OwnerIfClaimed}},
    {Method::EmitEnrollStatus, "EmitEnrollStatus", {true, ClaimRule::Anytime}},
    {Method::EmitVerifyStatus, "EmitVerifyStatus", {true, ClaimRule::Anytime}},
    {Method::EmitTouch, "EmitTouch", {true, ClaimRule::Anytime}},
};

const Row &rowOf(Method m)
{
    for (const Row &r : kRules)
        if (r.method == m)
            return r;
    // A method missing from the table falls back to the Claim row, taking its name and rule.
    return kRules[0];
}

}  // namespace

const char *methodName(Method m)
{
    return rowOf(m).name;
}

MethodRule ClaimGate::ruleOf(Method m)
{
    return rowOf(m).rule;
}

Verdict ClaimGate::check(Method m, const Caller &caller) const
{
    Verdict v;
    // A default Verdict allows, so internal calls skip both checks.
    if (!caller.fromBus)
        return v;  // the service's own relay of a worker's status
    const MethodRule rule = ruleOf(m);
    if (rule.rootOnly && caller.uid != 0) {
        v.allowed = false;
        v.reason = "only root may call this method";
        return v;
    }
    // Tested after the root rule, so a caller failing both gets the root reason.
    if (rule.claim == ClaimRule::OwnerIfClaimed && claimed() && !isOwner(caller)) {
        v.allowed = false;
        v.reason = "the device is claimed by another client";
        return v;
    }
    return v;
}

}  // namespace tsfinger
