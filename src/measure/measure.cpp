#include "measure/measure.h"

#include "files/system.h"
#include "measure/points.h"
#include "measure/runs.h"
#include "rewrite/characters.h"
#include "rewrite/commands.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

// Read at a time, and the room of a stretch's window until a line needs more.
constexpr std::size_t READ_BLOCK = 256 * 1024;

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
    ModelInput model;
    std::uint64_t position; // where model reads next; MODEL_END when not known
    Box *box;               // this thread's, and in the end the model's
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
    RunThreads run_threads;
};

// A stretch of the model's lines as it is read.
struct Stretch {
    char *window;         // from malloc: the lines read and not measured yet, and the byte a
                          // line borrows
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

// Gives the lines that follow a new transform in force.
static void set_local(Placing *p, const Matrix &local) {
    p->local = local;
    p->placement = product(p->clump, local);
}

// What a transform line does: the transform in force, then its own, or its matrix instead. A
// line without all its numbers does nothing, as it is not rescaled either.
static void transform(Placing *p, const Command &command, const ModelLine &line) {
    float numbers[MOST_NUMBERS];
    if (!read_command_numbers(command, line, numbers)) {
        return;
    }
    switch (command.geometry) {
    case Geometry::TRANSLATE:
        set_local(p, product(p->local, translation_matrix(numbers)));
        return;
    case Geometry::ROTATE:
        set_local(p, product(p->local, rotation_matrix(numbers, numbers[3])));
        return;
    case Geometry::SCALE:
        set_local(p, product(p->local, scale_matrix(numbers)));
        return;
    default: // a matrix
        set_local(p, from_transform_line(numbers));
        return;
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

// Whether the line, whose command is of that geometry, is one of a prototype's lines read
// where the prototype is defined: they are measured only where it is placed.
static bool in_definition(const Measuring *m, std::size_t depth, Geometry geometry) {
    return depth == 0 && (m->defining || geometry == Geometry::PROTO_BEGIN);
}

// Measures a line on its own, in the order of the model: one that changes what places the
// lines after it, a prototype's, or one too long to hold whole.
static void measure_alone(Measuring *m, std::size_t depth, const ModelLine &line,
                          const Command *command, std::uint64_t offset) {
    Geometry geometry = command != nullptr ? command->geometry : Geometry::NONE;
    Placing *p = &m->placings[depth];
    const char *name = nullptr;
    std::size_t length = 0;
    if (in_definition(m, depth, geometry) || geometry == Geometry::PROTO_END) {
        define_prototype(m, line, geometry, offset);
        return;
    }
    switch (geometry) {
    case Geometry::NONE:
    case Geometry::PROTO_BEGIN:
    case Geometry::PROTO_END:
        return;
    case Geometry::PROTO_INSTANCE:
        if (name_after_command(line, &name, &length)) {
            place_prototype(m, depth, name, length, offset);
        }
        return;
    case Geometry::TRANSFORM_BEGIN:
    case Geometry::TRANSFORM_END:
    case Geometry::CLUMP_BEGIN:
    case Geometry::CLUMP_END:
        nest(m, p, geometry);
        return;
    case Geometry::IDENTITY:
        set_local(p, identity_matrix());
        return;
    case Geometry::TRANSLATE:
    case Geometry::ROTATE:
    case Geometry::SCALE:
    case Geometry::TRANSFORM:
        transform(p, *command, line);
        return;
    default:
        place_points(p->placement, *command, line, m->box);
        return;
    }
}

/* ---- Reading stretches ---- */

// Reads on into the stretch's window, after what it holds, the window grown for a line it
// cannot hold. False when reading failed, or memory to grow it.
static bool read_on(Measuring *m, Stretch *s) {
    std::uint64_t from = s->offset + s->filled;
    std::uint64_t left = s->end - from;
    if (s->filled + 1 == s->capacity) {
        std::size_t grown = READ_BLOCK + HOLD + 1;
        grown = left < grown - s->capacity ? s->capacity + static_cast<std::size_t>(left) : grown;
        auto *window = static_cast<char *>(std::realloc(s->window, grown));
        if (window == nullptr) {
            m->status = MEASURE_OUT_OF_MEMORY;
            return false;
        }
        s->window = window;
        s->capacity = grown;
    }
    std::size_t room = s->capacity - 1 - s->filled;
    room = room < READ_BLOCK ? room : READ_BLOCK;
    std::size_t wanted = left < room ? static_cast<std::size_t>(left) : room;
    if (m->position != from && !seek_model(m->model, from)) {
        m->status = MEASURE_READ_FAILED;
        return false;
    }
    std::size_t got = read_model(m->model, s->window + s->filled, wanted);
    if (got == SIZE_MAX) {
        m->status = MEASURE_READ_FAILED;
        return false;
    }
    m->position = from + got;
    s->filled += got;
    s->at_end = got < wanted || got == left;
    return true;
}

// Measures the line line[0, held), which starts at offset in the model, on its own when it
// must be, after the run of lines before it, from run, which are placed by what is in force
// until then; returns true then. False when it goes with the lines around it: lines that
// cannot name a command that does more than place a vertex do so unread. The byte after the
// line is borrowed for a NUL meanwhile.
static bool measured_alone(Measuring *m, std::size_t depth, char *run, char *line, std::size_t held,
                           bool whole, std::uint64_t offset) {
    char borrowed = line[held];
    line[held] = '\0';
    bool shape = may_name_shape_command(line);
    bool alone = !whole || shape || in_definition(m, depth, Geometry::NONE);
    if (alone) {
        bool unusable = false;
        bool held_unusable = false;
        ModelLine model_line = {line, held, whole, 0, 0, LINE_LIMIT, &unusable, &held_unusable};
        const Command *command = shape || !whole ? read_command(&model_line) : nullptr;
        Geometry geometry = command != nullptr ? command->geometry : Geometry::NONE;
        alone = !whole || in_definition(m, depth, geometry) ||
                !(geometry == Geometry::NONE || places_points(geometry));
        if (alone) {
            measure_lines_placed(&m->run_threads, m->placings[depth].placement, run,
                                 static_cast<std::size_t>(line - run), m->box);
            measure_alone(m, depth, model_line, command, offset);
        }
    }
    line[held] = borrowed;
    return alone;
}

// Measures the lines the stretch's window holds, and its unfinished last one too at the
// stretch's end. Lines between those measured on their own go to measure_lines_placed
// together. Returns how many bytes were measured; the rest, the start of a line shorter
// than the hold, waits for more.
static std::size_t measure_window(Measuring *m, std::size_t depth, Stretch *s) {
    char *end = s->window + s->filled;
    char *line = s->window;
    char *run = line;
    while (line < end && m->status == MEASURE_DONE) {
        auto available = static_cast<std::size_t>(end - line);
        if (s->passing) {
            char *passed_end = line_end_within(line, available, s->at_end);
            s->passing = passed_end == nullptr;
            // A CR last waits for the byte after it, which tells whether an LF ends the line.
            line = passed_end != nullptr ? passed_end : end[-1] == '\r' ? end - 1 : end;
            run = line;
            if (s->passing) {
                break;
            }
            continue;
        }
        // A line is held whole when it ends within the hold, as the rewriter holds it: a CR at
        // the hold's last byte is told apart from a CR LF by one byte past it.
        std::size_t looked = available <= HOLD ? available : HOLD + 1;
        char *line_end = line_end_within(line, looked, s->at_end && looked == available);
        if (line_end != nullptr && static_cast<std::size_t>(line_end - line) > HOLD) {
            line_end = nullptr;
        }
        bool whole = line_end != nullptr || (s->at_end && available <= HOLD);
        if (!whole && (available < HOLD || (available == HOLD && line[HOLD - 1] == '\r'))) {
            break;
        }
        if (line_end == nullptr) {
            line_end = whole ? end : line + HOLD;
        }
        if (static_cast<std::size_t>(line_end - run) > RUN_CAPACITY) {
            measure_lines_placed(&m->run_threads, m->placings[depth].placement, run,
                                 static_cast<std::size_t>(line - run), m->box);
            run = line;
        }
        // Most lines are passed over by their first byte: no indentation, and no first letter
        // of a command that does more than place a vertex.
        bool passed_over = whole && line[0] != ' ' && line[0] != '\t' &&
                           !may_start_shape_command(line[0]) &&
                           !in_definition(m, depth, Geometry::NONE);
        std::uint64_t offset = s->offset + static_cast<std::size_t>(line - s->window);
        if (!passed_over &&
            measured_alone(m, depth, run, line, static_cast<std::size_t>(line_end - line), whole,
                           offset)) {
            run = line_end;
        }
        s->passing = !whole;
        line = line_end;
    }
    measure_lines_placed(&m->run_threads, m->placings[depth].placement, run,
                         static_cast<std::size_t>(line - run), m->box);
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
    std::size_t capacity = READ_BLOCK + 1;
    if (end - begin < READ_BLOCK) {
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

int measure_model(const ModelInput &model, Box *box, unsigned threads) {
    Measuring *m = &measuring;
    m->model = model;
    m->position = MODEL_END;
    *box = empty_box();
    m->box = box;
    m->status = MEASURE_DONE;
    m->prototype_count = 0;
    m->names_used = 0;
    m->defining = false;
    // A file's length is its size; one read through functions says its own.
    std::uint64_t length = model.length;
    if (model.read == nullptr) {
        plain_file_size(model.stream, &length);
    }
    start_run_threads(&m->run_threads, length, threads);
    measure_stretch(m, 0, 0, MODEL_END, identity_matrix());
    stop_run_threads(&m->run_threads, box);
    return m->status;
}

double extent_along(const Box &box, int axis) {
    return box.high[axis] - box.low[axis];
}
