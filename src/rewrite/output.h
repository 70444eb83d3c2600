// The new model as the rewriter writes it: bytes gather in a block that reaches the stream
// whole, and the first failed write is remembered so the caller can report it. Without a
// stream the block is a chunk's rewritten lines in memory, and grows to hold them all.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>

struct Output {
    std::FILE *stream; // nullptr: the block only, grown as needed
    char *block;       // from malloc
    std::size_t capacity;
    std::size_t used;
    bool failed; // a write failed, or a block without a stream could not grow
};

// Adds what does not fit in the block: the block goes out first, and a run at least as long
// as the block goes straight after it. A block without a stream grows instead.
void emit_past_block(Output *out, const char *data, std::size_t length);

// Adds length bytes of data to the new model. Inline, as it runs several times a line.
inline void emit(Output *out, const char *data, std::size_t length) {
    if (length <= out->capacity - out->used) {
        std::memcpy(out->block + out->used, data, length);
        out->used += length;
        return;
    }
    emit_past_block(out, data, length);
}

// Writes what the block holds to the stream, if there is one.
void flush_output(Output *out);

// Writes length bytes of data to stream; false when any of them failed. Some streams count a
// failed write as done and only mark the stream, so the mark is read too.
bool write_all(std::FILE *stream, const char *data, std::size_t length);
