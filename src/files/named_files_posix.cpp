/*
 * Answers questions about file names where a name is plain bytes and '/' alone separates folders.
 * stat follows links to compare files, while lstat and readlink let follow_links walk a chain one
 * link at a time, rewriting the caller's buffer in place. base_name_start serves both that walk
 * and same_place, which splits names with it.
 */
#include "files/named_files.h"

#include "files/system.h"

#include <climits>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Links followed from a name before it counts as a loop, as the system counts.
constexpr int MOST_LINKS = 40;

} // namespace

std::FILE *open_named_file(const char *name, const char *mode) {
    std::FILE *file = std::fopen(name, mode);
    if (file == nullptr) {
        note_failure_cause();
    }
    return file;
}

void name_in_utf8(const char *name, char *out, std::size_t capacity) {
    // strncpy adds no terminator when name fills the room, so the last byte is set separately;
    // capacity must be at least 1.
    std::strncpy(out, name, capacity - 1);
    out[capacity - 1] = '\0';
}

bool same_existing_file(const char *first, const char *second) {
    struct stat first_status;
    struct stat second_status;
    return stat(first, &first_status) == 0 && stat(second, &second_status) == 0 &&
           first_status.st_dev == second_status.st_dev &&
           first_status.st_ino == second_status.st_ino;
}

bool follow_links(const char *name, char *followed, std::size_t capacity) {
    std::size_t length = std::strlen(name);
    if (length >= capacity) {
        return false;
    }
    std::memcpy(followed, name, length + 1);
    for (int links = 0;; links++) {
        struct stat status;
        // A name that cannot be looked at, or is missing, leads where it stands.
        if (lstat(followed, &status) != 0 || !S_ISLNK(status.st_mode)) {
            return true;
        }
        char target[PATH_MAX];
        ssize_t target_length = readlink(followed, target, sizeof target);
        // readlink cuts silently, so a target filling the buffer may be incomplete and is refused.
        // The 41st link fails here, after 40 were followed.
        if (links == MOST_LINKS || target_length <= 0 || target_length == sizeof target) {
            return false;
        }
        // A relative target names its file from the link's own folder.
        std::size_t folder = target[0] == '/' ? 0 : base_name_start(followed, length);
        // For dir/link leading to new.txt, folder is 4 and length 4 + 7 = 11, giving dir/new.txt.
        length = folder + static_cast<std::size_t>(target_length);
        if (length >= capacity) {
            return false;
        }
        std::memcpy(followed + folder, target, static_cast<std::size_t>(target_length));
        followed[length] = '\0';
    }
}

// A name ending in '/' has an empty last part: "a/" gives 2, its whole length.
std::size_t base_name_start(const char *name, std::size_t length) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < length; i++) {
        if (name[i] == '/') {
            start = i + 1;
        }
    }
    return start;
}

bool same_name_in_folder(const char *first, const char *second) {
    return std::strcmp(first, second) == 0;
}

bool names_device(const char *) {
    return false;
}

void take_pasted_name(char *) {}
