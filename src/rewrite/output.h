// The new model as the rewriter makes it: bytes gather in a block in memory, which grows to
// hold them, and whoever made the block writes it out whole. A block that could not grow is
// remembered, so the caller can report it.
#pragma once

#include <cstddef>
#include <cstring>

struct Output {
    char *block; // from malloc
    std::size_t capacity;
    std::size_t used;
    bool failed; // the block could not grow
};

// Grows the block to hold length more bytes; false, the output failed, when memory is
// lacking.
bool grow_output(Output *out, std::size_t length);

// Where length more bytes of the new model can be written, straight into the block, or
// nullptr when the block cannot grow to hold them. The caller adds what it writes to used.
// Inline, as it runs several times a line.
inline char *output_room(Output *out, std::size_t length) {
    if (length > out->capacity - out->used && !grow_output(out, length)) {
        return nullptr;
    }
    return out->block + out->used;
}

// Adds length bytes of data to the new model.
inline void emit(Output *out, const char *data, std::size_t length) {
    char *room = output_room(out, length);
    if (room != nullptr) {
        std::memcpy(room, data, length);
        out->used += length;
    }
}
