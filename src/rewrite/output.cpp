#include "rewrite/output.h"

#include <cstdlib>
#include <cstring>

void flush_output(Output *out) {
    if (out->stream == nullptr) {
        return;
    }
    if (out->used > 0 && std::fwrite(out->block, 1, out->used, out->stream) != out->used) {
        out->failed = true;
    }
    out->used = 0;
}

// Makes the block of an Output without a stream hold length more bytes; false when memory is
// lacking.
static bool grow_block(Output *out, std::size_t length) {
    std::size_t capacity = out->capacity;
    while (capacity - out->used < length) {
        capacity *= 2;
    }
    auto *grown = static_cast<char *>(std::realloc(out->block, capacity));
    if (grown == nullptr) {
        return false;
    }
    out->block = grown;
    out->capacity = capacity;
    return true;
}

void emit_past_block(Output *out, const char *data, std::size_t length) {
    if (out->stream == nullptr) {
        if (!grow_block(out, length)) {
            out->failed = true;
            return;
        }
        std::memcpy(out->block + out->used, data, length);
        out->used += length;
        return;
    }
    flush_output(out);
    if (length >= out->capacity) {
        if (std::fwrite(data, 1, length, out->stream) != length) {
            out->failed = true;
        }
        return;
    }
    std::memcpy(out->block, data, length);
    out->used = length;
}
