// The table of return-code names. Its rows are generated from the
// COSAPI_RET_* macros of COSAPI.h (see CMakeLists.txt).
#include "ReturnCodeNames.h"

#include <cstdio>
#include <iterator>

#include "COSAPI.h"

namespace retnames {

namespace {
const Entry kRows[] = {
#include "ReturnCodeRows.inc"
};
}  // namespace

Rows all()
{
    return Rows{std::begin(kRows), std::end(kRows)};
}

const char *name(uint32_t code)
{
    for (const Entry &e : kRows)
        if (e.code == code)
            return e.name;
    return nullptr;
}

std::string describe(uint32_t code)
{
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X ", static_cast<unsigned>(code));
    const char *n = name(code);
    return std::string(hex) + (n != nullptr ? n : "(no library code)");
}

}  // namespace retnames
