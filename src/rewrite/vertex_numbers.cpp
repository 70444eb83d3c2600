#include "rewrite/vertex_numbers.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>

// Longer number texts are rare enough to leave to the C library.
constexpr std::ptrdiff_t FAST_NUMBER_LENGTH = 48;

constexpr std::uint64_t EIGHT_DECIMALS = 100000000;

// Above this power of two, a float's mantissa (24 bits) times 2^exponent times 10^8 (under
// 2^27) no longer fits in 64 bits.
constexpr int LARGEST_FAST_EXPONENT = 13;

bool scan_vertex_numbers_plain(const char *text, float numbers[3], std::size_t *consumed) {
    int end = 0;
    if (std::sscanf(text, "%f%f%f%n", &numbers[0], &numbers[1], &numbers[2], &end) != 3) {
        return false;
    }
    *consumed = static_cast<std::size_t>(end);
    return true;
}

std::size_t format_coordinate_plain(float value, char *out) {
    return static_cast<std::size_t>(
        std::snprintf(out, COORDINATE_TEXT_CAPACITY, "%0.8f", static_cast<double>(value)));
}

// The white space scanf skips before a number, in the C locale.
static bool is_scan_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

static bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

static const char *skip_digits(const char *p) {
    while (is_digit(*p)) {
        p++;
    }
    return p;
}

// Reads one plain decimal ([-]digits[.digits][e[sign]digits], then white space or the end)
// as scanf's %f would; returns nullptr for any other form, which the C library then reads.
static const char *scan_plain_decimal(const char *p, float *value) {
    while (is_scan_space(*p)) {
        p++;
    }
    const char *start = p;
    if (*p == '-') {
        p++;
    }
    const char *digits = p;
    p = skip_digits(p);
    bool whole_digits = p != digits;
    if (*p == '.') {
        const char *fraction = ++p;
        p = skip_digits(p);
        if (!whole_digits && p == fraction) {
            return nullptr;
        }
    } else if (!whole_digits) {
        return nullptr;
    }
    if (*p == 'e' || *p == 'E') {
        const char *exponent = p + 1;
        if (*exponent == '-' || *exponent == '+') {
            exponent++;
        }
        if (!is_digit(*exponent)) {
            return nullptr;
        }
        p = skip_digits(exponent);
    }
    if (!(*p == '\0' || is_scan_space(*p)) || p - start > FAST_NUMBER_LENGTH) {
        return nullptr;
    }
    // from_chars rounds correctly, as the C library does; out of range is left to the latter.
    auto [end, error] = std::from_chars(start, p, *value);
    if (error != std::errc{} || end != p) {
        return nullptr;
    }
    return p;
}

bool scan_vertex_numbers(const char *text, float numbers[3], std::size_t *consumed) {
    const char *p = text;
    for (int i = 0; i < 3 && p != nullptr; i++) {
        p = scan_plain_decimal(p, &numbers[i]);
    }
    if (p == nullptr) {
        return scan_vertex_numbers_plain(text, numbers, consumed);
    }
    *consumed = static_cast<std::size_t>(p - text);
    return true;
}

// Writes the decimal digits of number and returns where they end.
static char *write_digits(std::uint64_t number, char *out) {
    return std::to_chars(out, out + 20, number).ptr;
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
            if (rest > half || (rest == half && (scaled & 1) != 0)) {
                scaled++;
            }
        }
    }
    char *p = out;
    if ((bits >> 31) != 0) {
        *p++ = '-';
    }
    p = write_digits(scaled / EIGHT_DECIMALS, p);
    *p++ = '.';
    std::uint64_t fraction = scaled % EIGHT_DECIMALS;
    for (int i = 7; i >= 0; i--) {
        p[i] = static_cast<char>('0' + fraction % 10);
        fraction /= 10;
    }
    return static_cast<std::size_t>(p + 8 - out);
}
