#include "rewrite/numbers.h"

#include "rewrite/short_decimals.h"

#include <cstdio>
#include <cstdlib>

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

std::size_t format_exact_coordinate(float value, char *out) {
    std::size_t length = format_coordinate_plain(value, out);
    // No two floats are closer than 2^-149, about 1.4e-45, so 46 decimals, rounded within
    // 5e-47, always read back as the float they were written from: 49 characters at most.
    constexpr int MOST_DECIMALS = 46;
    for (int decimals = 9;
         std::isfinite(value) && std::strtof(out, nullptr) != value && decimals <= MOST_DECIMALS;
         decimals++) {
        length = static_cast<std::size_t>(std::snprintf(out, COORDINATE_TEXT_CAPACITY, "%.*f",
                                                        decimals, static_cast<double>(value)));
    }
    return length;
}

namespace {

// Digits that a 64-bit mantissa always holds.
constexpr std::size_t MANTISSA_DIGITS = 19;

// Powers of ten that a double holds exactly.
constexpr double EXACT_POWERS_OF_TEN[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                          1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                          1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int LARGEST_EXACT_POWER = 22;

// Turns mantissa * 10^exponent into the nearest float, as the C library would, when one
// double multiplication gets there; false otherwise. The double lies within two units in its
// last place of the exact value; rounding it to float is left to the caller near half-way
// between two floats, and where the float would be subnormal.
bool decimal_to_float(std::uint64_t mantissa, int exponent, bool negative, float *value) {
    if (mantissa > (std::uint64_t{1} << 53) || exponent < -LARGEST_EXACT_POWER ||
        exponent > LARGEST_EXACT_POWER) {
        return false;
    }
    double exact = static_cast<double>(mantissa);
    double rounded = exponent < 0 ? exact * NEGATIVE_POWERS_OF_TEN[-exponent]
                                  : exact * EXACT_POWERS_OF_TEN[exponent];
    bool normal = rounded == 0.0 || (rounded >= 0x1p-126 && rounded < 0x1p128);
    return normal && nearest_float(rounded, negative, value);
}

// The character at p of a text that ends at end, or a NUL there and past it.
char at(const char *p, const char *end) {
    return p < end ? *p : '\0';
}

// What scan_plain_number does past the common shape: any number of digits, and an exponent.
// p is past the sign.
const char *scan_long_decimal(const char *p, const char *end, bool negative, float *value) {
    std::uint64_t mantissa = 0;
    // Leading zeros count as digits too: a mantissa of 19 digits always fits in 64 bits. Past
    // that it wraps, which is harmless: such numbers are refused below, their digits counted
    // in size_t, so a number of any length is measured right.
    const char *whole = p;
    for (; is_digit(at(p, end)); p++) {
        mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p - '0');
    }
    auto digits = static_cast<std::size_t>(p - whole);
    std::size_t fraction_digits = 0;
    if (at(p, end) == '.') {
        const char *fraction = ++p;
        for (; is_digit(at(p, end)); p++) {
            mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p - '0');
        }
        fraction_digits = static_cast<std::size_t>(p - fraction);
    }
    digits += fraction_digits;
    if (digits == 0 || digits > MANTISSA_DIGITS) {
        return nullptr;
    }
    int exponent = -static_cast<int>(fraction_digits);
    char c = at(p, end);
    if (c == 'e' || c == 'E') {
        p++;
        c = at(p, end);
        bool negative_exponent = c == '-';
        if (c == '-' || c == '+') {
            p++;
        }
        int written = 0;
        int exponent_digits = 0;
        for (; is_digit(at(p, end)) && exponent_digits < 4; p++, exponent_digits++) {
            written = written * 10 + (*p - '0');
        }
        if (exponent_digits == 0 || is_digit(at(p, end))) {
            return nullptr;
        }
        exponent += negative_exponent ? -written : written;
    }
    c = at(p, end);
    if (!(c == '\0' || is_scan_space(c))) {
        return nullptr;
    }
    if (!decimal_to_float(mantissa, exponent, negative, value)) {
        return nullptr;
    }
    return p;
}

// The common shape of a coordinate, [digits][.digits] with at most eight digits in all and
// white space or a NUL after it: the digits after the point are moved up against those before
// it, so that one word holds them all. Sets *mantissa and *fraction, the digits after the
// point, and returns where the number ends; nullptr for any other shape, or when the ten
// characters it may read would reach end.
const char *scan_short_decimal(const char *p, const char *end, std::uint64_t *mantissa,
                               int *fraction) {
    if (end - p < 10) {
        return nullptr;
    }
    std::uint64_t chars = load_eight(p);
    int whole = leading_digits(chars);
    if (whole == 8) {
        return nullptr;
    }
    bool point = p[whole] == '.';
    std::uint64_t before_point = (std::uint64_t{1} << 8 * whole) - 1;
    if (point) {
        chars = (chars & before_point) | (load_eight(p + 1) & ~before_point);
    }
    int digits = leading_digits(chars);
    const char *number_end = p + digits + point;
    if (digits == 0 || !(*number_end == '\0' || is_scan_space(*number_end))) {
        return nullptr;
    }
    *mantissa = digits_value(chars, digits);
    *fraction = digits - whole;
    return number_end;
}

} // namespace

const char *scan_plain_number(const char *p, const char *end, float *value) {
    bool negative = *p == '-';
    p += negative;
    std::uint64_t mantissa = 0;
    int fraction = 0;
    const char *short_end = scan_short_decimal(p, end, &mantissa, &fraction);
    if (short_end == nullptr) {
        return scan_long_decimal(p, end, negative, value);
    }
    // Under 10^8 times at most 10^-8: a normal float, or 0.
    double rounded = static_cast<double>(mantissa) * NEGATIVE_POWERS_OF_TEN[fraction];
    if (!nearest_float(rounded, negative, value)) {
        return nullptr;
    }
    return short_end;
}

bool scan_numbers(const char *text, std::size_t length, std::size_t count, float *numbers,
                  std::size_t *consumed) {
    const char *p = text;
    for (std::size_t i = 0; i < count && p != nullptr; i++) {
        while (is_scan_space(*p)) {
            p++;
        }
        p = p < text + length ? scan_plain_number(p, text + length, &numbers[i]) : nullptr;
    }
    if (p == nullptr) {
        return scan_numbers_plain(text, count, numbers, consumed);
    }
    *consumed = static_cast<std::size_t>(p - text);
    return true;
}
