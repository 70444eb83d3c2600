#include "measure/points.h"

#include "rewrite/characters.h"

#include <cmath>

// From the smaller of a and b to the larger.
static void span(double a, double b, double *low, double *high) {
    *low = a < b ? a : b;
    *high = a < b ? b : a;
}

// The ideal box of a primitive, from its line's numbers, as readers build it: a block centred
// where it stands, round ones around the Y axis from their base. False for a round one with
// too few sides or too little density for readers to draw it.
static bool primitive_box(Geometry geometry, const float *numbers, double *low, double *high) {
    if (geometry == Geometry::BLOCK) {
        for (int axis = 0; axis < 3; axis++) {
            span(-numbers[axis] / 2.0, numbers[axis] / 2.0, &low[axis], &high[axis]);
        }
        return true;
    }
    double radius = std::fabs(numbers[0]);
    double bottom = 0;
    double top = numbers[0];
    bool drawn = false;
    switch (geometry) {
    case Geometry::CONE: // height, radius, sides
        radius = std::fabs(numbers[1]);
        drawn = numbers[2] >= 3;
        break;
    case Geometry::CYLINDER: // height, bottom and top radius, sides
        radius = std::fmax(std::fabs(numbers[1]), std::fabs(numbers[2]));
        drawn = numbers[3] >= 3;
        break;
    case Geometry::DISC: // height above its base, radius, sides
        radius = std::fabs(numbers[1]);
        bottom = numbers[0];
        drawn = numbers[2] >= 3;
        break;
    case Geometry::HEMISPHERE: // radius, density
        drawn = numbers[1] >= 2;
        break;
    default: // a sphere: radius, density
        bottom = -radius;
        top = radius;
        drawn = numbers[1] >= 2;
        break;
    }
    span(-radius, radius, &low[0], &high[0]);
    span(bottom, top, &low[1], &high[1]);
    span(-radius, radius, &low[2], &high[2]);
    return drawn;
}

bool places_points(Geometry geometry) {
    switch (geometry) {
    case Geometry::VERTEX:
    case Geometry::BLOCK:
    case Geometry::CONE:
    case Geometry::CYLINDER:
    case Geometry::DISC:
    case Geometry::HEMISPHERE:
    case Geometry::SPHERE:
        return true;
    default:
        return false;
    }
}

void place_points(const Matrix &placement, const Command &command, const ModelLine &line,
                  Box *box) {
    float numbers[MOST_NUMBERS];
    if (!read_command_numbers(command, line, numbers)) {
        return;
    }
    if (command.geometry == Geometry::VERTEX) {
        place_point(placement, numbers[0], numbers[1], numbers[2], box);
        return;
    }
    double low[3];
    double high[3];
    if (primitive_box(command.geometry, numbers, low, high)) {
        place_corners(placement, low, high, box);
    }
}

void measure_run(char *lines, std::size_t length, const Matrix &placement, Box *box) {
    // Threads' boxes lie side by side: each adds to a copy of its own until its run is done.
    Box measured = *box;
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
        if (command != nullptr && places_points(command->geometry)) {
            place_points(placement, *command, model_line, &measured);
        }
        line[held] = borrowed;
        line = line_end;
    }
    *box = measured;
}
