#include "rewrite/output.h"

#include "files/system.h"

#include <cstdlib>

bool write_all(std::FILE *stream, const char *data, std::size_t length) {
    if (std::fwrite(data, 1, length, stream) == length && !std::ferror(stream)) {
        return true;
    }
    note_failure_cause();
    return false;
}

bool grow_output(Output *out, std::size_t length) {
    if (out->failed) {
        return false;
    }
    std::size_t capacity = out->capacity > 0 ? out->capacity : 1;
    while (capacity - out->used < length) {
        capacity *= 2;
    }
    auto *grown = static_cast<char *>(std::realloc(out->block, capacity));
    if (grown == nullptr) {
        out->failed = true;
        return false;
    }
    out->block = grown;
    out->capacity = capacity;
    return true;
}
