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

/* ---- Line ends ---- */

// Sixteen bytes side by side, in the vector registers of any processor the compilers know.
using SixteenBytes = unsigned char __attribute__((vector_size(16)));

// The first CR or LF in text[0, length), or nullptr. Sixteen bytes are compared with both at
// once, a few instructions for all of them, so a line of a few dozen bytes takes a few steps;
// a long stretch goes to memchr, for an LF and then for a CR before it, a step at a time, so
// that a model with only one of the two is not searched to its end for the other.
inline const char *find_line_break(const char *text, std::size_t length) {
    constexpr std::size_t BYTES_COMPARED = 256;
    constexpr std::size_t STEP = 4096;
    std::size_t at = 0;
    for (; at + 16 <= length && at < BYTES_COMPARED; at += 16) {
        SixteenBytes chars;
        std::memcpy(&chars, text + at, sizeof chars);
        auto breaks = (chars == '\n') | (chars == '\r');
        std::uint64_t halves[2];
        std::memcpy(halves, &breaks, sizeof halves);
        if ((halves[0] | halves[1]) != 0) {
            std::size_t in_step = halves[0] != 0 ? std::countr_zero(halves[0]) / 8
                                                 : 8 + std::countr_zero(halves[1]) / 8;
            return text + at + in_step;
        }
    }
    if (at < BYTES_COMPARED) {
        for (; at < length; at++) {
            if (text[at] == '\n' || text[at] == '\r') {
                return text + at;
            }
        }
        return nullptr;
    }
    while (at < length) {
        std::size_t step = length - at < STEP ? length - at : STEP;
        const auto *lf = static_cast<const char *>(std::memchr(text + at, '\n', step));
        std::size_t before = lf != nullptr ? static_cast<std::size_t>(lf - text) - at : step;
        const auto *cr = static_cast<const char *>(std::memchr(text + at, '\r', before));
        if (cr != nullptr || lf != nullptr) {
            return cr != nullptr ? cr : lf;
        }
        at += step;
    }
    return nullptr;
}

// Where the line that starts at text ends, past its line end, when that lies in
// text[0, length): an LF, a CR and the LF after it, or a CR no LF follows, as readers split
// lines. nullptr when it does not, as when the last byte is a CR whose next byte is not known;
// one that ends the model ends its line.
inline const char *line_end_within(const char *text, std::size_t length, bool ends_model) {
    const char *found = find_line_break(text, length);
    if (found == nullptr || *found == '\n') {
        return found != nullptr ? found + 1 : nullptr;
    }
    if (found + 1 < text + length) {
        return found + (found[1] == '\n' ? 2 : 1);
    }
    return ends_model ? found + 1 : nullptr;
}

inline char *line_end_within(char *text, std::size_t length, bool ends_model) {
    const char *end = line_end_within(static_cast<const char *>(text), length, ends_model);
    return end != nullptr ? text + (end - text) : nullptr;
}

// Where the last line end in text[0, length) is, past it, or 0 for none: an LF, or a CR with a
// byte after it that is no LF, or the model's end.
inline std::size_t after_last_line_end(const char *text, std::size_t length, bool ends_model) {
    for (std::size_t at = length; at > 0; at--) {
        char c = text[at - 1];
        if (c == '\n' || (c == '\r' && (at < length || ends_model))) {
            return at;
        }
    }
    return 0;
}

// The line end of the whole line that ends at line_end, which starts at line: "\n", "\r\n" or
// "\r", or "" for a last line without one. Lines added beside it take it.
inline const char *line_end_text(const char *line, const char *line_end) {
    if (line_end == line) {
        return "";
    }
    if (line_end[-1] == '\r') {
        return "\r";
    }
    if (line_end[-1] != '\n') {
        return "";
    }
    return line_end - line >= 2 && line_end[-2] == '\r' ? "\r\n" : "\n";
}
