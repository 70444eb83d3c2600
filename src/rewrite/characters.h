// The classes of characters that model lines, numbers and names are read by, as the C locale
// has them and whatever locale the program runs in. Inline, as they run many times a line.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

// The white space of the C locale, which scanf skips before a number and which ends a "%s"
// token: one bit test.
inline bool is_scan_space(char c) {
    constexpr std::uint64_t SPACES =
        1ULL << ' ' | 1ULL << '\t' | 1ULL << '\n' | 1ULL << '\v' | 1ULL << '\f' | 1ULL << '\r';
    auto code = static_cast<unsigned char>(c);
    return ((code <= ' ') & (SPACES >> (code & 63))) != 0;
}

inline bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The letter in lower case; any other byte as it is. Keywords and extensions are matched so,
// in any case.
inline char lower_case(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

/* ---- Eight characters at a time ---- */

// The words below hold eight characters of text, the first in the lowest byte.
static_assert(std::endian::native == std::endian::little, "characters are read into words");

constexpr std::uint64_t EVERY_BYTE = 0x0101010101010101;

inline std::uint64_t load_eight(const char *p) {
    std::uint64_t chars;
    std::memcpy(&chars, p, sizeof chars);
    return chars;
}

// How many of the eight characters are digits before the first that is not. A carry out of a
// byte only ever reaches the characters after it, so the first non-digit is always found.
inline int leading_digits(std::uint64_t chars) {
    std::uint64_t high_not_3 = (chars & 0xF0 * EVERY_BYTE) ^ 0x30 * EVERY_BYTE;
    std::uint64_t low_over_9 =
        ((chars + 0x06 * EVERY_BYTE) & 0xF0 * EVERY_BYTE) ^ 0x30 * EVERY_BYTE;
    std::uint64_t not_digit = high_not_3 | low_over_9;
    return not_digit == 0 ? 8 : std::countr_zero(not_digit) / 8;
}
