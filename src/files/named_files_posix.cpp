#include "files/named_files.h"

#include "files/system.h"

#include <cstring>
#include <sys/stat.h>

std::FILE *open_named_file(const char *name, const char *mode) {
    std::FILE *file = std::fopen(name, mode);
    if (file == nullptr) {
        note_failure_cause();
    }
    return file;
}

void name_in_utf8(const char *name, char *out, std::size_t capacity) {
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

std::size_t base_name_start(const char *name, std::size_t length) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < length; i++) {
        if (name[i] == '/') {
            start = i + 1;
        }
    }
    return start;
}

const char *base_name(const char *name) {
    return name + base_name_start(name, std::strlen(name));
}

bool same_name_in_folder(const char *first, const char *second) {
    return std::strcmp(first, second) == 0;
}

bool names_device(const char *) {
    return false;
}

void take_pasted_name(char *) {}
