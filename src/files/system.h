// The small calls that differ between systems, one function each, so that no file above this
// floor asks which system it runs on.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>

// A text file's line end: CR LF on Windows, LF elsewhere.
extern const char TEXT_LINE_END[];

// The size of the plain file stream reads, in *size; false (and 0) for a pipe, a device or
// anything else whose size says nothing of its content.
bool plain_file_size(std::FILE *stream, std::uint64_t *size);

// Whether stream reads a directory, which opens for reading on some systems but holds no
// model.
bool is_directory(std::FILE *stream);

// Moves stream to offset from its start, past 4 GiB too; false when that fails.
bool seek_stream(std::FILE *stream, std::uint64_t offset);

// The local date and time now.
std::tm local_time_now();

// Starts the disk writing out what has been written to stream, without waiting for it
// (Linux; elsewhere nothing is done). A stream that cannot be flushed is left for its next
// write to report.
void start_writing_out(std::FILE *stream);

// The processors this program may run on, at least 1.
unsigned usable_processors();
