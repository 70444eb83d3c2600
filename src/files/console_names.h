// Names typed at and shown on a Windows console go through its wide characters, so that they
// come through whole in any code page. Elsewhere, and when a standard stream is a pipe or a
// file, the console is bytes like any stream, and these leave the work to the caller.
#pragma once

#include <cstddef>

// Reads one line typed at the console into name, a buffer of capacity bytes, in UTF-8: what
// fits is kept with its terminator, the line end is not. Sets *length to the whole line's
// length in UTF-8 (more than capacity - 1 means it was cut). False, reading nothing, when
// standard input is no console.
bool read_console_name(char *name, std::size_t capacity, std::size_t *length);

// Writes name to the console; false, writing nothing, when standard output is no console or
// the name cannot be decoded.
bool write_console_name(const char *name);
