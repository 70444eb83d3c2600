#include "rewrite/numbers.h"

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>

constexpr std::uint64_t EIGHT_DECIMALS = 100000000;

// Above this power of two, a float's mantissa (24 bits) times 2^exponent times 10^8 (under
// 2^27) no longer fits in 64 bits.
constexpr int LARGEST_FAST_EXPONENT = 13;

bool scan_numbers_plain(const char *text, std::size_t count, float *numbers,
                        std::size_t *consumed) {
    const char *p = text;
    for (std::size_t i = 0; i < count; i++) {
        int end = 0;
        if (std::sscanf(p, "%f%n", &numbers[i], &end) != 1) {
            return false;
        }
        p += end;
    }
    *consumed = static_cast<std::size_t>(p - text);
    return true;
}

std::size_t format_coordinate_plain(float value, char *out) {
    return static_cast<std::size_t>(
        std::snprintf(out, COORDINATE_TEXT_CAPACITY, "%0.8f", static_cast<double>(value)));
}

// Digits that a 64-bit mantissa always holds.
constexpr std::size_t MANTISSA_DIGITS = 19;

// Powers of ten that a double holds exactly.
constexpr double EXACT_POWERS_OF_TEN[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                          1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                          1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int LARGEST_EXACT_POWER = 22;

// Negative powers of ten, each the nearest double: a product with one is within two units in
// the last place of the quotient by the power, and costs a fraction of a division.
constexpr double NEGATIVE_POWERS_OF_TEN[] = {1e0,   1e-1,  1e-2,  1e-3,  1e-4,  1e-5,  1e-6,  1e-7,
                                             1e-8,  1e-9,  1e-10, 1e-11, 1e-12, 1e-13, 1e-14, 1e-15,
                                             1e-16, 1e-17, 1e-18, 1e-19, 1e-20, 1e-21, 1e-22};

// Turns mantissa * 10^exponent into the nearest float, as the C library would, when one
// double multiplication gets there; false otherwise. The double lies within a few units in
// its last place of the exact value, and rounding it to float gives the exact value's float
// unless it lies that near half-way between two floats, or the float would be subnormal: both
// are left to the caller.
static bool decimal_to_float(std::uint64_t mantissa, int exponent, bool negative, float *value) {
    if (mantissa > (std::uint64_t{1} << 53) || exponent < -LARGEST_EXACT_POWER ||
        exponent > LARGEST_EXACT_POWER) {
        return false;
    }
    double exact = static_cast<double>(mantissa);
    double rounded = exponent < 0 ? exact * NEGATIVE_POWERS_OF_TEN[-exponent]
                                  : exact * EXACT_POWERS_OF_TEN[exponent];
    std::uint64_t bits;
    std::memcpy(&bits, &rounded, sizeof bits);
    constexpr std::uint64_t BELOW_FLOAT = (std::uint64_t{1} << 29) - 1; // the bits a float drops
    constexpr std::uint64_t HALF_WAY = std::uint64_t{1} << 28;
    constexpr std::uint64_t NEAR = 8; // units in the double's last place, four times the error
    bool normal = rounded == 0.0 || (rounded >= 0x1p-126 && rounded < 0x1p128);
    bool near_half_way = (bits & BELOW_FLOAT) - (HALF_WAY - NEAR) <= 2 * NEAR;
    if (!normal || near_half_way) {
        return false;
    }
    // Signs come in any order in a model, so the sign is applied without a branch.
    constexpr double SIGNS[] = {1.0, -1.0};
    *value = static_cast<float>(rounded * SIGNS[negative]);
    return true;
}

/* ---- Eight characters at a time ---- */

// The words below hold eight characters of text, the first in the lowest byte.
static_assert(std::endian::native == std::endian::little, "characters are read into words");

constexpr std::uint64_t EVERY_BYTE = 0x0101010101010101;

static std::uint64_t load_eight(const char *p) {
    std::uint64_t chars;
    std::memcpy(&chars, p, sizeof chars);
    return chars;
}

// How many of the eight characters are digits before the first that is not. A carry out of a
// byte only ever reaches the characters after it, so the first non-digit is always found.
static int leading_digits(std::uint64_t chars) {
    std::uint64_t high_not_3 = (chars & 0xF0 * EVERY_BYTE) ^ 0x30 * EVERY_BYTE;
    std::uint64_t low_over_9 =
        ((chars + 0x06 * EVERY_BYTE) & 0xF0 * EVERY_BYTE) ^ 0x30 * EVERY_BYTE;
    std::uint64_t not_digit = high_not_3 | low_over_9;
    return not_digit == 0 ? 8 : std::countr_zero(not_digit) / 8;
}

// The value of the first count digits (0 to 8) of the eight characters: shifted so that they
// end the word behind zeros, then combined in pairs, fours and eights by three multiplies.
static std::uint64_t digits_value(std::uint64_t chars, int count) {
    int shift = 4 * (8 - count); // twice, as a shift by 64 is undefined
    chars = (chars << shift) << shift;
    chars = ((chars & 0x0F * EVERY_BYTE) * 2561) >> 8;
    chars = ((chars & 0x00FF00FF00FF00FF) * 6553601) >> 16;
    return static_cast<std::uint32_t>(((chars & 0x0000FFFF0000FFFF) * 42949672960001) >> 32);
}

constexpr std::uint64_t POWERS_OF_TEN[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};

// The common shape of a coordinate, [digits][.digits] with fewer than eight digits on either
// side of the point and white space or the end after it, read eight characters at a time.
// Sets *mantissa and *exponent and returns where the number ends, or nullptr for any other
// shape or when the sixteen characters it may read would pass the terminator at end.
static const char *scan_short_decimal(const char *p, const char *end, std::uint64_t *mantissa,
                                      int *exponent) {
    if (end - p < 15) {
        return nullptr;
    }
    std::uint64_t whole_chars = load_eight(p);
    int whole = leading_digits(whole_chars);
    if (whole == 8) {
        return nullptr;
    }
    p += whole;
    int fraction = 0;
    std::uint64_t fraction_chars = 0;
    if (*p == '.') {
        fraction_chars = load_eight(p + 1);
        fraction = leading_digits(fraction_chars);
        p += 1 + fraction;
    }
    if (fraction == 8 || whole + fraction == 0 || !(*p == '\0' || is_scan_space(*p))) {
        return nullptr;
    }
    *mantissa = digits_value(whole_chars, whole) * POWERS_OF_TEN[fraction] +
                digits_value(fraction_chars, fraction);
    *exponent = -fraction;
    return p;
}

/* ---- Reading numbers ---- */

// Reads one plain decimal ([-]digits[.digits][e[sign]digits], then white space or the end)
// as scanf's %f would; returns nullptr for any other form, which the C library then reads.
// Nothing past end, the text's terminator, is read.
static const char *scan_plain_decimal(const char *p, const char *end, float *value) {
    while (is_scan_space(*p)) {
        p++;
    }
    bool negative = *p == '-';
    p += negative;
    std::uint64_t mantissa = 0;
    int exponent = 0;
    const char *short_end = scan_short_decimal(p, end, &mantissa, &exponent);
    if (short_end != nullptr) {
        return decimal_to_float(mantissa, exponent, negative, value) ? short_end : nullptr;
    }
    // Leading zeros count as digits too: a mantissa of 19 digits always fits in 64 bits. Past
    // that it wraps, which is harmless: such numbers are refused below, their digits counted
    // in size_t, so a number of any length is measured right.
    const char *whole = p;
    for (; is_digit(*p); p++) {
        mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p - '0');
    }
    auto digits = static_cast<std::size_t>(p - whole);
    std::size_t fraction_digits = 0;
    if (*p == '.') {
        const char *fraction = ++p;
        for (; is_digit(*p); p++) {
            mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p - '0');
        }
        fraction_digits = static_cast<std::size_t>(p - fraction);
    }
    digits += fraction_digits;
    if (digits == 0 || digits > MANTISSA_DIGITS) {
        return nullptr;
    }
    exponent = -static_cast<int>(fraction_digits);
    if (*p == 'e' || *p == 'E') {
        p++;
        bool negative_exponent = *p == '-';
        if (*p == '-' || *p == '+') {
            p++;
        }
        int written = 0;
        int exponent_digits = 0;
        for (; is_digit(*p) && exponent_digits < 4; p++, exponent_digits++) {
            written = written * 10 + (*p - '0');
        }
        if (exponent_digits == 0 || is_digit(*p)) {
            return nullptr;
        }
        exponent += negative_exponent ? -written : written;
    }
    if (!(*p == '\0' || is_scan_space(*p))) {
        return nullptr;
    }
    if (!decimal_to_float(mantissa, exponent, negative, value)) {
        return nullptr;
    }
    return p;
}

bool scan_numbers(const char *text, std::size_t length, std::size_t count, float *numbers,
                  std::size_t *consumed) {
    const char *p = text;
    for (std::size_t i = 0; i < count && p != nullptr; i++) {
        p = scan_plain_decimal(p, text + length, &numbers[i]);
    }
    if (p == nullptr) {
        return scan_numbers_plain(text, count, numbers, consumed);
    }
    *consumed = static_cast<std::size_t>(p - text);
    return true;
}

static constexpr char DIGIT_PAIRS[] = "00010203040506070809101112131415161718192021222324"
                                      "25262728293031323334353637383940414243444546474849"
                                      "50515253545556575859606162636465666768697071727374"
                                      "75767778798081828384858687888990919293949596979899";

// Writes the decimal digits of number and returns where they end. Coordinates are mostly
// below 100: one look-up, whose pair starts one digit later for a single digit, so that one
// and two digits take the same path and no guess between them can go wrong.
static char *write_digits(std::uint64_t number, char *out) {
    if (number < 100) {
        std::size_t single = number < 10 ? 1 : 0;
        std::memcpy(out, DIGIT_PAIRS + 2 * number + single, 2);
        return out + 2 - single;
    }
    return std::to_chars(out, out + 20, number).ptr;
}

// Writes the eight decimal digits of number, below 10^8, with leading zeros: split into
// halves, quarters and digits in the lanes of one word, by multiplies in place of division.
static void write_eight_digits(std::uint32_t number, char *out) {
    std::uint64_t halves = number / 10000 | static_cast<std::uint64_t>(number % 10000) << 32;
    std::uint64_t hundreds = ((halves * 10486) >> 20) & 0x0000007F0000007F; // lane / 100
    std::uint64_t quarters = hundreds | (halves - hundreds * 100) << 16;
    std::uint64_t tens = ((quarters * 103) >> 10) & 0x000F000F000F000F; // lane / 10
    std::uint64_t digits = tens | (quarters - tens * 10) << 8;
    digits += '0' * EVERY_BYTE;
    std::memcpy(out, &digits, sizeof digits);
}

std::size_t format_coordinate(float value, char *out) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    std::uint32_t biased_exponent = (bits >> 23) & 0xFF;
    std::uint64_t mantissa = bits & 0x7FFFFF;
    if (biased_exponent == 0xFF) {
        return format_coordinate_plain(value, out);
    }
    // value = mantissa * 2^exponent, exactly.
    int exponent = -149;
    if (biased_exponent != 0) {
        mantissa |= 0x800000;
        exponent = static_cast<int>(biased_exponent) - 150;
    }
    // The value scaled by 10^8 and rounded half to even, as printf rounds it.
    std::uint64_t scaled;
    if (exponent >= 0) {
        if (exponent > LARGEST_FAST_EXPONENT) {
            return format_coordinate_plain(value, out);
        }
        scaled = (mantissa << exponent) * EIGHT_DECIMALS;
    } else {
        int shift = -exponent;
        std::uint64_t exact = mantissa * EIGHT_DECIMALS; // below 2^51
        if (shift > 52) {
            scaled = 0; // below half of the last decimal, never a tie
        } else {
            scaled = exact >> shift;
            std::uint64_t rest = exact & ((std::uint64_t{1} << shift) - 1);
            std::uint64_t half = std::uint64_t{1} << (shift - 1);
            // Rounding goes either way as often, so it is worked out rather than branched.
            scaled += static_cast<std::uint64_t>(rest > half) |
                      (static_cast<std::uint64_t>(rest == half) & scaled & 1);
        }
    }
    char *p = out;
    *p = '-';
    p += bits >> 31; // kept only for a negative value, without a branch
    p = write_digits(scaled / EIGHT_DECIMALS, p);
    *p++ = '.';
    write_eight_digits(static_cast<std::uint32_t>(scaled % EIGHT_DECIMALS), p);
    return static_cast<std::size_t>(p + 8 - out);
}
