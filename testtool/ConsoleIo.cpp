// Console streams of the module test console: formatted output, number and
// line input with scanf/fgets semantics, and the sticky end-of-input state.
#include "ConsoleIo.h"

#include <cstdarg>
#include <cstring>
#include <sys/types.h>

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

// The character behind a number (or the one that is not a number).
void discardOne()
{
    if (fgetc(conIn()) == EOF)
        g_ended = true;
}

template <typename T>
int readNumber(const char *format, T *value)
{
    if (!beginRead())
        return -1;
    T v = *value;
    const int n = fscanf(conIn(), format, &v);
    if (n == EOF) {
        g_ended = true;
        return -1;
    }
    if (n == 1)
        *value = v;
    discardOne();
    return n == 1 ? 1 : 0;
}

}  // namespace

int conReadInt(int32_t *value)
{
    int v = *value;
    const int r = readNumber("%d", &v);
    *value = v;
    return r;
}

int conReadSize(int64_t *value)
{
    ssize_t v = static_cast<ssize_t>(*value);
    const int r = readNumber("%zd", &v);
    *value = v;
    return r;
}

int conReadChar()
{
    if (!beginRead())
        return EOF;
    const int c = fgetc(conIn());
    if (c == EOF)
        g_ended = true;
    return c;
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
