#include "dialogs/scale_factors.h"

#include "dialogs/console.h"
#include "rewrite/characters.h"
#include "run/run_state.h"

#include <cctype>
#include <cfloat>
#include <cmath>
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

// Reads one factor answer. A zero, or text that is no number, would flatten the model, and an
// infinite or not-a-number value, or one too large for single precision, would fill it with
// such coordinates: each becomes 1. So does a number too small for a normal single-precision
// value, which would flatten the model too, or give infinite reciprocals.
static float read_factor(char *text) {
    read_line(text, FACTOR_TEXT_CAPACITY + 1);
    double converted = convert_factor(text);
    if (converted == 0.0) {
        print("\n");
        print_paragraph("Uh....sorry, no zero, change has been set to 1, or no change. :-P\n");
        return 1.0F;
    }
    if (!(std::fabs(converted) <= FLT_MAX) || std::fabs(static_cast<float>(converted)) < FLT_MIN) {
        print("\n");
        print_paragraph("Uh....sorry, that number can't be used, change has been set to 1, or no "
                        "change. :-P\n");
        return 1.0F;
    }
    return static_cast<float>(converted);
}

void ask_scale_factors() {
    run_state.x_text[0] = '\0';
    run_state.y_text[0] = '\0';
    run_state.z_text[0] = '\0';

    print_paragraph("How do you want to change the X coordinate\n");
    print_paragraph("From the top view, that's how wide the thing is'\n");
    print_paragraph("Use -1 if you want to reverse it\n");
    print_paragraph("Use 1 if you want it left unchange it\n");
    print_paragraph("Don't use Zero, the thing won't crash, but hey!\n");
    run_state.x_factor = read_factor(run_state.x_text);

    print("\n");
    print_paragraph("How do you want to change the Y coordinate\n");
    print_paragraph("From the front view, that's how tall it is'\n");
    run_state.y_factor = read_factor(run_state.y_text);

    print("\n");
    print_paragraph("How do you want to change the Z coordinate\n");
    print_paragraph("From the top view, that's how deep ( up/down ) it is'\n");
    run_state.z_factor = read_factor(run_state.z_text);

    // Two empty lines end the dialog.
    print("\n\n");
}
