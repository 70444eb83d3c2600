// Whole writes to a stream, as the rewriter and the archive code make them.
#pragma once

#include <cstddef>
#include <cstdio>

// Writes length bytes of data to stream; false when any of them failed. Some streams count a
// failed write as done and only mark the stream, so the mark is read too.
bool write_all(std::FILE *stream, const char *data, std::size_t length);
