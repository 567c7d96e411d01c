// Names of the library's return codes (COSAPI_RET_*), for what the programs
// print and log and what the tests report: one table, made from COSAPI.h.
#pragma once

#include <cstdint>
#include <string>

namespace retnames {

// One code and its name: the macro's name behind COSAPI_RET_ ("ARGUMENTBAD").
struct Entry {
    uint32_t code;
    const char *name;
};

// Every row, in the header's order.
struct Rows {
    const Entry *first;
    const Entry *last;
    const Entry *begin() const { return first; }
    const Entry *end() const { return last; }
};
Rows all();

// The name of a library code; null for a value that is none.
const char *name(uint32_t code);

// The code in hexadecimal and its name, for logs and messages:
// "0x80000002 ARGUMENTBAD", or "0x00000001 (no library code)".
std::string describe(uint32_t code);

}  // namespace retnames
