// The parts of reading a short decimal that the reader of one number at a time and the
// batched reader share: its digits' value from one word, and its float from one double.
#pragma once

#include "common/characters.h"

#include <bit>
#include <cstdint>
#include <cstring>

// Negative powers of ten, each the nearest double: a product with one is within two units in
// the last place of the quotient by the power, and costs a fraction of a division.
constexpr double NEGATIVE_POWERS_OF_TEN[] = {1e0,   1e-1,  1e-2,  1e-3,  1e-4,  1e-5,  1e-6,  1e-7,
                                             1e-8,  1e-9,  1e-10, 1e-11, 1e-12, 1e-13, 1e-14, 1e-15,
                                             1e-16, 1e-17, 1e-18, 1e-19, 1e-20, 1e-21, 1e-22};

// The nearest float to the exact value a double lies within a few units in its last place
// of, as the C library would round it, when the double's rounding cannot have moved it across
// the half-way between two floats; false when it lies that near one, for the caller to leave
// to the C library. The sign is applied without a branch, as signs come in any order.
inline bool nearest_float(double rounded, bool negative, float *value) {
    std::uint64_t bits;
    std::memcpy(&bits, &rounded, sizeof bits);
    constexpr std::uint64_t BELOW_FLOAT = (std::uint64_t{1} << 29) - 1; // the bits a float drops
    constexpr std::uint64_t HALF_WAY = std::uint64_t{1} << 28;
    constexpr std::uint64_t NEAR = 8; // units in the double's last place, four times the error
    if ((bits & BELOW_FLOAT) - (HALF_WAY - NEAR) <= 2 * NEAR) {
        return false;
    }
    auto single = std::bit_cast<std::uint32_t>(static_cast<float>(rounded));
    *value = std::bit_cast<float>(single | static_cast<std::uint32_t>(negative) << 31);
    return true;
}

// The value of the first count digits (0 to 8) of the eight characters: shifted so that they
// end the word behind zeros, then combined in pairs, fours and eights by three multiplies.
inline std::uint64_t digits_value(std::uint64_t chars, int count) {
    int shift = 4 * (8 - count); // twice, as a shift by 64 is undefined
    chars = (chars << shift) << shift;
    chars = ((chars & 0x0F * EVERY_BYTE) * 2561) >> 8;
    chars = ((chars & 0x00FF00FF00FF00FF) * 6553601) >> 16;
    return static_cast<std::uint32_t>(((chars & 0x0000FFFF0000FFFF) * 42949672960001) >> 32);
}
