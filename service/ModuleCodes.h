// What the service makes of a code its module or the library answers: the
// name its log shows beside the number, and what the worker and the methods
// that talk to the module do with it (one table, ModuleCodes.cpp).
#pragma once

#include <cstdint>

namespace tsfinger {

// Where a code comes from. The connection's genuineness check passes on the
// common utilities' code unconverted (COMMUTIL_RET_*), whose numbers overlap
// the library's: 0x8000000e is a signature that does not verify there, not
// the library's IN_DATA_INVALID.
enum class CodeOrigin { Library, CommonUtility };

// The name the log shows beside a code's number: the library's name
// ("CONNECT_FAIL", "OK"), "(no library code)" for a number that is none, and
// "(common-utility code)" for a code of the common utilities.
const char *codeName(uint32_t code, CodeOrigin origin = CodeOrigin::Library);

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
