#include "dialogs/scale_factors.h"

#include "dialogs/console.h"
#include "rewrite/characters.h"
#include "run/run_state.h"

#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static const char *skip_blanks(const char *p) {
    while (*p == ' ' || *p == '\t') {
        p++;
    }
    return p;
}

// Much of the world writes a decimal comma: digits followed by a comma and a digit read the
// comma as the point. Returns that comma in the number whose digits start at digits, or
// nullptr when it has none.
static const char *decimal_comma(const char *digits) {
    const char *p = digits;
    while (is_digit(*p)) {
        p++;
    }
    return p > digits && *p == ',' && is_digit(p[1]) ? p : nullptr;
}

// Reads a plain decimal at *p: an optional sign, digits, and maybe a point or a decimal comma
// with digits after it. Moves *p past it; false when there is none.
static bool read_plain_decimal(const char **p, double *value) {
    char number[FACTOR_TEXT_CAPACITY + 1];
    std::size_t length = 0;
    const char *q = *p;
    if (*q == '+' || *q == '-') {
        number[length++] = *q++;
    }
    const char *digits = q;
    while (is_digit(*q)) {
        number[length++] = *q++;
    }
    if (q == digits) {
        return false;
    }
    if ((*q == '.' && is_digit(q[1])) || q == decimal_comma(digits)) {
        number[length++] = '.';
        q++;
        while (is_digit(*q)) {
            number[length++] = *q++;
        }
    }
    number[length] = '\0';
    *value = std::strtod(number, nullptr);
    *p = q;
    return true;
}

// People write a half as 1/2 and a doubling as 200%: an answer that is a fraction of two plain
// decimals, or a plain decimal and a percent sign, blanks around them allowed, reads as what
// it says. False for any other answer.
static bool read_fraction_or_percentage(const char *text, double *value) {
    const char *p = skip_blanks(text);
    double number;
    if (!read_plain_decimal(&p, &number)) {
        return false;
    }
    p = skip_blanks(p);
    if (*p == '%') {
        *value = number / 100;
        p++;
    } else if (*p == '/') {
        p = skip_blanks(p + 1);
        double divisor;
        if (!read_plain_decimal(&p, &divisor)) {
            return false;
        }
        *value = number / divisor;
    } else {
        return false;
    }
    return *skip_blanks(p) == '\0';
}

// The value an answer says: a fraction or a percentage as it reads, and anything else as the
// C library's atof reads it, but for a decimal comma in its number, which reads as the point.
// Works on a copy, so the run log keeps the answer as typed.
static double convert_factor(const char *text) {
    double value;
    if (read_fraction_or_percentage(text, &value)) {
        return value;
    }
    char number[FACTOR_TEXT_CAPACITY + 1];
    std::strcpy(number, text);
    const char *p = number;
    while (std::isspace(static_cast<unsigned char>(*p))) {
        p++;
    }
    if (*p == '+' || *p == '-') {
        p++;
    }
    const char *comma = decimal_comma(p);
    if (comma != nullptr) {
        number[comma - number] = '.';
    }
    return std::atof(number);
}

// A size answer: "=" and a plain decimal, blanks allowed around both. Sets *size to the
// decimal; false for any other answer.
static bool read_size(const char *text, double *size) {
    const char *p = skip_blanks(text);
    if (*p != '=') {
        return false;
    }
    p = skip_blanks(p + 1);
    return read_plain_decimal(&p, size) && *skip_blanks(p) == '\0';
}

// Room for a finite double so written, its sign and terminator: the largest has 309 digits,
// the smallest 327 after the point.
constexpr std::size_t SIGNIFICANT_TEXT_CAPACITY = 340;

// Writes a finite value with four significant digits, or all those before the point when it
// has more, in full (never with an exponent) and without the zeros that would end its
// fraction: 6.536, 0.06885, 2, 12345.
static void format_significant(double value, char *text) {
    int decimals = 0;
    if (value != 0) {
        int exponent = static_cast<int>(std::floor(std::log10(std::fabs(value))));
        decimals = exponent < 3 ? 3 - exponent : 0;
    }
    std::snprintf(text, SIGNIFICANT_TEXT_CAPACITY, "%.*f", decimals, value);
    if (std::strchr(text, '.') != nullptr) {
        std::size_t length = std::strlen(text);
        while (text[length - 1] == '0') {
            length--;
        }
        if (text[length - 1] == '.') {
            length--;
        }
        text[length] = '\0';
    }
}

// Says what a size answer found: the model's extent along the axis and the factor it makes.
static void say_size(int axis, double extent, double factor) {
    static const char *const MEASURES[] = {"wide", "tall", "deep"};
    char extent_text[SIGNIFICANT_TEXT_CAPACITY];
    char factor_text[SIGNIFICANT_TEXT_CAPACITY];
    format_significant(extent, extent_text);
    format_significant(factor, factor_text);
    static char said[2 * SIGNIFICANT_TEXT_CAPACITY + 64];
    std::snprintf(said, sizeof said, "The model is %s %s, so that is a factor of %s\n", extent_text,
                  MEASURES[axis], factor_text);
    print("\n");
    print_paragraph(said);
}

constexpr char NO_ZERO[] = "Uh....sorry, no zero, change has been set to 1, or no change. :-P\n";
constexpr char UNUSABLE[] =
    "Uh....sorry, that number can't be used, change has been set to 1, or no change. :-P\n";

// Says why an answer gives no factor, which is then 1.
static float refuse(const char *why) {
    print("\n");
    print_paragraph(why);
    return 1.0F;
}

// Reads one factor answer for axis. A zero, or text that is no number, would flatten the
// model, and an infinite or not-a-number value, or one too large for single precision, would
// fill it with such coordinates: each becomes 1. So does a number too small for a normal
// single-precision value, which would flatten the model too, or give infinite reciprocals. A
// size answer is a factor of the size over the model's extent, which must be there to use.
static float read_factor(char *text, int axis, ModelExtent model_extent) {
    read_line(text, FACTOR_TEXT_CAPACITY + 1);
    double size = 0;
    double converted = 0;
    if (!read_size(text, &size)) {
        converted = convert_factor(text);
    } else if (size != 0) {
        double extent = 0;
        if (!model_extent(axis, &extent)) {
            return refuse(UNUSABLE);
        }
        converted = size / extent;
        if (std::isfinite(converted)) {
            say_size(axis, extent, converted);
        }
    }
    if (converted == 0.0) {
        return refuse(NO_ZERO);
    }
    if (!(std::fabs(converted) <= FLT_MAX) || std::fabs(static_cast<float>(converted)) < FLT_MIN) {
        return refuse(UNUSABLE);
    }
    return static_cast<float>(converted);
}

void ask_scale_factors(ModelExtent model_extent) {
    run_state.x_text[0] = '\0';
    run_state.y_text[0] = '\0';
    run_state.z_text[0] = '\0';

    print_paragraph("How do you want to change the X coordinate\n");
    print_paragraph("From the top view, that's how wide the thing is'\n");
    print_paragraph("Use -1 if you want to reverse it\n");
    print_paragraph("Use 1 if you want it left unchange it\n");
    print_paragraph("Don't use Zero, the thing won't crash, but hey!\n");
    run_state.x_factor = read_factor(run_state.x_text, 0, model_extent);

    print("\n");
    print_paragraph("How do you want to change the Y coordinate\n");
    print_paragraph("From the front view, that's how tall it is'\n");
    run_state.y_factor = read_factor(run_state.y_text, 1, model_extent);

    print("\n");
    print_paragraph("How do you want to change the Z coordinate\n");
    print_paragraph("From the top view, that's how deep ( up/down ) it is'\n");
    run_state.z_factor = read_factor(run_state.z_text, 2, model_extent);

    // Two empty lines end the dialog.
    print("\n\n");
}
