// Console streams of the module test console: where the menus and test cases
// print, where the prompts read, and the one place that notices end of input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The streams default to stdin and stdout; unit tests point them at memory
// or temporary files. Setting them clears the end-of-input state.
void conSetStreams(FILE *in, FILE *out);
FILE *conIn();
FILE *conOut();

// True once a read met the end of input. It stays set: every later read
// reports the end at once, so every menu and prompt unwinds to the top.
bool conInputEnded();

int conPrintf(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Text and a newline, as puts does.
int conPuts(const char *text);
void conFlush();

// Every prompt reads one whole line of input: one line is one answer, and
// nothing of a line is left over for the next prompt.

// A line that did not fit the reader's buffer.
constexpr int kLineTooLong = -2;

// Reads one line, its newline included, and stores the text without the
// newline, NUL-terminated, in `buffer`. Returns the text length; -1 at end of
// input (a last line without a newline is still a line); kLineTooLong when
// the text is longer than size - 1 bytes: then the whole line is read and
// dropped (`buffer` holds ""), so that it is refused as one answer and never
// taken as several.
int conReadLine(char *buffer, size_t size);

// As conReadLine, with the blanks around the answer removed (spaces, tabs,
// a carriage return).
int conReadAnswer(char *buffer, size_t size);

// Reads one line as a number: a decimal number of the type's range, with
// nothing but blanks around it. Returns 1 with the number in *value; 0 when
// the line is anything else (two numbers, a word, an empty or an over-long
// line; *value is kept); -1 at end of input (*value is kept).
int conReadInt(int32_t *value);
int conReadSize(int64_t *value);

// Waits for the operator to press Enter: one line, whatever it holds, is
// read and dropped. 0, or -1 at end of input.
int conReadEnter();
