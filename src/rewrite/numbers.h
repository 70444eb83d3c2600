// Reading and printing the numbers of model lines exactly as the C library's scanf and printf
// do.
// The plain functions are the C library itself; the others take a fast path for the forms
// models are made of and fall back to the plain ones for everything else, so both give the
// same results in every case.
#pragma once

#include "common/characters.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

// Room for one coordinate as "%0.8f" prints a float, the largest being 49 characters, with
// its terminator.
constexpr std::size_t COORDINATE_TEXT_CAPACITY = 64;

// Reads count numbers from text, which ends in a NUL, as sscanf's "%f" read count times does:
// white space before each is skipped. Returns true when all were read, with the characters
// consumed through the end of the last one. The fast one is told where the NUL is, text[length]
// (a NUL before it ends the numbers all the same), and reads no byte after it. The C library
// counts characters in an int, so text must be shorter than that; the rewriter hands it a
// little over 1 MiB at most.
bool scan_numbers(const char *text, std::size_t length, std::size_t count, float *numbers,
                  std::size_t *consumed);
bool scan_numbers_plain(const char *text, std::size_t count, float *numbers, std::size_t *consumed);

// The fast reading of one number, which scan_numbers makes after the white space before it:
// p is the number's first character, before end. When it is a plain decimal, [-]digits[.digits]
// with an optional e[sign]digits, followed by white space or a NUL, and its float can be told for
// certain, sets *value as "%f" reads it and returns where it ends; otherwise returns nullptr,
// for the C library to decide. No byte at or past end is read: the text is taken to end there,
// as at a NUL.
const char *scan_plain_number(const char *p, const char *end, float *value);

// Writes value as printf's "%0.8f" prints it widened to double, into out (at least
// COORDINATE_TEXT_CAPACITY bytes). Returns the number of characters, the terminator left out;
// the fast one does not terminate.
inline std::size_t format_coordinate(float value, char *out);
std::size_t format_coordinate_plain(float value, char *out);

// Writes value as format_coordinate_plain does when that reads back as value, and otherwise
// with the fewest decimals past eight that read back as it, never with an exponent, so that
// a number a reader multiplies others by stays what it was however small. Terminated, like
// the plain one.
std::size_t format_exact_coordinate(float value, char *out);

/* ---- Printing, inline, as a vertex line prints three coordinates ---- */

constexpr std::uint64_t EIGHT_DECIMALS = 100000000;

inline constexpr char DIGIT_PAIRS[] = "00010203040506070809101112131415161718192021222324"
                                      "25262728293031323334353637383940414243444546474849"
                                      "50515253545556575859606162636465666768697071727374"
                                      "75767778798081828384858687888990919293949596979899";

// Writes the decimal digits of number and returns where they end. Coordinates are mostly
// below 100: one look-up, whose pair starts one digit later for a single digit, so that one
// and two digits take the same path and no guess between them can go wrong.
inline char *write_digits(std::uint64_t number, char *out) {
    if (number < 100) {
        std::size_t single = number < 10 ? 1 : 0;
        std::memcpy(out, DIGIT_PAIRS + 2 * number + single, 2);
        return out + 2 - single;
    }
    return std::to_chars(out, out + 20, number).ptr;
}

// Writes the eight decimal digits of number, below 10^8, with leading zeros: split into
// halves, quarters and digits in the lanes of one word, by multiplies in place of division.
inline void write_eight_digits(std::uint32_t number, char *out) {
    std::uint64_t halves = number / 10000 | static_cast<std::uint64_t>(number % 10000) << 32;
    std::uint64_t hundreds = ((halves * 10486) >> 20) & 0x0000007F0000007F; // lane / 100
    std::uint64_t quarters = hundreds | (halves - hundreds * 100) << 16;
    std::uint64_t tens = ((quarters * 103) >> 10) & 0x000F000F000F000F; // lane / 10
    std::uint64_t digits = tens | (quarters - tens * 10) << 8;
    digits += '0' * EVERY_BYTE;
    std::memcpy(out, &digits, sizeof digits);
}

inline std::size_t format_coordinate(float value, char *out) {
    // A float times 10^8 is exact in a double: 24 bits of mantissa times 10^8's 19 odd ones.
    double scaled = std::fabs(static_cast<double>(value)) * static_cast<double>(EIGHT_DECIMALS);
    // Below 2^52, adding 2^52 rounds it to a whole number, half to even as printf rounds, and
    // that number is then the low bits of the sum. Larger values, infinities and NaNs go to the
    // C library.
    constexpr double WHOLE_NUMBERS_FROM = 0x1p52;
    if (!(scaled < WHOLE_NUMBERS_FROM)) {
        return format_coordinate_plain(value, out);
    }
    double rounded = scaled + WHOLE_NUMBERS_FROM;
    std::uint64_t rounded_bits;
    std::memcpy(&rounded_bits, &rounded, sizeof rounded_bits);
    std::uint64_t decimals = rounded_bits - std::bit_cast<std::uint64_t>(WHOLE_NUMBERS_FROM);
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    char *p = out;
    *p = '-';
    p += bits >> 31; // kept only for a negative value, without a branch
    p = write_digits(decimals / EIGHT_DECIMALS, p);
    *p++ = '.';
    write_eight_digits(static_cast<std::uint32_t>(decimals % EIGHT_DECIMALS), p);
    return static_cast<std::size_t>(p + 8 - out);
}
