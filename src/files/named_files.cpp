#include "files/named_files.h"

#include <cstring>

namespace {

// The folder part of name, up to where its last part starts at base, as a name of its own: the
// working folder when the name gives none.
const char *folder_part(const char *name, std::size_t base, char *folder) {
    if (base == 0) {
        return ".";
    }
    std::memcpy(folder, name, base);
    folder[base] = '\0';
    return folder;
}

} // namespace

bool same_place(const char *first, const char *second) {
    if (same_existing_file(first, second)) {
        return true;
    }
    // A missing file is known by its folder and its name in it.
    std::size_t first_base = base_name_start(first, std::strlen(first));
    std::size_t second_base = base_name_start(second, std::strlen(second));
    if (first[first_base] == '\0' ||
        !same_name_in_folder(first + first_base, second + second_base)) {
        return false;
    }
    static char first_folder[FOLLOWED_NAME_CAPACITY];
    static char second_folder[FOLLOWED_NAME_CAPACITY];
    return same_existing_file(folder_part(first, first_base, first_folder),
                              folder_part(second, second_base, second_folder));
}
