// The service's table of what is done with a module's code, checked against
// the decisions the worker and the listing made before there was one table,
// with what changed since: a module whose session another host reset.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "COSAPI.h"
#include "ModuleCodes.h"
#include "ReturnCodeNames.h"

namespace svctest {
namespace {

using tsfinger::CodeAction;
using tsfinger::CodeSituation;

// The decisions as they were made, each by its own set of codes and in its
// own order (a verification poll asked whether to retry before whether to
// poll on, so the failures both sets held were retried).
struct FormerDecisions {
    std::set<uint32_t> enrollKeepsPolling{COSAPI_RET_DEV_WAITING,          COSAPI_RET_DEV_FP_GOOG_FINGER,
                                          COSAPI_RET_DEV_FP_REDUNDANT,     COSAPI_RET_DEV_FP_BAD_IMAGE,
                                          COSAPI_RET_DEV_FP_NO_FINGER,     COSAPI_RET_DEV_FP_NOT_FULL_FINGER,
                                          COSAPI_RET_DEV_FP_WAIT_FINGEROFF};
    std::set<uint32_t> verifyRetries{COSAPI_RET_COMMUNICATE_FAIL, COSAPI_RET_DEV_TIMEOUT, COSAPI_RET_UNKOWN,
                                     COSAPI_RET_DEV_BUSY};
    std::set<uint32_t> verifyKeepsPolling{COSAPI_RET_DEV_WAITING,      COSAPI_RET_DEV_TIMEOUT,
                                          COSAPI_RET_COMMUNICATE_FAIL, COSAPI_RET_UNKOWN,
                                          COSAPI_RET_DEV_BUSY,         COSAPI_RET_DEV_FP_WAIT_FINGEROFF};
    std::set<uint32_t> verifyReconnectsOnce{COSAPI_RET_DEV_TIMEOUT, COSAPI_RET_COMMUNICATE_FAIL, COSAPI_RET_UNKOWN,
                                            COSAPI_RET_CRYPTO_FAIL, COSAPI_RET_DEV_BUSY};
    std::set<uint32_t> listReconnects{COSAPI_RET_DEV_TIMEOUT, COSAPI_RET_COMMUNICATE_FAIL, COSAPI_RET_UNKOWN,
                                      COSAPI_RET_CRYPTO_FAIL, COSAPI_RET_CONNECT_FAIL,     COSAPI_RET_DEV_BUSY};
    // No single exchange of a worker reconnected.
    std::set<uint32_t> exchangeReconnects{};

    // Since: a module whose session another host reset asks for every
    // encrypted command again (NEED_RESEND), or its answers do not decrypt
    // (CRYPTO_FAIL). NEED_RESEND is a lost link where one is handled (an
    // enrollment ends, a verification retries in place and reconnects once,
    // a listing reconnects), and both reconnect a worker's single exchange,
    // which is then made again. Before, NEED_RESEND ended everything, and
    // every enrollment and verification failed until the service restarted.
    FormerDecisions()
    {
        verifyRetries.insert(COSAPI_RET_DEV_NEED_RESEND);
        verifyReconnectsOnce.insert(COSAPI_RET_DEV_NEED_RESEND);
        listReconnects.insert(COSAPI_RET_DEV_NEED_RESEND);
        exchangeReconnects.insert({COSAPI_RET_DEV_NEED_RESEND, COSAPI_RET_CRYPTO_FAIL});
        // Since: the library refuses a poll on a connection that runs no
        // operation of its kind (STATE_INVALID): a reconnection on the way
        // closed the one that ran the verification, which ended it there, so
        // the verification restarts in place as after a lost link.
        verifyRetries.insert(COSAPI_RET_DEV_STATE_INVALID);
    }

    CodeAction operator()(uint32_t code, CodeSituation where) const
    {
        switch (where) {
        case CodeSituation::EnrollPoll:
            return enrollKeepsPolling.count(code) ? CodeAction::KeepPolling : CodeAction::End;
        case CodeSituation::VerifyPoll:
            if (verifyRetries.count(code))
                return CodeAction::Retry;
            return verifyKeepsPolling.count(code) ? CodeAction::KeepPolling : CodeAction::End;
        case CodeSituation::VerifyAttempt:
            return verifyReconnectsOnce.count(code) ? CodeAction::Reconnect : CodeAction::End;
        case CodeSituation::Listing:
            return listReconnects.count(code) ? CodeAction::Reconnect : CodeAction::End;
        case CodeSituation::Exchange:
            return exchangeReconnects.count(code) ? CodeAction::Reconnect : CodeAction::End;
        }
        return CodeAction::End;
    }
};

const char *actionName(CodeAction a)
{
    switch (a) {
    case CodeAction::End:
        return "end";
    case CodeAction::KeepPolling:
        return "keep polling";
    case CodeAction::Retry:
        return "retry";
    case CodeAction::Reconnect:
        return "reconnect";
    }
    return "?";
}

const char *situationName(CodeSituation s)
{
    switch (s) {
    case CodeSituation::EnrollPoll:
        return "enrollment poll";
    case CodeSituation::VerifyPoll:
        return "verification poll";
    case CodeSituation::VerifyAttempt:
        return "end of a verification attempt";
    case CodeSituation::Listing:
        return "listing";
    case CodeSituation::Exchange:
        return "single exchange of a worker";
    }
    return "?";
}

TEST(ModuleCodes, EveryCodeIsHandledInEverySituationAsBeforeOrAsASessionReset)
{
    // Every library code, and numbers that are none (the common utilities'
    // codes share the library's range).
    std::vector<uint32_t> codes = {0x00000001u, 0x7FFFFFFFu, 0x80000000u, 0x80000056u, 0x8000FFFFu, 0xFFFFFFFFu};
    for (const retnames::Entry &e : retnames::all())
        codes.push_back(e.code);
    const FormerDecisions former;
    for (CodeSituation where : {CodeSituation::EnrollPoll, CodeSituation::VerifyPoll, CodeSituation::VerifyAttempt,
                                CodeSituation::Listing, CodeSituation::Exchange})
        for (uint32_t code : codes)
            EXPECT_STREQ(actionName(tsfinger::codeAction(code, where)), actionName(former(code, where)))
                << situationName(where) << ": " << retnames::describe(code);
}

}  // namespace
}  // namespace svctest
