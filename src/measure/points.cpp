#include "measure/points.h"

#include "common/characters.h"

#include <cmath>

constexpr double PI = 3.14159265358979323846;

// Sides and density beyond this are more points than measuring places anyway.
constexpr std::int64_t MOST_SIDES = std::int64_t{1} << 30;

// A round primitive's sides or density, read as a whole number as readers read it: the
// number's whole part, 0 for one that is not finite.
static std::int64_t whole_part(float number) {
    if (!(std::fabs(number) < static_cast<float>(MOST_SIDES))) {
        return std::isnan(number) ? 0 : number < 0 ? -MOST_SIDES : MOST_SIDES;
    }
    return static_cast<std::int64_t>(number);
}

// A ring of a round primitive as readers build it: sides points around the Y axis at that
// height, the first at radius along X, each next one turned by a side's angle about Y.
static void place_ring(const Matrix &placement, double height, double radius, std::int64_t sides,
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
static std::uint64_t place_round(const Matrix &placement, Geometry geometry, const float *numbers,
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
static inline std::uint64_t place_vertex(const Matrix &placement, const Command &command,
                                         const ModelLine &line, Box *box) {
    float numbers[MOST_NUMBERS];
    if (!read_command_numbers(command, line, numbers)) {
        return 0;
    }
    place_point(placement, numbers[0], numbers[1], numbers[2], box);
    return 1;
}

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

std::uint64_t measure_run(char *lines, std::size_t length, const Matrix &placement, Box *box) {
    // Threads' boxes lie side by side: each adds to a copy of its own until its run is done.
    Box measured = *box;
    std::uint64_t points = 0;
    char *end = lines + length;
    char *line = lines;
    while (line < end) {
        // The run ends where a line does, so a CR last in it ends its line.
        char *line_end = line_end_within(line, static_cast<std::size_t>(end - line), true);
        line_end = line_end != nullptr ? line_end : end;
        auto held = static_cast<std::size_t>(line_end - line);
        char borrowed = line[held];
        line[held] = '\0';
        bool unusable = false;
        bool held_unusable = false;
        ModelLine model_line = {line, held, true, 0, 0, LINE_LIMIT, &unusable, &held_unusable};
        const Command *command = read_command(&model_line);
        if (command != nullptr && command->geometry == Geometry::VERTEX) {
            points += place_vertex(placement, *command, model_line, &measured);
        }
        line[held] = borrowed;
        line = line_end;
    }
    *box = measured;
    return points;
}
