// Console line input shared by the dialogs and the failure reports.
#pragma once

#include <cstddef>

// Writes a fixed message to standard output.
void print(const char *text);

// Writes a message, then an empty line: the dialogs set every message apart so.
void print_paragraph(const char *text);

// Hands what was printed to standard output over now, rather than at the program's end: a
// reader of it that is gone (quendivar | head) ends the run here, by SIGPIPE.
void show_printed();

// Reads one whole line of standard input into text, a buffer of capacity bytes, keeping what
// fits with its terminator and dropping the rest, so an answer of any length is safe.
// The newline and one CR before it are not kept; at end of input the text stays empty.
// Standard output is flushed first, so every prompt is visible before the wait.
// Returns the length of the whole line as typed; more than capacity - 1 means it was cut.
std::size_t read_line(char *text, std::size_t capacity);

// Waits for one line of standard input, of any length, and discards it.
void discard_line();

// Reads a file name as read_line does. On Windows a name typed in the console is read as the
// console's wide characters, whatever its code page, and kept in UTF-8.
std::size_t read_name_line(char *name, std::size_t capacity);

// Writes a name as it was typed; on a Windows console through its wide characters, so that
// the console shows it in any code page.
void print_name(const char *name);
