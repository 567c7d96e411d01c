// The names the service's log gives the codes it shows, from the programs'
// one table of return-code names; and the one table of what the worker and
// the methods that talk to the module do with a code, situation by situation.
#include "ModuleCodes.h"

#include "COSAPI.h"
#include "ReturnCodeNames.h"

namespace tsfinger {

namespace {

constexpr CodeAction End = CodeAction::End;
constexpr CodeAction Poll = CodeAction::KeepPolling;
constexpr CodeAction Retry = CodeAction::Retry;
constexpr CodeAction Reconnect = CodeAction::Reconnect;

struct Row {
    uint32_t code;
    CodeAction enrollPoll;
    CodeAction verifyPoll;
    CodeAction verifyAttempt;
    CodeAction listing;
    CodeAction exchange;
};

// Every code that does more than end what it answers. The situations differ
// where the operations do:
// - A press state keeps an enrollment polling (the worker reports the press);
//   a verification polls on only while the module waits for a finger or for
//   it to lift.
// - A failed exchange (time-out, lost link, unknown answer, busy module) ends
//   an enrollment, a lost link as "disconnected"; it restarts a verification
//   in place (the connection probed, the command sent again), and once more
//   after a full reconnection; a listing reconnects once.
// - A failed cryptographic step is not retried in place, where the connection
//   would keep its session key; a full reconnection sends a new one.
// - A connection that could not be opened is reconnected only by the
//   listing, which opens the connection itself.
// - A module that answers, but no longer on this connection's channel (its
//   session was reset by another host: it asks for every encrypted command
//   again, or its answers do not decrypt), is as good as lost to this
//   connection: it is handled as a lost link, and a worker's single exchange
//   reconnects it (a new session key) and is made again, once. An exchange
//   whose module did not answer at all is not: a worker waits for one
//   exchange at most.
// - A poll that the library refuses as belonging to no operation of its
//   connection (the verification ended with the connection that ran it,
//   which a reconnection on the way closed) restarts a verification as a
//   lost link does.
// clang-format off
constexpr Row kRows[] = {
    // code                              enroll poll  verify poll  verify attempt  listing    exchange
    {COSAPI_RET_DEV_WAITING,             Poll,        Poll,        End,            End,       End},
    {COSAPI_RET_DEV_FP_WAIT_FINGEROFF,   Poll,        Poll,        End,            End,       End},
    {COSAPI_RET_DEV_FP_GOOG_FINGER,      Poll,        End,         End,            End,       End},
    {COSAPI_RET_DEV_FP_REDUNDANT,        Poll,        End,         End,            End,       End},
    {COSAPI_RET_DEV_FP_BAD_IMAGE,        Poll,        End,         End,            End,       End},
    {COSAPI_RET_DEV_FP_NO_FINGER,        Poll,        End,         End,            End,       End},
    {COSAPI_RET_DEV_FP_NOT_FULL_FINGER,  Poll,        End,         End,            End,       End},
    {COSAPI_RET_COMMUNICATE_FAIL,        End,         Retry,       Reconnect,      Reconnect, End},
    {COSAPI_RET_DEV_TIMEOUT,             End,         Retry,       Reconnect,      Reconnect, End},
    {COSAPI_RET_UNKOWN,                  End,         Retry,       Reconnect,      Reconnect, End},
    {COSAPI_RET_DEV_BUSY,                End,         Retry,       Reconnect,      Reconnect, End},
    {COSAPI_RET_DEV_NEED_RESEND,         End,         Retry,       Reconnect,      Reconnect, Reconnect},
    {COSAPI_RET_CRYPTO_FAIL,             End,         End,         Reconnect,      Reconnect, Reconnect},
    {COSAPI_RET_CONNECT_FAIL,            End,         End,         End,            Reconnect, End},
    {COSAPI_RET_DEV_STATE_INVALID,       End,         Retry,       End,            End,       End},
};
// clang-format on

}  // namespace

const char *codeName(uint32_t code)
{
    const char *name = retnames::name(code);
    return name != nullptr ? name : "(no library code)";
}

CodeAction codeAction(uint32_t code, CodeSituation where)
{
    for (const Row &row : kRows) {
        if (row.code != code)
            continue;
        switch (where) {
        case CodeSituation::EnrollPoll:
            return row.enrollPoll;
        case CodeSituation::VerifyPoll:
            return row.verifyPoll;
        case CodeSituation::VerifyAttempt:
            return row.verifyAttempt;
        case CodeSituation::Listing:
            return row.listing;
        case CodeSituation::Exchange:
            return row.exchange;
        }
    }
    return End;
}

}  // namespace tsfinger
