// A file that records are appended to whole, one open at a time. A record goes out in one
// write to the file opened for appending, so the records of programs appending side by side
// never mix, and a record that cannot be written whole is taken back, so the file only ever
// holds whole records.
#pragma once

#include <cstddef>

constexpr int APPENDING_OPENED = 0;
constexpr int APPENDING_FAILED = 1;
constexpr int APPENDING_TO_FOLDER = 2; // name is a folder
constexpr int APPENDING_TO_PIPE = 3;   // name is a named pipe (or a socket), which keeps nothing

// Opens name for appending, creating it when it is missing, without waiting for a reader of a
// pipe; a device is opened as a file is. Returns APPENDING_OPENED, or what stops it.
int open_appending_file(const char *name);

// Appends data[0, length) in one write. False when not all of it went out; the part that did
// is then cut off again, as far as the system lets it.
bool append_whole(const char *data, std::size_t length);

// Closes the file; false when closing reports a failure.
bool close_appending_file();
