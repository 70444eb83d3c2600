/*
 * Writes a block to a stream, noting the cause of a failure before reporting it.
 */
#include "common/write_all.h"

#include "files/system.h"

bool write_all(std::FILE *stream, const char *data, std::size_t length) {
    if (std::fwrite(data, 1, length, stream) == length && !std::ferror(stream)) {
        return true;
    }
    note_failure_cause();
    return false;
}
