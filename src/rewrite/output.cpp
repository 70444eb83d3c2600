/*
 * Doubles the block until the requested bytes fit; one failed growth refuses all later ones.
 */
#include "rewrite/output.h"

#include <cstdlib>

bool grow_output(Output *out, std::size_t length) {
    if (out->failed) {
        return false;
    }
    // Doubling zero would loop forever; with 6 of 8 used, 5 more give 16.
    std::size_t capacity = out->capacity > 0 ? out->capacity : 1;
    while (capacity - out->used < length) {
        capacity *= 2;
    }
    auto *grown = static_cast<char *>(std::realloc(out->block, capacity));
    if (grown == nullptr) {
        // The old block stays valid and owned by out.
        out->failed = true;
        return false;
    }
    out->block = grown;
    out->capacity = capacity;
    return true;
}
