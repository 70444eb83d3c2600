// The numbers of a vertex line read and printed three at a time: with vector instructions
// where the processor family has them for every one of its members (SSE2 on x86-64, in
// batched_numbers_sse2.cpp), one at a time elsewhere (batched_numbers_scalar.cpp). CMake picks
// the file by the processor the build is for. Either gives byte for byte what the routines of
// numbers.h give one number at a time, which stay the judge and the fallback.
#pragma once

#include "rewrite/numbers.h"

#include <cstddef>

// The three numbers must lie within BATCH_SPAN bytes of where the batched reader starts; it
// reads BATCH_READ bytes from there, the span and a word past it, whatever they hold.
constexpr std::size_t BATCH_SPAN = 48;
constexpr std::size_t BATCH_READ = BATCH_SPAN + 16;

// Whether this build reads numbers in batches; where it does not, scan_three_coordinates
// leaves every line to the reader of one number at a time.
extern const bool NUMBERS_READ_IN_BATCHES;

// Reads the three numbers of a vertex line from p, a space or a tab after its keyword: each
// after spaces and tabs, a plain decimal [-][digits][.digits] of one to eight digits, the
// first two followed by a space or a tab, the last by a space, a tab, a CR or a LF, all
// within BATCH_SPAN bytes of p. Sets them as scan_plain_number reads them and returns where
// the third ends; nullptr for any other shape, and for a number whose float one double cannot
// tell for certain, for the caller to read them one at a time.
const char *scan_three_coordinates(const char *p, float *coordinates);

// Writes the three coordinates, each after a space, as format_coordinate writes each, into
// out (room for 3 * (1 + COORDINATE_TEXT_CAPACITY) bytes); returns the number of characters.
std::size_t format_three_coordinates(const float *coordinates, char *out);

// The three coordinates written one at a time: the scalar build's way, and the batched one's
// for values too large for its lanes.
inline std::size_t format_coordinates_one_at_a_time(const float *coordinates, char *out) {
    char *text = out;
    for (int axis = 0; axis < 3; axis++) {
        *text++ = ' ';
        text += format_coordinate(coordinates[axis], text);
    }
    return static_cast<std::size_t>(text - out);
}
