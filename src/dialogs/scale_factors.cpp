#include "dialogs/scale_factors.h"

#include "common/characters.h"
#include "dialogs/console.h"
#include "run/run_state.h"

#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Answers may have blanks around their parts: the first character past those at p.
const char *skip_blanks(const char *p) {
    while (*p == ' ' || *p == '\t') {
        p++;
    }
    return p;
}

// Much of the world writes a decimal comma: digits followed by a comma and a digit read the
// comma as the point. Returns that comma in the number whose digits start at digits, or
// nullptr when it has none.
const char *decimal_comma(const char *digits) {
    const char *p = digits;
    while (is_digit(*p)) {
        p++;
    }
    return p > digits && *p == ',' && is_digit(p[1]) ? p : nullptr;
}

// Reads a plain decimal at *p: an optional sign, digits, and maybe a point or a decimal comma
// with digits after it. Moves *p past it; false when there is none.
bool read_plain_decimal(const char **p, double *value) {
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
bool read_fraction_or_percentage(const char *text, double *value) {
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
double convert_factor(const char *text) {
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

// The axis a letter names, x, y or z in any case, or -1 for any other character.
int named_axis(char letter) {
    switch (letter) {
    case 'x':
    case 'X':
        return 0;
    case 'y':
    case 'Y':
        return 1;
    case 'z':
    case 'Z':
        return 2;
    default:
        return -1;
    }
}

// A size answer: "=" and a plain decimal, and maybe the letter of the axis whose size it is,
// blanks allowed around each. Sets *size to the decimal and *sized_axis to the axis named, or
// to axis when none is; false for any other answer.
bool read_size(const char *text, int axis, double *size, int *sized_axis) {
    const char *p = skip_blanks(text);
    if (*p != '=') {
        return false;
    }
    p = skip_blanks(p + 1);
    if (!read_plain_decimal(&p, size)) {
        return false;
    }
    p = skip_blanks(p);
    *sized_axis = axis;
    if (named_axis(*p) >= 0) {
        *sized_axis = named_axis(*p);
        p = skip_blanks(p + 1);
    }
    return *p == '\0';
}

// Room for a finite double so written, its sign and terminator: the largest has 309 digits,
// the smallest 327 after the point.
constexpr std::size_t SIGNIFICANT_TEXT_CAPACITY = 340;

// Writes a finite value with four significant digits, or all those before the point when it
// has more, in full (never with an exponent) and without the zeros that would end its
// fraction: 6.536, 0.06885, 2, 12345.
void format_significant(double value, char *text) {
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

// What the three axes measure, as a size answer and its reasons name them.
const char *const MEASURES[] = {"wide", "tall", "deep"};
const char *const DIMENSIONS[] = {"width", "height", "depth"};

// Says what a size answer found: the model's extent along the axis and the factor it makes.
void say_size(int axis, double extent, double factor) {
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

// The program's own text, byte for byte: answer files and batch scripts match it.
constexpr char NO_ZERO[] = "Uh....sorry, no zero, change has been set to 1, or no change. :-P\n";
constexpr char UNUSABLE[] =
    "Uh....sorry, that number can't be used, change has been set to 1, or no change. :-P\n";

// A new extent below this is too small for the eight decimals a model's numbers are written
// with: the axis would come out flat.
constexpr double SMALLEST_EXTENT = 0.000001;

// Says why an answer gives no factor, which is then 1.
float refuse_factor(const char *why) {
    print("\n");
    print_paragraph(why);
    return 1.0F;
}

// Says that a size answer gives no factor, which is then 1, and, on a line of its own, the
// reason.
float refuse_size(const char *reason) {
    print("\n");
    print(UNUSABLE);
    print_paragraph(reason);
    return 1.0F;
}

// A reason with the word it names put in for its %s, if it has one.
const char *reason_naming(const char *reason, const char *word) {
    static char said[256];
    std::snprintf(said, sizeof said, reason, word);
    return said;
}

// Why a model gives no extent that a size can use, as model_extent found it; %s is the
// dimension the size needs.
const char *no_extent_reason(int found) {
    switch (found) {
    case EXTENT_NONE:
        return "That size needs the model's %s, and it has none: the model is flat that way, or "
               "has no faces or primitives.\n";
    case EXTENT_UNBOUNDED:
        return "That size needs the model's %s, and a coordinate of the model is beyond single "
               "precision.\n";
    case EXTENT_FROM_PIPE:
        return "That size needs the model measured before it is rescaled, and a model from a "
               "pipe can be read only once.\n";
    case EXTENT_OF_SEVERAL_MODELS:
        return "That size needs one model, and the archive holds several, each with a size of "
               "its own.\n";
    case EXTENT_TOO_INVOLVED:
        return "That size needs the model measured, and it nests clumps, kept transforms or "
               "prototypes deeper, or defines more prototypes, than measuring holds.\n";
    case EXTENT_TOO_MANY_POINTS:
        return "That size needs the model measured, and it places more points than measuring "
               "counts, as prototypes placed in prototypes can.\n";
    case EXTENT_OUT_OF_MEMORY:
        return "That size needs the model measured, and there is not enough free memory for "
               "that.\n";
    default:
        return "That size needs the model measured, and it could not be read.\n";
    }
}

// Whether single precision holds a factor as a normal number: an infinite or not-a-number
// value, or one too large, would fill the model with such coordinates, and one too small for
// a normal value would flatten it, or give infinite reciprocals.
bool holds_factor(double factor) {
    return std::fabs(factor) <= FLT_MAX && std::fabs(static_cast<float>(factor)) >= FLT_MIN;
}

// The factor of a size answer for axis: the size over the model's extent along sized_axis,
// which must be there to use. The axis it is used on must not come out thinner than eight
// decimals write; one that is flat stays flat at any factor.
float size_factor(double size, int sized_axis, int axis, ModelExtent model_extent) {
    double extent = 0;
    int found = model_extent.find(model_extent.context, sized_axis, &extent);
    if (found != EXTENT_FOUND) {
        return refuse_size(reason_naming(no_extent_reason(found), DIMENSIONS[sized_axis]));
    }
    double factor = size / extent;
    if (std::isfinite(factor)) {
        say_size(sized_axis, extent, factor);
    }
    double asked_extent = extent;
    if (sized_axis != axis &&
        model_extent.find(model_extent.context, axis, &asked_extent) != EXTENT_FOUND) {
        asked_extent = 0;
    }
    if (asked_extent > 0 && std::fabs(size) * (asked_extent / extent) < SMALLEST_EXTENT) {
        return refuse_size(reason_naming("That size makes the model less than 0.000001 %s, too "
                                         "small for the eight decimals of its numbers.\n",
                                         MEASURES[axis]));
    }
    if (!holds_factor(factor)) {
        return refuse_size("That size makes a factor too large or too small for single "
                           "precision, which the model's numbers are held in.\n");
    }
    return static_cast<float>(factor);
}

// Reads one factor answer for axis. A zero, or text that is no number, would flatten the
// model: it becomes 1, and so does a number single precision does not hold as a factor. A
// size answer is a factor of the size over the model's extent.
float read_factor(char *text, int axis, ModelExtent model_extent) {
    read_line(text, FACTOR_TEXT_CAPACITY + 1);
    double size = 0;
    int sized_axis = axis;
    bool sized = read_size(text, axis, &size, &sized_axis);
    if (sized && size != 0) {
        return size_factor(size, sized_axis, axis, model_extent);
    }
    double converted = sized ? 0 : convert_factor(text);
    if (converted == 0.0) {
        return refuse_factor(NO_ZERO);
    }
    if (!holds_factor(converted)) {
        return refuse_factor(UNUSABLE);
    }
    return static_cast<float>(converted);
}

} // namespace

void ask_scale_factors(ModelExtent model_extent) {
    run_state.x_text[0] = '\0';
    run_state.y_text[0] = '\0';
    run_state.z_text[0] = '\0';

    // The program's own texts, byte for byte: answer files and batch scripts match them.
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

    // Two empty lines end the dialog. They are shown before the rewrite, so that a reader of
    // them gone ends the run before the new model replaces anything.
    print("\n\n");
    show_printed();
}
