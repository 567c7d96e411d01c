// Console streams of the module test console: formatted output, the line
// reader every prompt goes through, and the sticky end-of-input state.
#include "ConsoleIo.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

FILE *g_in = nullptr;
FILE *g_out = nullptr;
bool g_ended = false;

}  // namespace

void conSetStreams(FILE *in, FILE *out)
{
    g_in = in;
    g_out = out;
    g_ended = false;
}

FILE *conIn()
{
    return g_in ? g_in : stdin;
}
FILE *conOut()
{
    return g_out ? g_out : stdout;
}

bool conInputEnded()
{
    return g_ended;
}

int conPrintf(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = vfprintf(conOut(), format, args);
    va_end(args);
    return n;
}

int conPuts(const char *text)
{
    FILE *out = conOut();
    if (fputs(text, out) == EOF || fputc('\n', out) == EOF)
        return EOF;
    return 1;
}

void conFlush()
{
    fflush(conOut());
}

namespace {

// Everything the operator was asked must be visible before the read blocks,
// on a terminal and through a pipe alike.
bool beginRead()
{
    conFlush();
    return !g_ended;
}

// A character of the input; EOF also sets the end state.
int nextChar()
{
    const int c = fgetc(conIn());
    if (c == EOF)
        g_ended = true;
    return c;
}

bool blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// Longer lines are no number of any prompt (blanks around it included).
constexpr size_t kMaxNumberLine = 64;

// `text` (of `len` bytes, blanks already removed) as a decimal number inside
// [min, max]: a sign and digits, nothing else.
bool parseNumber(const char *text, size_t len, long long min, long long max, long long *value)
{
    if (len == 0)
        return false;
    errno = 0;
    char *end = nullptr;
    const long long v = strtoll(text, &end, 10);
    if (errno != 0 || end != text + len || min > v || v > max)
        return false;
    *value = v;
    return true;
}

// One line as a number of [min, max]; see conReadInt.
int readNumber(long long min, long long max, long long *value)
{
    char line[kMaxNumberLine + 1];
    const int n = conReadAnswer(line, sizeof line);
    if (n == -1)
        return -1;
    return n >= 0 && parseNumber(line, static_cast<size_t>(n), min, max, value) ? 1 : 0;
}

}  // namespace

int conReadLine(char *buffer, size_t size)
{
    if (!buffer || size == 0)
        return -1;
    buffer[0] = '\0';
    if (!beginRead())
        return -1;
    int c = nextChar();
    if (c == EOF)
        return -1;
    size_t len = 0;
    bool tooLong = false;
    for (; c != EOF && c != '\n'; c = nextChar()) {
        if (len + 1 < size)
            buffer[len++] = static_cast<char>(c);
        else
            tooLong = true;
    }
    if (tooLong) {
        buffer[0] = '\0';
        return kLineTooLong;
    }
    buffer[len] = '\0';
    return static_cast<int>(len);
}

int conReadAnswer(char *buffer, size_t size)
{
    const int n = conReadLine(buffer, size);
    if (n <= 0)
        return n;
    size_t first = 0, last = static_cast<size_t>(n);
    while (first < last && blank(buffer[first]))
        ++first;
    while (last > first && blank(buffer[last - 1]))
        --last;
    memmove(buffer, buffer + first, last - first);
    buffer[last - first] = '\0';
    return static_cast<int>(last - first);
}

int conReadInt(int32_t *value)
{
    long long v = *value;
    const int r = readNumber(INT32_MIN, INT32_MAX, &v);
    *value = static_cast<int32_t>(v);
    return r;
}

int conReadSize(int64_t *value)
{
    long long v = *value;
    const int r = readNumber(INT64_MIN, INT64_MAX, &v);
    *value = static_cast<int64_t>(v);
    return r;
}

int conReadEnter()
{
    char line[2];
    return conReadLine(line, sizeof line) == -1 ? -1 : 0;
}
