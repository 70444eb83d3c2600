// The batched number routines for processors without vector instructions common to all of
// their family: the numbers are read and printed one at a time.
#include "rewrite/batched_numbers.h"

const bool NUMBERS_READ_IN_BATCHES = false;

// Nothing is read here, so the caller reads the numbers one at a time.
const char *scan_three_coordinates(const char * /*p*/, float * /*coordinates*/) {
    return nullptr;
}

// One at a time is this build's only way.
std::size_t format_three_coordinates(const float *coordinates, char *out) {
    return format_coordinates_one_at_a_time(coordinates, out);
}
