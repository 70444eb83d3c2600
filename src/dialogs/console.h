// Console line input shared by the dialogs and the failure reports.
#pragma once

#include <cstddef>

// Writes a fixed message to standard output.
void print(const char *text);

// Writes a message, then an empty line: the dialogs set every message apart so.
void print_paragraph(const char *text);

// Reads one whole line of standard input into text, a buffer of capacity bytes, keeping what
// fits with its terminator and dropping the rest, so an answer of any length is safe.
// The newline and one CR before it are not kept; at end of input the text stays empty.
// Standard output is flushed first, so every prompt is visible before the wait.
// Returns the length of the whole line as typed; more than capacity - 1 means it was cut.
std::size_t read_line(char *text, std::size_t capacity);

// Waits for one line of standard input, of any length, and discards it.
void discard_line();
