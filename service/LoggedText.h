// A client's string as the service's log shows it: bounded, and with every
// byte that could start a line, hide text or pose as an escape made visible.
#pragma once

#include <QString>

#include <cstddef>
#include <string>
#include <string_view>

namespace tsfinger {

// The most bytes the log carries of one client string, escapes included.
constexpr size_t kLoggedTextBytes = 256;

// `text` (UTF-8 as a client or a record file gave it) for a log line. A line
// feed, carriage return and tab are written "\n", "\r" and "\t"; every other
// control byte (below 0x20, DEL), each byte of a C1 control (U+0080 to
// U+009F) and each byte that is not part of valid UTF-8 is "\xNN" (two
// lowercase hexadecimal digits); a backslash is "\\", so that no text can
// pose as an escape. Everything else is written as it is. When that form is
// longer than kLoggedTextBytes it is cut before the first character or escape
// that would pass the bound, never inside one, and "...(N characters)"
// follows: N counts the whole text's characters, a byte that is not UTF-8
// as one.
std::string logged(std::string_view text);
// The same for a string a client sent over the bus.
std::string logged(const QString &text);

}  // namespace tsfinger
