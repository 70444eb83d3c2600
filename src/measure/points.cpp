#include "measure/points.h"

#include "common/characters.h"
#include "rewrite/batched_numbers.h"

#include <cmath>

namespace {

constexpr double PI = 3.14159265358979323846;

// Sides and density beyond this are more points than measuring places anyway.
constexpr std::int64_t MOST_SIDES = std::int64_t{1} << 30;

// A round primitive's sides or density, read as a whole number as readers read it: the
// number's whole part, 0 for one that is not finite.
std::int64_t whole_part(float number) {
    if (!(std::fabs(number) < static_cast<float>(MOST_SIDES))) {
        return std::isnan(number) ? 0 : number < 0 ? -MOST_SIDES : MOST_SIDES;
    }
    return static_cast<std::int64_t>(number);
}

// A ring of a round primitive as readers build it: sides points around the Y axis at that
// height, the first at radius along X, each next one turned by a side's angle about Y.
void place_ring(const Matrix &placement, double height, double radius, std::int64_t sides,
                Box *box) {
    double step = 2 * PI / static_cast<double>(sides);
    for (std::int64_t i = 0; i < sides; i++) {
        double angle = step * static_cast<double>(i);
        place_point(placement, radius * std::cos(angle), height, -radius * std::sin(angle), box);
    }
}

// The points of a round primitive's line, from its numbers, as readers build it: a cone's
// ring and apex, a cylinder's two rings, a disc's ring; a hemisphere's or sphere's rings of
// four times its density points, at heights a quarter turn over the density apart, and its
// pole or poles. Placed unless they are more than most; returns how many.
std::uint64_t place_round(const Matrix &placement, Geometry geometry, const float *numbers,
                          std::uint64_t most, Box *box) {
    std::int64_t sides = 0;
    std::uint64_t count = 0;
    switch (geometry) {
    case Geometry::CONE: // height, radius, sides
    case Geometry::DISC: // height above its base, radius, sides
        sides = whole_part(numbers[2]);
        count = static_cast<std::uint64_t>(sides) + (geometry == Geometry::CONE ? 1 : 0);
        break;
    case Geometry::CYLINDER: // height, bottom and top radius, sides
        sides = whole_part(numbers[3]);
        count = 2 * static_cast<std::uint64_t>(sides);
        break;
    default: { // a hemisphere or a sphere: radius, density
        std::int64_t density = whole_part(numbers[1]);
        if (density < 2) {
            return 0;
        }
        sides = 4 * density;
        std::int64_t rings = geometry == Geometry::SPHERE ? 2 * density - 1 : density;
        count = static_cast<std::uint64_t>(sides) * static_cast<std::uint64_t>(rings) +
                (geometry == Geometry::SPHERE ? 2 : 1);
        break;
    }
    }
    if (sides < 3) {
        return 0;
    }
    if (count > most) {
        return count;
    }
    switch (geometry) {
    case Geometry::CONE:
        place_ring(placement, 0, numbers[1], sides, box);
        place_point(placement, 0, numbers[0], 0, box);
        break;
    case Geometry::DISC:
        place_ring(placement, numbers[0], numbers[1], sides, box);
        break;
    case Geometry::CYLINDER:
        place_ring(placement, 0, numbers[1], sides, box);
        place_ring(placement, numbers[0], numbers[2], sides, box);
        break;
    default: {
        double radius = numbers[0];
        std::int64_t density = sides / 4;
        double step = PI / static_cast<double>(2 * density);
        std::int64_t lowest = geometry == Geometry::SPHERE ? 1 - density : 0;
        for (std::int64_t level = lowest; level < density; level++) {
            double angle = step * static_cast<double>(level);
            place_ring(placement, std::sin(angle) * radius, std::cos(angle) * radius, sides, box);
        }
        place_point(placement, 0, radius, 0, box);
        if (geometry == Geometry::SPHERE) {
            place_point(placement, 0, -radius, 0, box);
        }
        break;
    }
    }
    return count;
}

// Places a vertex's line's point, and returns 1, or 0 for a line without its numbers. Apart
// from place_points, as runs of vertices are most of measuring.
std::uint64_t place_vertex(const Matrix &placement, const Command &command, const ModelLine &line,
                           Box *box) {
    float numbers[MOST_NUMBERS];
    if (!read_command_numbers(command, line, numbers)) {
        return 0;
    }
    place_point(placement, numbers[0], numbers[1], numbers[2], box);
    return 1;
}

// The letters of "vertex" as eight bytes of text holding them load, in lower case, and the
// bits that set a letter's lower case.
constexpr std::uint64_t VERTEX_LETTERS = 0x786574726576;
constexpr std::uint64_t VERTEX_MASK = 0xFFFFFFFFFFFF;
constexpr std::uint64_t LOWER_CASE_BITS = 0x202020202020;

// Where the numbers of the vertex line whose command starts at command begin, when its token
// is "vertex" or "vertexext" in any case and a space or a tab follows it: the token's end,
// where the command table reads them from too. nullptr for any other token, for the table.
const char *after_vertex_keyword(const char *command) {
    if (((load_eight(command) | LOWER_CASE_BITS) & VERTEX_MASK) != VERTEX_LETTERS) {
        return nullptr;
    }
    const char *after = command + 6;
    if (lower_case(after[0]) == 'e' && lower_case(after[1]) == 'x' && lower_case(after[2]) == 't') {
        after += 3;
    }
    return *after == ' ' || *after == '\t' ? after : nullptr;
}

// Places the point of the vertex line at line, which ends by end, read in one batch by the
// fused loop's reader, and returns where the line ends, past its line end; nullptr, having
// placed nothing, when the line is not of the form the batch reads, for the table to read it.
char *place_batched_vertex(const Matrix &placement, char *line, const char *command, char *end,
                           Box *box) {
    // The keyword's longest form and the batch's reading lie before the run's end.
    if (end - command < static_cast<std::ptrdiff_t>(sizeof "vertexext" - 1 + BATCH_READ)) {
        return nullptr;
    }
    const char *token_end = after_vertex_keyword(command);
    if (token_end == nullptr) {
        return nullptr;
    }
    float coordinates[3];
    const char *p = scan_three_coordinates(token_end, coordinates);
    if (p == nullptr || static_cast<std::size_t>(p - line) > LINE_LIMIT) {
        return nullptr;
    }
    place_point(placement, coordinates[0], coordinates[1], coordinates[2], box);
    // The run ends where a line does, so a CR last in it ends its line.
    char *after = line + (p - line);
    char *line_end = line_end_within(after, static_cast<std::size_t>(end - after), true);
    return line_end != nullptr ? line_end : end;
}

} // namespace

std::uint64_t place_points(const Matrix &placement, const Command &command, const ModelLine &line,
                           std::uint64_t most, Box *box) {
    if (command.geometry == Geometry::VERTEX) {
        return most > 0 ? place_vertex(placement, command, line, box) : 1;
    }
    float numbers[MOST_NUMBERS];
    if (!read_command_numbers(command, line, numbers)) {
        return 0;
    }
    if (command.geometry != Geometry::BLOCK) {
        return place_round(placement, command.geometry, numbers, most, box);
    }
    // A block is centred where it stands.
    double low[3];
    double high[3];
    for (int axis = 0; axis < 3; axis++) {
        low[axis] = -numbers[axis] / 2.0;
        high[axis] = numbers[axis] / 2.0;
    }
    if (most >= 8) {
        place_corners(placement, low, high, box);
    }
    return 8;
}

void hold_line(char *text, std::size_t held, bool whole, HeldLine *h) {
    h->borrowed = text[held];
    text[held] = '\0';
    h->unusable = false;
    h->held_unusable = false;
    h->line = {text, held, whole, 0, 0, LINE_LIMIT, &h->unusable, &h->held_unusable};
}

void give_back(HeldLine *h) {
    h->line.text[h->line.held] = h->borrowed;
}

std::uint64_t measure_run(char *lines, std::size_t length, const Matrix &placement, Box *box) {
    // Threads' boxes lie side by side: each adds to a copy of its own until its run is done.
    Box measured = *box;
    std::uint64_t points = 0;
    char *end = lines + length;
    char *line = lines;
    while (line < end) {
        const char *command = line;
        while (command < end && (*command == ' ' || *command == '\t')) {
            command++;
        }
        // Only a line whose command starts with a V is a vertex's; the others place nothing.
        bool vertex = command < end && lower_case(*command) == 'v';
        char *line_end =
            vertex ? place_batched_vertex(placement, line, command, end, &measured) : nullptr;
        if (line_end != nullptr) {
            points++;
            line = line_end;
            continue;
        }
        // The run ends where a line does, so a CR last in it ends its line.
        line_end = line_end_within(line, static_cast<std::size_t>(end - line), true);
        line_end = line_end != nullptr ? line_end : end;
        if (vertex) {
            HeldLine held;
            hold_line(line, static_cast<std::size_t>(line_end - line), true, &held);
            const Command *found = read_command(&held.line);
            if (found != nullptr && found->geometry == Geometry::VERTEX) {
                points += place_vertex(placement, *found, held.line, &measured);
            }
            give_back(&held);
        }
        line = line_end;
    }
    *box = measured;
    return points;
}
