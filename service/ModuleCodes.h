// What the service makes of a code its module or the library answers: the
// name its log shows beside the number.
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

}  // namespace tsfinger
