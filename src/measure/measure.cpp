#include "measure/measure.h"

#include "files/system.h"
#include "rewrite/characters.h"
#include "rewrite/commands.h"
#include "rewrite/rewrite.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// Read at a time.
constexpr std::size_t READ_BLOCK = 256 * 1024;

// Lines are held and judged as the rewriter holds and judges them: a line longer than its hold
// is judged by its first part.
constexpr std::size_t LINE_LIMIT = MODEL_SETTINGS.line_limit;
constexpr std::size_t HOLD = LINE_LIMIT + NUMBER_LOOKAHEAD;

// What measuring holds. Models nest a few clumps and prototypes, and hold tens of prototypes.
constexpr std::size_t CLUMP_DEPTH = 64;
constexpr std::size_t KEPT_TRANSFORMS = 64;
constexpr std::size_t PLACEMENT_DEPTH = 16;
constexpr std::size_t PROTOTYPE_CAPACITY = 4096;
constexpr std::size_t PROTOTYPE_NAMES_CAPACITY = 64 * 1024;

// The model's end, for a stretch that reads to it.
constexpr std::uint64_t MODEL_END = UINT64_MAX;

// A prototype's lines, from its ProtoBegin line to its ProtoEnd line.
struct Prototype {
    std::size_t name; // where its name starts in the names
    std::size_t name_length;
    std::uint64_t begin; // the ProtoBegin line's offset
    std::uint64_t end;   // the ProtoEnd line's offset
};

// What places the lines of one stretch of the model, the whole model's or a placed
// prototype's: the transform in force, built on what places the clump the lines are in, and
// what ClumpEnd and TransformEnd take back.
struct Placing {
    Matrix clump;     // places the clump: its parents' transforms, or the prototype's placement
    Matrix local;     // the transform in force in the clump, as its lines have set it
    Matrix placement; // clump · local: where a point of the next line goes
    Matrix outer_clumps[CLUMP_DEPTH];
    Matrix outer_locals[CLUMP_DEPTH];
    std::size_t clumps; // clumps begun and not ended
    Matrix kept[KEPT_TRANSFORMS];
    std::size_t kept_count;
};

struct Measuring {
    std::FILE *model;
    std::uint64_t position; // where model reads next; MODEL_END when not known
    Box *box;
    int status;
    Prototype prototypes[PROTOTYPE_CAPACITY]; // in the model's order
    std::size_t prototype_count;
    char names[PROTOTYPE_NAMES_CAPACITY];
    std::size_t names_used;
    // The prototype whose lines the model is in: its name, last in the names, and beginning.
    bool defining;
    std::size_t defined_name_length;
    std::uint64_t defined_begin;
    Placing placings[PLACEMENT_DEPTH + 1]; // by depth: the model's, then placed prototypes'
};

// A stretch of the model's lines as it is read.
struct Stretch {
    char *window;         // the lines read and not yet judged, and the byte a line borrows
    std::size_t capacity; // the window's room
    std::size_t filled;   // what the window holds
    std::uint64_t offset; // where window[0] is in the model
    std::uint64_t end;    // where the stretch ends, or MODEL_END
    bool at_end;          // the stretch's last byte has been read
    bool passing;         // in a line too long to hold, skipping to its end
};

// The whole state, a few hundred KiB, in static storage as the run's record is.
static Measuring measuring;

/* ---- What lines do ---- */

// The token after the line's command: a prototype's name. False when there is none.
static bool name_after_command(const ModelLine &line, const char **name, std::size_t *length) {
    std::size_t start = line.command_end;
    while (is_scan_space(line.text[start])) {
        start++;
    }
    std::size_t end = start;
    while (line.text[end] != '\0' && !is_scan_space(line.text[end])) {
        end++;
    }
    *name = line.text + start;
    *length = end - start;
    return end > start;
}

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

// Gives the lines that follow a new transform in force.
static void set_local(Placing *p, const Matrix &local) {
    p->local = local;
    p->placement = product(p->clump, local);
}

static void measure_stretch(Measuring *m, std::size_t depth, std::uint64_t begin, std::uint64_t end,
                            const Matrix &placement);

// Places the latest prototype of that name defined before offset where the transform in force
// places it, reading its lines again. A name no prototype has before it places nothing.
static void place_prototype(Measuring *m, std::size_t depth, const char *name, std::size_t length,
                            std::uint64_t offset) {
    for (std::size_t i = m->prototype_count; i > 0; i--) {
        const Prototype &prototype = m->prototypes[i - 1];
        if (prototype.end <= offset && prototype.name_length == length &&
            std::memcmp(m->names + prototype.name, name, length) == 0) {
            if (depth == PLACEMENT_DEPTH) {
                m->status = MEASURE_TOO_INVOLVED;
                return;
            }
            measure_stretch(m, depth + 1, prototype.begin, prototype.end,
                            m->placings[depth].placement);
            return;
        }
    }
}

// A prototype's lines are measured only where an instance places it: in the model's own
// stretch, ProtoBegin starts them and ProtoEnd ends them and keeps the prototype. In a
// placed prototype's stretch, ProtoBegin is its own first line.
static void define_prototype(Measuring *m, const ModelLine &line, Geometry geometry,
                             std::uint64_t offset) {
    const char *name = nullptr;
    std::size_t length = 0;
    if (geometry == Geometry::PROTO_BEGIN && !m->defining &&
        name_after_command(line, &name, &length)) {
        if (length > PROTOTYPE_NAMES_CAPACITY - m->names_used) {
            m->status = MEASURE_TOO_INVOLVED;
            return;
        }
        std::memcpy(m->names + m->names_used, name, length);
        m->defining = true;
        m->defined_name_length = length;
        m->defined_begin = offset;
    } else if (geometry == Geometry::PROTO_END && m->defining) {
        if (m->prototype_count == PROTOTYPE_CAPACITY) {
            m->status = MEASURE_TOO_INVOLVED;
            return;
        }
        m->prototypes[m->prototype_count++] = {m->names_used, m->defined_name_length,
                                               m->defined_begin, offset};
        m->names_used += m->defined_name_length;
        m->defining = false;
    }
}

// What a transform block or a clump does to the transform in force: TransformBegin keeps it
// and TransformEnd takes it back (or none, when none is kept); a clump's lines are placed by
// the transform in force where it begins, and ClumpEnd takes back the one before it.
static void nest(Measuring *m, Placing *p, Geometry geometry) {
    switch (geometry) {
    case Geometry::TRANSFORM_BEGIN:
        if (p->kept_count == KEPT_TRANSFORMS) {
            m->status = MEASURE_TOO_INVOLVED;
            return;
        }
        p->kept[p->kept_count++] = p->local;
        return;
    case Geometry::TRANSFORM_END:
        set_local(p, p->kept_count > 0 ? p->kept[--p->kept_count] : identity_matrix());
        return;
    case Geometry::CLUMP_BEGIN:
        if (p->clumps == CLUMP_DEPTH) {
            m->status = MEASURE_TOO_INVOLVED;
            return;
        }
        p->outer_clumps[p->clumps] = p->clump;
        p->outer_locals[p->clumps] = p->local;
        p->clumps++;
        p->clump = p->placement;
        p->local = identity_matrix();
        return;
    default: // the end of a clump
        if (p->clumps > 0) {
            p->clumps--;
            p->clump = p->outer_clumps[p->clumps];
            set_local(p, p->outer_locals[p->clumps]);
        }
        return;
    }
}

// What a line with numbers does: places a point or a primitive, or changes the transform in
// force. A line without all its numbers does nothing, as it is not rescaled either.
static void place_by_numbers(Measuring *m, Placing *p, const Command &command,
                             const ModelLine &line) {
    float numbers[MOST_NUMBERS];
    if (!read_command_numbers(command, line, numbers)) {
        return;
    }
    double low[3];
    double high[3];
    switch (command.geometry) {
    case Geometry::VERTEX:
        place_point(p->placement, numbers[0], numbers[1], numbers[2], m->box);
        return;
    case Geometry::TRANSLATE:
        set_local(p, product(p->local, translation_matrix(numbers)));
        return;
    case Geometry::ROTATE:
        set_local(p, product(p->local, rotation_matrix(numbers, numbers[3])));
        return;
    case Geometry::SCALE:
        set_local(p, product(p->local, scale_matrix(numbers)));
        return;
    case Geometry::TRANSFORM:
        set_local(p, from_transform_line(numbers));
        return;
    default: // a primitive
        if (primitive_box(command.geometry, numbers, low, high)) {
            place_corners(p->placement, low, high, m->box);
        }
        return;
    }
}

// Measures the line whose first held bytes are line[0, held), which starts at offset in the
// model; the byte after them is borrowed for a NUL meanwhile.
static void measure_line(Measuring *m, std::size_t depth, char *line, std::size_t held, bool whole,
                         std::uint64_t offset) {
    char borrowed = line[held];
    line[held] = '\0';
    bool unusable = false;
    ModelLine model_line = {line, held, whole, 0, 0, LINE_LIMIT, &unusable};
    const Command *command = read_command(&model_line);
    Geometry geometry = command != nullptr ? command->geometry : Geometry::NONE;
    const char *name = nullptr;
    std::size_t length = 0;
    if (depth == 0 &&
        (m->defining || geometry == Geometry::PROTO_BEGIN || geometry == Geometry::PROTO_END)) {
        define_prototype(m, model_line, geometry, offset);
    } else {
        switch (geometry) {
        case Geometry::NONE:
        case Geometry::PROTO_BEGIN:
        case Geometry::PROTO_END:
            break;
        case Geometry::PROTO_INSTANCE:
            if (name_after_command(model_line, &name, &length)) {
                place_prototype(m, depth, name, length, offset);
            }
            break;
        case Geometry::TRANSFORM_BEGIN:
        case Geometry::TRANSFORM_END:
        case Geometry::CLUMP_BEGIN:
        case Geometry::CLUMP_END:
            nest(m, &m->placings[depth], geometry);
            break;
        case Geometry::IDENTITY:
            set_local(&m->placings[depth], identity_matrix());
            break;
        default:
            place_by_numbers(m, &m->placings[depth], *command, model_line);
            break;
        }
    }
    line[held] = borrowed;
}

/* ---- Reading stretches ---- */

// Reads on into the stretch's window, after what it holds. False when reading failed.
static bool read_on(Measuring *m, Stretch *s) {
    std::uint64_t from = s->offset + s->filled;
    std::size_t room = s->capacity - 1 - s->filled;
    std::uint64_t left = s->end - from;
    std::size_t wanted = left < room ? static_cast<std::size_t>(left) : room;
    if (m->position != from && !seek_stream(m->model, from)) {
        m->status = MEASURE_READ_FAILED;
        return false;
    }
    std::size_t got = std::fread(s->window + s->filled, 1, wanted, m->model);
    m->position = from + got;
    if (got < wanted && std::ferror(m->model)) {
        m->status = MEASURE_READ_FAILED;
        return false;
    }
    s->filled += got;
    s->at_end = got < wanted || got == left;
    return true;
}

// Measures the lines the stretch's window holds, and its unfinished last one too at the
// stretch's end. Returns how many bytes were measured; the rest, the start of a line shorter
// than the hold, waits for more.
static std::size_t measure_window(Measuring *m, std::size_t depth, Stretch *s) {
    char *end = s->window + s->filled;
    char *line = s->window;
    while (line < end && m->status == MEASURE_DONE) {
        auto available = static_cast<std::size_t>(end - line);
        if (s->passing) {
            auto *newline = static_cast<char *>(std::memchr(line, '\n', available));
            s->passing = newline == nullptr;
            line = newline != nullptr ? newline + 1 : end;
            continue;
        }
        std::size_t looked = available < HOLD ? available : HOLD;
        auto *newline = static_cast<char *>(std::memchr(line, '\n', looked));
        std::uint64_t offset = s->offset + static_cast<std::size_t>(line - s->window);
        if (newline == nullptr && !(s->at_end && available <= HOLD)) {
            if (available < HOLD) {
                break;
            }
            measure_line(m, depth, line, HOLD, false, offset);
            s->passing = true;
            line += HOLD;
            continue;
        }
        char *line_end = newline != nullptr ? newline + 1 : end;
        measure_line(m, depth, line, static_cast<std::size_t>(line_end - line), true, offset);
        line = line_end;
    }
    return static_cast<std::size_t>(line - s->window);
}

// Measures the model's lines from begin to end, or to the model's end, placed by placement:
// the whole model at depth 0, a placed prototype's lines deeper.
static void measure_stretch(Measuring *m, std::size_t depth, std::uint64_t begin, std::uint64_t end,
                            const Matrix &placement) {
    Placing *p = &m->placings[depth];
    p->clump = placement;
    set_local(p, identity_matrix());
    p->clumps = 0;
    p->kept_count = 0;
    std::size_t capacity = READ_BLOCK + HOLD + 1;
    if (end - begin < capacity - 1) {
        capacity = static_cast<std::size_t>(end - begin) + 1;
    }
    Stretch s = {static_cast<char *>(std::malloc(capacity)), capacity, 0, begin, end, false, false};
    if (s.window == nullptr) {
        m->status = MEASURE_OUT_OF_MEMORY;
        return;
    }
    while (m->status == MEASURE_DONE && read_on(m, &s)) {
        std::size_t measured = measure_window(m, depth, &s);
        std::memmove(s.window, s.window + measured, s.filled - measured);
        s.filled -= measured;
        s.offset += measured;
        if (s.at_end) {
            break;
        }
    }
    std::free(s.window);
}

int measure_model(std::FILE *model, Box *box) {
    Measuring *m = &measuring;
    m->model = model;
    m->position = MODEL_END;
    *box = empty_box();
    m->box = box;
    m->status = MEASURE_DONE;
    m->prototype_count = 0;
    m->names_used = 0;
    m->defining = false;
    measure_stretch(m, 0, 0, MODEL_END, identity_matrix());
    return m->status;
}

double extent_along(const Box &box, int axis) {
    return box.high[axis] - box.low[axis];
}
