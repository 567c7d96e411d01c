// Console streams of the module test console: formatted output, number and
// line input with scanf/fgets semantics, and the sticky end-of-input state.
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

bool blank(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Longer words are no number of any prompt.
constexpr size_t kMaxWord = 32;

// One word of the input as scanf("%d") sees a number: blanks and newlines
// before it are skipped, and the one character behind it (normally the
// newline) is taken with it. A word that is a decimal number inside
// [min, max] is stored. Any other word is no answer at all: the value stays
// as it was and the rest of the word's line is dropped, so that it is not
// read again character by character as further answers.
int readNumber(long long min, long long max, long long *value)
{
    if (!beginRead())
        return -1;
    int c;
    do {
        c = nextChar();
    } while (blank(c));
    if (c == EOF)
        return -1;
    char word[kMaxWord + 1];
    size_t len = 0;
    bool tooLong = false;
    for (; c != EOF && !blank(c); c = nextChar()) {
        if (len < kMaxWord)
            word[len++] = static_cast<char>(c);
        else
            tooLong = true;
    }
    word[len] = '\0';
    if (!tooLong) {
        errno = 0;
        char *end = nullptr;
        const long long v = strtoll(word, &end, 10);
        if (errno == 0 && *end == '\0' && min <= v && v <= max) {
            *value = v;
            return 1;
        }
    }
    while (c != '\n' && c != EOF)
        c = nextChar();
    return 0;
}

}  // namespace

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

int conReadChar()
{
    return beginRead() ? nextChar() : EOF;
}

int conReadLine(char *buffer, size_t size)
{
    if (!buffer || size == 0 || !beginRead())
        return -1;
    if (!fgets(buffer, static_cast<int>(size), conIn())) {
        g_ended = true;
        buffer[0] = '\0';
        return -1;
    }
    size_t n = strlen(buffer);
    if (n > 0 && buffer[n - 1] == '\n')
        buffer[--n] = '\0';
    return static_cast<int>(n);
}
