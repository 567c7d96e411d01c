// What the service makes of a code its module or the library answers: the
// name its log shows beside the number, and what the worker and the methods
// that talk to the module do with it (one table, ModuleCodes.cpp).
#pragma once

#include <cstdint>

namespace tsfinger {

// The name the log shows beside a code's number: the library's name
// ("CONNECT_FAIL", "OK"), "(no library code)" for a number that is none.
// Every code the service shows is the library's: the one step that gets
// another kind of code, the genuineness check (the common utilities'
// COMMUTIL_RET_*, whose numbers overlap the library's), converts it.
const char *codeName(uint32_t code);

// Where a code is answered.
enum class CodeSituation {
    EnrollPoll,     // a press-state poll of a running enrollment
    VerifyPoll,     // a state poll of a running verification
    VerifyAttempt,  // the end of a whole verification attempt
    Listing,        // ListFingers' connection and listing steps
    Exchange,       // a worker's single exchange outside the polls: an enrollment's first, its closing abort
};

// What is done with the code there. Any code not in the table ends the step
// with that code as its result (0 included: the step is done).
enum class CodeAction {
    End,          // the operation, or the step, ends with this code
    KeepPolling,  // poll the module again
    Retry,        // reconnect in place and restart the command, at most three times
    Reconnect,    // a full reconnection, then the whole attempt or listing once more
};

CodeAction codeAction(uint32_t code, CodeSituation where);

}  // namespace tsfinger
