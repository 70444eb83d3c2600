// The new model as the rewriter writes it: bytes gather in a block that reaches the stream
// whole, and the first failed write is remembered so the caller can report it.
#pragma once

#include <cstddef>
#include <cstdio>

struct Output {
    std::FILE *stream;
    char *block;
    std::size_t capacity;
    std::size_t used;
    bool failed;
};

// Adds length bytes of data to the new model; a run longer than the block goes straight out.
void emit(Output *out, const char *data, std::size_t length);

// Writes what the block holds to the stream.
void flush_output(Output *out);
