// The classes of characters that model lines, numbers and names are read by, as the C locale
// has them and whatever locale the program runs in. Inline, as they run many times a line.
#pragma once

#include <cstdint>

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
