// A client's string as the service's log writes it: every byte that could
// start a line, hide text or pose as an escape is visible, and the log
// carries at most 256 bytes of it, cut between two characters.
#include <gtest/gtest.h>

#include <QString>

#include <string>
#include <vector>

#include "LoggedText.h"

namespace svctest {
namespace {

using tsfinger::logged;

std::string times(size_t n, const std::string &s)
{
    std::string out;
    for (size_t i = 0; i < n; ++i)
        out += s;
    return out;
}

TEST(LoggedText, EscapesAndCuts)
{
    struct Row {
        const char *what;
        std::string text;
        std::string log;
    };
    const std::string forged = "[2026-01-01 00:00:00] Leave Claim, iRtn=0x0 OK";
    const std::vector<Row> rows = {
        {"plain text", "alice", "alice"},
        {"the empty string", "", ""},
        {"a line feed", "f\n" + forged, "f\\n" + forged},
        {"a carriage return", "f\r" + forged, "f\\r" + forged},
        {"a tab", "a\tb", "a\\tb"},
        {"other controls and DEL", std::string("\x01\x1b[2J\x1f\x7f", 7), "\\x01\\x1b[2J\\x1f\\x7f"},
        {"a backslash, so that no text poses as an escape", "a\\nb\\x0a", "a\\\\nb\\\\x0a"},
        {"C1 controls, U+0080 to U+009F",
         "a\xc2\x80"
         "b\xc2\x85"
         "c\xc2\x9f",
         "a\\xc2\\x80b\\xc2\\x85c\\xc2\\x9f"},
        {"the characters beside them", "\xc2\xa0\xc3\xa9\xe2\x80\x94\xf0\x9f\x91\x8d",
         "\xc2\xa0\xc3\xa9\xe2\x80\x94\xf0\x9f\x91\x8d"},
        {"bytes that are not UTF-8",
         "a\xff"
         "b\xc3",
         "a\\xffb\\xc3"},
        {"a sequence cut short",
         "\xe2\x80"
         "x",
         "\\xe2\\x80x"},
        {"an overlong form", "\xc0\x8a\xe0\x80\x8a", "\\xc0\\x8a\\xe0\\x80\\x8a"},
        {"a surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        // The bound holds for the form the log carries.
        {"256 bytes", std::string(256, 'x'), std::string(256, 'x')},
        {"257 bytes", std::string(257, 'x'), std::string(256, 'x') + "...(257 characters)"},
        {"511 bytes", std::string(511, 'L'), std::string(256, 'L') + "...(511 characters)"},
        {"escapes past the bound", std::string(200, '\n'), times(128, "\\n") + "...(200 characters)"},
        {"never inside an escape", std::string(255, 'x') + "\t", std::string(255, 'x') + "...(256 characters)"},
        {"nor inside \\xNN", std::string(253, 'x') + "\x01", std::string(253, 'x') + "...(254 characters)"},
        {"nor inside a character", std::string(255, 'x') + "\xc3\xa9", std::string(255, 'x') + "...(256 characters)"},
        {"a byte not UTF-8 counts as one character", std::string(256, 'x') + "\xff\xfe",
         std::string(256, 'x') + "...(258 characters)"},
        {"a character counts once, whatever its bytes", times(200, "\xc3\xa9"),
         times(128, "\xc3\xa9") + "...(200 characters)"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(logged(r.text), r.log);
        // A client's string over the bus is UTF-8: the same text, as sent.
        const QString sent = QString::fromUtf8(r.text.data(), static_cast<int>(r.text.size()));
        if (sent.toStdString() == r.text) {
            EXPECT_EQ(logged(sent), r.log) << "the string as a client sends it";
        }
    }
}

}  // namespace
}  // namespace svctest
