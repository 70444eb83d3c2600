#include "rewrite/vertex_numbers.h"

#include <cstdio>

bool scan_vertex_numbers(const char *text, float numbers[3], std::size_t *consumed) {
    int end = 0;
    if (std::sscanf(text, "%f%f%f%n", &numbers[0], &numbers[1], &numbers[2], &end) != 3) {
        return false;
    }
    *consumed = static_cast<std::size_t>(end);
    return true;
}

std::size_t format_coordinate(float value, char *out) {
    return static_cast<std::size_t>(
        std::snprintf(out, COORDINATE_TEXT_CAPACITY, "%0.8f", static_cast<double>(value)));
}
