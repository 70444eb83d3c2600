/*
 * Both functions refuse at once and leave their arguments, *length included, untouched.
 */
#include "files/console_names.h"

bool read_console_name(char *, std::size_t, std::size_t *) {
    return false;
}

bool write_console_name(const char *) {
    return false;
}
