#include "rewrite/output.h"

#include <cstdlib>
#include <cstring>

bool write_all(std::FILE *stream, const char *data, std::size_t length) {
    return std::fwrite(data, 1, length, stream) == length && !std::ferror(stream);
}

void flush_output(Output *out) {
    if (out->stream == nullptr) {
        return;
    }
    if (out->used > 0 && !write_all(out->stream, out->block, out->used)) {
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
        if (!write_all(out->stream, data, length)) {
            out->failed = true;
        }
        return;
    }
    std::memcpy(out->block, data, length);
    out->used = length;
}
