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

// Reads one number as scanf("%d") / scanf("%zd") would (blanks and newlines
// before it skipped) and then discards the one character behind it (normally
// the newline). Returns 1 when a number was read; 0 when the word read is not
// a number of the type's range (the value is kept and the rest of that line
// is dropped); -1 at end of input (the value is kept).
int conReadInt(int32_t *value);
int conReadSize(int64_t *value);

// One character as getchar() gives it; EOF (and the end state) at end of input.
int conReadChar();

// One line as fgets() reads it into `size` bytes, without its newline.
// Returns the text length, or -1 at end of input.
int conReadLine(char *buffer, size_t size);
