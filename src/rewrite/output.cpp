#include "rewrite/output.h"

#include <cstring>

void flush_output(Output *out) {
    if (out->used > 0 && std::fwrite(out->block, 1, out->used, out->stream) != out->used) {
        out->failed = true;
    }
    out->used = 0;
}

void emit_past_block(Output *out, const char *data, std::size_t length) {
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
