#include "measure/measure.h"

#include "common/characters.h"
#include "files/system.h"
#include "measure/points.h"
#include "measure/spans.h"
#include "rewrite/commands.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <new>

namespace {

// Read at a time, and the room of a stretch's window until a line needs more.
constexpr std::size_t READ_BLOCK = 256 * 1024;

// What measuring holds. Models nest a few clumps and prototypes, and hold tens of prototypes.
constexpr std::size_t CLUMP_DEPTH = 64;
constexpr std::size_t KEPT_TRANSFORMS = 64;
constexpr std::size_t PLACEMENT_DEPTH = 16;
constexpr std::size_t PROTOTYPE_CAPACITY = 4096;
constexpr std::size_t PROTOTYPE_NAMES_CAPACITY = 64 * 1024;
// Slots of the index of prototypes' names: twice the prototypes, a power of two.
constexpr std::size_t NAME_SLOTS = 2 * PROTOTYPE_CAPACITY;
// Points kept of prototypes measured once, to place them turned without reading their lines
// again: 1.5 MiB.
constexpr std::size_t RECORD_CAPACITY = 64 * 1024;
// Segments whose runs may be with the threads: more than the runs the pieces hold.
constexpr std::size_t SEGMENT_RING = 4096;
static_assert(SEGMENT_RING > MAX_PLACES * SPANS_PER_PIECE);

// The points a model may place, each prototype's counted wherever it is placed: a model that
// places more is more than readers draw in any time, and than measuring goes through.
constexpr std::uint64_t POINT_BUDGET = 50'000'000;

// The model's end, for a stretch that reads to it.
constexpr std::uint64_t MODEL_END = UINT64_MAX;

// How far a prototype is known: not yet, by its box in its own frame, or only by its lines,
// read again wherever it is placed, as it holds a transform with a bottom row other than
// 0 0 0 1 that a placement's translation would go through.
enum class Known { NOT_YET, BY_BOX, BY_LINES };

// A prototype's lines, from its ProtoBegin line to its ProtoEnd line, and what they place.
struct Prototype {
    std::size_t name; // where its name starts in the names
    std::size_t name_length;
    std::uint64_t begin; // the ProtoBegin line's offset
    std::uint64_t end;   // the ProtoEnd line's offset
    std::size_t earlier; // the one of the same name defined before it, plus 1; 0 for none
    Known known;
    Box box;              // its points in its own frame, once measured
    std::uint64_t points; // how many it places, its prototypes' counted where placed
    bool kept;            // its points are kept in the record, from kept_from, kept_count
    std::size_t kept_from;
    std::size_t kept_count;
};

// A segment whose runs went to the threads: whether readers draw its vertices, once it ends,
// and how many of its runs are not handed back yet.
struct SegmentEnd {
    std::uint64_t segment;
    bool drawn;
    std::size_t outstanding;
    std::uint64_t *counted; // where its points count, or nullptr
};

// What places the lines of one stretch of the model, the whole model's or a placed
// prototype's: the transform in force, built on what places the clump the lines are in, and
// what ClumpEnd and TransformEnd take back; and the segment the lines are in. Readers make a
// mesh of the vertices between two lines that begin or end a clump or a prototype, and only
// when a face is among them: a segment's vertices count when it ends with a face in it.
struct Placing {
    Matrix clump;     // places the clump: its parents' transforms, or the prototype's placement
    Matrix local;     // the transform in force in the clump, as its lines have set it
    Matrix placement; // clump · local: where a primitive, clump or prototype of the next line
                      // goes
    Matrix vertex_placement; // where a vertex of the next line goes: clump · the affine part
                             // of local
    Matrix outer_clumps[CLUMP_DEPTH];
    Matrix outer_locals[CLUMP_DEPTH];
    std::size_t clumps; // clumps begun and not ended
    Matrix kept[KEPT_TRANSFORMS];
    std::size_t kept_count;
    Box *into;               // the box the stretch adds to: the model's, or a prototype's own
    std::uint64_t *counted;  // the points it places, the model's or a prototype's; nullptr
                             // for a prototype's read again, counted where it is placed
    bool alone;              // measured on this thread: it adds to a prototype's own box
    bool projective;         // a placement with a bottom row other than 0 0 0 1 placed points
    bool open;               // in a segment: the stretch is being measured
    std::size_t record_from; // where a prototype measured once keeps its points, while it may
    bool dropped_points;     // a segment without a face had vertices
    std::uint64_t segment;   // its number
    Box segment_box;         // its vertices
    bool segment_has_face;
};

struct Measuring {
    ModelInput model;
    std::uint64_t position; // where model reads next; MODEL_END when not known
    std::FILE *file;        // the model's plain file, read at offsets; nullptr for a model
                            // read through functions or a stream of no plain file
    Box *box;               // this thread's, and in the end the model's
    MeasureStatus status;
    Prototype prototypes[PROTOTYPE_CAPACITY]; // in the model's order
    std::size_t prototype_count;
    std::size_t name_slots[NAME_SLOTS]; // the latest prototype of each name, plus 1; 0: free
    std::uint64_t points;               // what the model places
    std::uint64_t segments;             // begun so far
    SegmentEnd segment_ends[SEGMENT_RING];
    double kept_points[RECORD_CAPACITY][3];
    PointRecord record; // of kept_points
    char names[PROTOTYPE_NAMES_CAPACITY];
    std::size_t names_used;
    // The prototype whose lines the model is in: its name, last in the names, and beginning.
    bool defining;
    std::size_t defined_name_length;
    std::uint64_t defined_begin;
    Placing placings[PLACEMENT_DEPTH + 1]; // by depth: the model's, then placed prototypes'
    SpanThreads span_threads;
    // The window of the model's own stretch, from page_block, kept for the next model as the
    // state is, and its room.
    char *model_page = nullptr;
    std::size_t model_capacity = 0;
};

// A stretch of the model's lines as it is read.
struct Stretch {
    char *page;           // from page_block: the window's room and a page before it
    char *window;         // the lines read and not measured yet, and the byte a line borrows,
                          // placed where offset falls in a page of the file
    std::size_t capacity; // the window's room
    std::size_t filled;   // what the window holds
    std::uint64_t offset; // where window[0] is in the model
    std::uint64_t end;    // where the stretch ends, or MODEL_END
    bool at_end;          // the stretch's last byte has been read
    bool passing;         // in a line too long to hold, skipping to its end
};

/* ---- What lines do ---- */

// The token after the line's command: a prototype's name. False when there is none.
bool name_after_command(const ModelLine &line, const char **name, std::size_t *length) {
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

// Adds n points to what a stretch places, if it counts them, and stops measuring once more
// than the budget.
void count_points(Measuring *m, std::uint64_t *counted, std::uint64_t n) {
    if (counted == nullptr) {
        return;
    }
    *counted = n < POINT_BUDGET + 1 - *counted ? *counted + n : POINT_BUDGET + 1;
    if (*counted > POINT_BUDGET && m->status == MeasureStatus::MEASURED) {
        m->status = MeasureStatus::TOO_MANY_POINTS;
    }
}

/* ---- Segments ---- */

// Hands every run with the threads back, so that no segment has any there.
void hand_back_all(Measuring *m) {
    hand_back_spans(&m->span_threads);
}

// Begins a segment of the stretch's lines, numbered anew.
void begin_segment(Measuring *m, Placing *p) {
    SegmentEnd *slot = &m->segment_ends[m->segments % SEGMENT_RING];
    if (slot->outstanding > 0) {
        hand_back_all(m);
    }
    *slot = {m->segments, false, 0, p->counted};
    p->segment = m->segments++;
    p->segment_box = empty_box();
    p->segment_box.record = p->into->record;
    p->segment_has_face = false;
    p->open = true;
}

// Ends the stretch's segment: its vertices count when a face is among its lines, whether
// measured yet or with the threads still.
void end_segment(Measuring *m, Placing *p) {
    if (p->segment_has_face) {
        add_box(p->segment_box, p->into);
    } else if (holds_points(p->segment_box)) {
        p->dropped_points = true;
    }
    SegmentEnd *slot = &m->segment_ends[p->segment % SEGMENT_RING];
    if (slot->segment == p->segment) {
        slot->drawn = p->segment_has_face;
    }
    p->open = false;
}

// Takes back a run's points on the reading thread: into its segment's box while the segment
// goes on, into the model's once it has ended with a face. Runs that went to the threads are
// the model's, or a prototype's placed in it, as a prototype's own box is measured alone.
void take_back_run(void *context, std::uint64_t segment, const Box &box, std::uint64_t points,
                   bool read) {
    auto *m = static_cast<Measuring *>(context);
    if (!read && m->status == MeasureStatus::MEASURED) {
        m->status = MeasureStatus::READ_FAILED;
    }
    SegmentEnd *slot = &m->segment_ends[segment % SEGMENT_RING];
    slot->outstanding--;
    count_points(m, slot->counted, points);
    for (Placing &p : m->placings) {
        if (p.open && p.segment == segment) {
            add_box(box, &p.segment_box);
            return;
        }
    }
    if (slot->drawn) {
        add_box(box, m->box);
    }
}

// Measures the whole lines lines[0, length) of the stretch's segment, which are at offset in
// the model, placed as vertices are.
void measure_lines(Measuring *m, Placing *p, char *lines, std::size_t length,
                   std::uint64_t offset) {
    if (length == 0) {
        return;
    }
    if (m->segment_ends[p->segment % SEGMENT_RING].segment != p->segment) {
        // Newer segments took its slot while it went on: it is numbered anew, none of its
        // runs left with the threads.
        hand_back_all(m);
        Box box = p->segment_box;
        bool has_face = p->segment_has_face;
        begin_segment(m, p);
        p->segment_box = box;
        p->segment_has_face = has_face;
    }
    if (p->alone) {
        count_points(m, p->counted,
                     measure_run(lines, length, p->vertex_placement, &p->segment_box));
        return;
    }
    m->segment_ends[p->segment % SEGMENT_RING].outstanding++;
    measure_lines_placed(&m->span_threads, p->vertex_placement, p->segment, lines, length, offset,
                         false);
}

/* ---- What lines do ---- */

// Gives the lines that follow a new transform in force.
void set_local(Placing *p, const Matrix &local) {
    p->local = local;
    p->placement = product(p->clump, local);
    p->vertex_placement = product(p->clump, affine_part(local));
}

// Notes a placement that points or other placements go through.
void note_placement(Placing *p) {
    p->projective = p->projective || is_projective(p->placement);
}

// What a transform line does: the transform in force, then its own, or its matrix instead. A
// line without all its numbers does nothing, as it is not rescaled either.
void transform(Placing *p, const Command &command, const ModelLine &line) {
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
// the transform in force where it begins, and ClumpEnd takes back the one before it. Either
// end of a clump ends a segment.
void nest(Measuring *m, Placing *p, Geometry geometry) {
    switch (geometry) {
    case Geometry::TRANSFORM_BEGIN:
        if (p->kept_count == KEPT_TRANSFORMS) {
            m->status = MeasureStatus::TOO_INVOLVED;
            return;
        }
        p->kept[p->kept_count++] = p->local;
        return;
    case Geometry::TRANSFORM_END:
        set_local(p, p->kept_count > 0 ? p->kept[--p->kept_count] : identity_matrix());
        return;
    case Geometry::CLUMP_BEGIN:
        if (p->clumps == CLUMP_DEPTH) {
            m->status = MeasureStatus::TOO_INVOLVED;
            return;
        }
        end_segment(m, p);
        note_placement(p);
        p->outer_clumps[p->clumps] = p->clump;
        p->outer_locals[p->clumps] = p->local;
        p->clumps++;
        p->clump = p->placement;
        set_local(p, identity_matrix());
        begin_segment(m, p);
        return;
    default: // the end of a clump
        end_segment(m, p);
        if (p->clumps > 0) {
            p->clumps--;
            p->clump = p->outer_clumps[p->clumps];
            set_local(p, p->outer_locals[p->clumps]);
        }
        begin_segment(m, p);
        return;
    }
}

void measure_stretch(Measuring *m, std::size_t depth, std::uint64_t begin, std::uint64_t end,
                     const Matrix &placement, Box *into, std::uint64_t *counted, bool alone);

// The slot of the index where a prototype named name[0, length) is, or the free one where it
// would go.
std::size_t name_slot(const Measuring *m, const char *name, std::size_t length) {
    // FNV-1a: names are short, and any spread will do.
    std::uint64_t hash = 14695981039346656037ULL;
    for (std::size_t i = 0; i < length; i++) {
        hash = (hash ^ static_cast<unsigned char>(name[i])) * 1099511628211ULL;
    }
    for (std::size_t slot = hash & (NAME_SLOTS - 1);; slot = (slot + 1) & (NAME_SLOTS - 1)) {
        std::size_t found = m->name_slots[slot];
        if (found == 0) {
            return slot;
        }
        const Prototype &prototype = m->prototypes[found - 1];
        if (prototype.name_length == length &&
            std::memcmp(m->names + prototype.name, name, length) == 0) {
            return slot;
        }
    }
}

// Measures a prototype once, in its own frame, the first time it is placed: its box, how many
// points it places, and whether its box may stand for it. When there is room for its points,
// all its vertices are drawn and its box may stand for it, they are kept too, from a second
// reading in which the prototypes it places, all known by then, are placed by theirs: so a
// prototype's kept points lie together, and it is placed turned without reading it again.
void know_prototype(Measuring *m, std::size_t depth, Prototype *prototype) {
    prototype->box = empty_box();
    prototype->points = 0;
    Placing *p = &m->placings[depth + 1];
    measure_stretch(m, depth + 1, prototype->begin, prototype->end, identity_matrix(),
                    &prototype->box, &prototype->points, true);
    prototype->known = p->projective ? Known::BY_LINES : Known::BY_BOX;
    prototype->kept = false;
    if (m->status != MeasureStatus::MEASURED || prototype->known != Known::BY_BOX ||
        p->dropped_points || prototype->points > m->record.capacity - m->record.used) {
        return;
    }
    Box kept_box = empty_box();
    kept_box.record = &m->record;
    p->record_from = m->record.used;
    m->record.overflowed = false;
    measure_stretch(m, depth + 1, prototype->begin, prototype->end, identity_matrix(), &kept_box,
                    nullptr, true);
    prototype->kept = kept_box.record != nullptr && !m->record.overflowed;
    prototype->kept_from = p->record_from;
    prototype->kept_count = m->record.used - p->record_from;
    if (!prototype->kept) {
        m->record.used = p->record_from;
    }
}

// Stops keeping the points of the prototype being measured in that stretch, if it keeps them:
// it places one whose points are not kept.
void stop_keeping(Measuring *m, Placing *p) {
    if (p->into->record != nullptr) {
        m->record.used = p->record_from;
        p->into->record = nullptr;
        p->segment_box.record = nullptr;
    }
}

// Places the kept points of a prototype by the transform in force.
void place_kept_points(const Measuring *m, const Prototype &prototype, Placing *p) {
    for (std::size_t i = 0; i < prototype.kept_count; i++) {
        const double *point = m->kept_points[prototype.kept_from + i];
        place_point(p->placement, point[0], point[1], point[2], p->into);
    }
}

// Places the latest prototype of that name defined before offset where the transform in force
// places it: by its box where the placement maps boxes onto boxes, or by its lines read again.
// Either way its points count as placed, so what the budget counts is the same however a
// prototype is placed. A name no prototype has before it places nothing.
void place_prototype(Measuring *m, std::size_t depth, const char *name, std::size_t length,
                     std::uint64_t offset) {
    std::size_t index = m->name_slots[name_slot(m, name, length)];
    while (index != 0 && m->prototypes[index - 1].end > offset) {
        index = m->prototypes[index - 1].earlier;
    }
    if (index == 0) {
        return;
    }
    if (depth == PLACEMENT_DEPTH) {
        m->status = MeasureStatus::TOO_INVOLVED;
        return;
    }
    Prototype *prototype = &m->prototypes[index - 1];
    Placing *p = &m->placings[depth];
    if (prototype->known == Known::NOT_YET) {
        know_prototype(m, depth, prototype);
    }
    if (m->status != MeasureStatus::MEASURED) {
        return;
    }
    note_placement(p);
    count_points(m, p->counted, prototype->points);
    // One that places no point places nothing wherever it goes, and is not read again.
    if (m->status != MeasureStatus::MEASURED || prototype->points == 0) {
        return;
    }
    // Points being kept are points placed, not the corners of a box.
    if (p->into->record != nullptr) {
        if (prototype->kept) {
            place_kept_points(m, *prototype, p);
            return;
        }
        stop_keeping(m, p);
    }
    if (prototype->known == Known::BY_BOX && keeps_boxes(p->placement)) {
        if (holds_points(prototype->box)) {
            place_corners(p->placement, prototype->box.low, prototype->box.high, p->into);
        }
        return;
    }
    if (prototype->kept) {
        place_kept_points(m, *prototype, p);
        return;
    }
    // Read again, its points are counted above and not as they are read.
    measure_stretch(m, depth + 1, prototype->begin, prototype->end, p->placement, p->into, nullptr,
                    p->alone);
    p->projective = p->projective || m->placings[depth + 1].projective;
}

// A prototype's lines are measured only where an instance places it: in the model's own
// stretch, ProtoBegin starts them and ProtoEnd ends them and keeps the prototype. In a
// placed prototype's stretch, ProtoBegin is its own first line. Each ends a segment.
void define_prototype(Measuring *m, const ModelLine &line, Geometry geometry,
                      std::uint64_t offset) {
    const char *name = nullptr;
    std::size_t length = 0;
    if (geometry == Geometry::PROTO_BEGIN && !m->defining &&
        name_after_command(line, &name, &length)) {
        if (length > PROTOTYPE_NAMES_CAPACITY - m->names_used) {
            m->status = MeasureStatus::TOO_INVOLVED;
            return;
        }
        end_segment(m, &m->placings[0]);
        std::memcpy(m->names + m->names_used, name, length);
        m->defining = true;
        m->defined_name_length = length;
        m->defined_begin = offset;
    } else if (geometry == Geometry::PROTO_END && m->defining) {
        if (m->prototype_count == PROTOTYPE_CAPACITY) {
            m->status = MeasureStatus::TOO_INVOLVED;
            return;
        }
        std::size_t slot = name_slot(m, m->names + m->names_used, m->defined_name_length);
        m->prototypes[m->prototype_count++] = {m->names_used,
                                               m->defined_name_length,
                                               m->defined_begin,
                                               offset,
                                               m->name_slots[slot],
                                               Known::NOT_YET,
                                               empty_box(),
                                               0,
                                               false,
                                               0,
                                               0};
        m->name_slots[slot] = m->prototype_count;
        m->names_used += m->defined_name_length;
        m->defining = false;
        begin_segment(m, &m->placings[0]);
    }
}

// Whether the line, whose command is of that geometry, is one of a prototype's lines read
// where the prototype is defined: they are measured only where it is placed.
bool in_definition(const Measuring *m, std::size_t depth, Geometry geometry) {
    return depth == 0 && (m->defining || geometry == Geometry::PROTO_BEGIN);
}

// Measures a line on its own, in the order of the model: one that changes what places the
// lines after it, a prototype's, a primitive, or one too long to hold whole.
void measure_alone(Measuring *m, std::size_t depth, const ModelLine &line, const Command *command,
                   std::uint64_t offset) {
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
    case Geometry::FACE:
        p->segment_has_face = true;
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
    case Geometry::VERTEX:
        count_points(m, p->counted,
                     place_points(p->vertex_placement, *command, line, 1, &p->segment_box));
        return;
    default: { // a primitive: readers make a mesh of it whatever the faces around it
        note_placement(p);
        std::uint64_t counted = p->counted != nullptr ? *p->counted : 0;
        std::uint64_t most = POINT_BUDGET - (counted < POINT_BUDGET ? counted : POINT_BUDGET);
        count_points(m, p->counted, place_points(p->placement, *command, line, most, p->into));
        return;
    }
    }
}

/* ---- Reading stretches ---- */

// Reads on into the stretch's window, after what it holds, the window grown for a line it
// cannot hold. False when reading failed, or memory to grow it.
bool read_on(Measuring *m, Stretch *s) {
    std::uint64_t from = s->offset + s->filled;
    std::uint64_t left = s->end - from;
    if (s->filled + 1 == s->capacity) {
        std::size_t grown = READ_BLOCK + HOLD + 1;
        grown = left < grown - s->capacity ? s->capacity + static_cast<std::size_t>(left) : grown;
        char *page = page_block(FILE_PAGE + grown);
        if (page == nullptr) {
            m->status = MeasureStatus::OUT_OF_MEMORY;
            return false;
        }
        char *window = page + s->offset % FILE_PAGE;
        std::memcpy(window, s->window, s->filled);
        free_page_block(s->page);
        s->page = page;
        s->window = window;
        s->capacity = grown;
    }
    std::size_t room = s->capacity - 1 - s->filled;
    room = room < READ_BLOCK ? room : READ_BLOCK;
    std::size_t wanted = left < room ? static_cast<std::size_t>(left) : room;
    std::size_t got = 0;
    if (m->file != nullptr) {
        // Read at its offset, as the threads read it, so that no read moves another's place.
        got = read_at(m->file, from, s->window + s->filled, wanted, &got) ? got : SIZE_MAX;
    } else if (m->position == from || seek_model(m->model, from)) {
        got = read_model(m->model, s->window + s->filled, wanted);
    } else {
        got = SIZE_MAX;
    }
    if (got == SIZE_MAX) {
        m->status = MeasureStatus::READ_FAILED;
        return false;
    }
    m->position = from + got;
    s->filled += got;
    s->at_end = got < wanted || got == left;
    return true;
}

// Where in the model the byte at in the stretch's window is.
std::uint64_t offset_of(const Stretch *s, const char *in) {
    return s->offset + static_cast<std::size_t>(in - s->window);
}

// Measures the line line[0, held), which starts at offset in the model, on its own when it
// must be, after the run of lines before it, from run, which are placed by what is in force
// until then; returns true then. False when it goes with the lines around it: lines that
// cannot name a command that does more than place a vertex do so unread. The byte after the
// line is borrowed for a NUL meanwhile.
bool measured_alone(Measuring *m, std::size_t depth, char *run, char *line, std::size_t held,
                    bool whole, std::uint64_t offset) {
    HeldLine h;
    hold_line(line, held, whole, &h);
    bool shape = may_name_shape_command(line);
    bool alone = !whole || shape || in_definition(m, depth, Geometry::NONE);
    if (alone) {
        const Command *command = shape || !whole ? read_command(&h.line) : nullptr;
        Geometry geometry = command != nullptr ? command->geometry : Geometry::NONE;
        alone = !whole || in_definition(m, depth, geometry) ||
                !(geometry == Geometry::NONE || geometry == Geometry::FACE ||
                  geometry == Geometry::VERTEX);
        if (alone) {
            auto length = static_cast<std::size_t>(line - run);
            measure_lines(m, &m->placings[depth], run, length, offset - length);
            measure_alone(m, depth, h.line, command, offset);
        }
    }
    give_back(&h);
    return alone;
}

// Whether the line line[0, held) is a face's. The byte after it is borrowed for a NUL
// meanwhile.
bool names_face(char *line, std::size_t held) {
    std::size_t start = 0;
    while (start < held && (line[start] == ' ' || line[start] == '\t')) {
        start++;
    }
    char first = start < held ? lower_case(line[start]) : '\0';
    if (first != 'q' && first != 't' && first != 'p') {
        return false;
    }
    HeldLine h;
    hold_line(line, held, true, &h);
    const Command *command = read_command(&h.line);
    give_back(&h);
    return command != nullptr && command->geometry == Geometry::FACE;
}

// Whether a line whose first byte is c is passed over by it: no indentation, and no first
// letter of a command that does more than place a vertex.
bool passed_over_by(char c) {
    return c != ' ' && c != '\t' && !may_start_shape_command(c);
}

// The letters, folded to lower case, of the lines a model is mostly made of, vertices and
// quads, each kept only when such a line is passed over by its first byte, and a byte no line
// begins by in its place otherwise.
struct CommonLetters {
    unsigned char letters[2];
};

CommonLetters common_letters() {
    CommonLetters common = {{'v', 'q'}};
    for (unsigned char &letter : common.letters) {
        letter = passed_over_by(static_cast<char>(letter)) ? letter : '\n';
    }
    return common;
}

// The line breaks, CRs and LFs, among the 64 bytes at p whose next byte may begin a line that
// is not passed over: bit i for p[i]. A break before a common letter, either case, or before
// an LF is left out, so that a run of vertices and faces is searched without looking at its
// lines one by one. Compared sixteen at a time and tested for any found all at once, the high
// bit of each byte gathered into its bit by one multiply per eight only when any is found.
std::uint64_t breaks_before_uncommon_bytes_among_64(const char *p, const CommonLetters &common) {
    constexpr std::uint64_t HIGH_BITS = 0x80 * EVERY_BYTE;
    constexpr std::uint64_t GATHER = 0x0002040810204081;
    SixteenBytes found[4];
    for (int sixteen = 0; sixteen < 4; sixteen++) {
        SixteenBytes chars;
        SixteenBytes next;
        std::memcpy(&chars, p + 16 * sixteen, sizeof chars);
        std::memcpy(&next, p + 16 * sixteen + 1, sizeof next);
        SixteenBytes folded = next | 0x20;
        auto common_next =
            (folded == common.letters[0]) | (folded == common.letters[1]) | (next == '\n');
        auto breaks = ((chars == '\n') | (chars == '\r')) & ~common_next;
        std::memcpy(&found[sixteen], &breaks, sizeof breaks);
    }
    SixteenBytes any = found[0] | found[1] | found[2] | found[3];
    std::uint64_t halves[2];
    std::memcpy(halves, &any, sizeof halves);
    if ((halves[0] | halves[1]) == 0) {
        return 0;
    }
    std::uint64_t eights[8];
    std::memcpy(eights, found, sizeof eights);
    std::uint64_t breaks = 0;
    for (int eight = 0; eight < 8; eight++) {
        breaks |= (((eights[eight] & HIGH_BITS) * GATHER) >> 56) << (8 * eight);
    }
    return breaks;
}

// Where the lines from line on stop being passed over by their first byte: the first line
// that is not, or the last that starts within limit. Bytes are searched 64 at once for line
// ends before a byte other than the common ones, and only the byte after each is looked at,
// so that the lines a run is mostly made of cost a few instructions for many. The byte after
// the last one searched, limit[0], must be the window's. A CR LF's LF is taken as a line of
// its own, which is passed over.
char *past_lines_passed_over(char *line, const char *limit) {
    if (!passed_over_by(line[0])) {
        return line;
    }
    // Found once the table of commands is built, whatever the order units start in.
    static const CommonLetters common = common_letters();
    // A CR last is searched with the byte after it, so that the place after every line break
    // searched is a line's start or an LF searched too.
    limit -= limit > line && limit[-1] == '\r' ? 1 : 0;
    char *p = line;
    for (; p + 64 <= limit; p += 64) {
        std::uint64_t breaks = breaks_before_uncommon_bytes_among_64(p, common);
        for (std::uint64_t left = breaks; left != 0; left &= left - 1) {
            char *after = p + std::countr_zero(left) + 1;
            if (!passed_over_by(*after)) {
                return after;
            }
        }
    }
    for (; p < limit; p++) {
        if ((*p == '\n' || *p == '\r') && !passed_over_by(p[1])) {
            return p + 1;
        }
    }
    // Every line searched is passed over: the last begins after the last break searched.
    while (p > line && p[-1] != '\n' && p[-1] != '\r') {
        p--;
    }
    return p;
}

// Measures the lines the stretch's window holds, and its unfinished last one too at the
// stretch's end. Lines between those measured on their own go to measure_lines_placed
// together. Returns how many bytes were measured; the rest, the start of a line shorter
// than the hold, waits for more.
std::size_t measure_window(Measuring *m, std::size_t depth, Stretch *s) {
    Placing *p = &m->placings[depth];
    char *end = s->window + s->filled;
    char *line = s->window;
    char *run = line;
    while (line < end && m->status == MeasureStatus::MEASURED) {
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
        // Once the segment has a face, lines passed over by their first byte go by unread,
        // as long as the run has room for them.
        std::size_t in_run = static_cast<std::size_t>(line - run);
        if (p->segment_has_face && !in_definition(m, depth, Geometry::NONE) &&
            in_run < PIECE_CAPACITY) {
            std::size_t searched = static_cast<std::size_t>(end - 1 - line);
            searched = searched < PIECE_CAPACITY - in_run ? searched : PIECE_CAPACITY - in_run;
            line = past_lines_passed_over(line, line + searched);
            available = static_cast<std::size_t>(end - line);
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
        if (static_cast<std::size_t>(line_end - run) > PIECE_CAPACITY) {
            measure_lines(m, p, run, static_cast<std::size_t>(line - run), offset_of(s, run));
            run = line;
        }
        if (!p->segment_has_face && !in_definition(m, depth, Geometry::NONE)) {
            p->segment_has_face = names_face(line, static_cast<std::size_t>(line_end - line));
        }
        // Most lines are passed over by their first byte: no indentation, and no first letter
        // of a command that does more than place a vertex.
        bool passed_over = whole && line[0] != ' ' && line[0] != '\t' &&
                           !may_start_shape_command(line[0]) &&
                           !in_definition(m, depth, Geometry::NONE);
        std::uint64_t offset = offset_of(s, line);
        if (!passed_over &&
            measured_alone(m, depth, run, line, static_cast<std::size_t>(line_end - line), whole,
                           offset)) {
            run = line_end;
        }
        s->passing = !whole;
        line = line_end;
    }
    measure_lines(m, p, run, static_cast<std::size_t>(line - run), offset_of(s, run));
    return static_cast<std::size_t>(line - s->window);
}

// Measures the model's lines from begin to end, or to the model's end, placed by placement,
// into the box into, their points counted in counted: the whole model at depth 0, a
// prototype's lines deeper. Alone, every line is measured on this thread.
void measure_stretch(Measuring *m, std::size_t depth, std::uint64_t begin, std::uint64_t end,
                     const Matrix &placement, Box *into, std::uint64_t *counted, bool alone) {
    Placing *p = &m->placings[depth];
    p->clump = placement;
    set_local(p, identity_matrix());
    p->clumps = 0;
    p->kept_count = 0;
    p->into = into;
    p->counted = counted;
    p->alone = alone;
    p->projective = false;
    p->dropped_points = false;
    begin_segment(m, p);
    std::size_t capacity = READ_BLOCK + 1;
    if (end - begin < READ_BLOCK) {
        capacity = static_cast<std::size_t>(end - begin) + 1;
    }
    // Placed like the file, as the system copies its pages into memory placed so fastest.
    bool kept = depth == 0 && m->model_page != nullptr;
    char *page = kept ? m->model_page : page_block(FILE_PAGE + capacity);
    capacity = kept ? m->model_capacity : capacity;
    if (page == nullptr) {
        m->status = MeasureStatus::OUT_OF_MEMORY;
        p->open = false;
        return;
    }
    Stretch s = {page, page + begin % FILE_PAGE, capacity, 0, begin, end, false, false};
    while (m->status == MeasureStatus::MEASURED && read_on(m, &s)) {
        std::size_t measured = measure_window(m, depth, &s);
        s.filled -= measured;
        s.offset += measured;
        char *placed = s.page + s.offset % FILE_PAGE;
        std::memmove(placed, s.window + measured, s.filled);
        s.window = placed;
        if (s.at_end) {
            break;
        }
    }
    if (depth == 0) {
        m->model_page = s.page;
        m->model_capacity = s.capacity;
    } else {
        free_page_block(s.page);
    }
    end_segment(m, p);
}

} // namespace

MeasureStatus measure_model(const ModelInput &model, Box *box, unsigned threads) {
    // The whole state, about 2 MiB, most of it the kept points: allocated once, as no thread's
    // stack has room for it, and kept for the next model with its window, as a block so large
    // given back has the C library take the rewrite's blocks from its heap, which raises the
    // run's peak.
    static Measuring *const allocated = new (std::nothrow) Measuring;
    Measuring *m = allocated;
    *box = empty_box();
    if (m == nullptr) {
        return MeasureStatus::OUT_OF_MEMORY;
    }
    m->model = model;
    m->position = MODEL_END;
    m->box = box;
    m->status = MeasureStatus::MEASURED;
    m->prototype_count = 0;
    m->names_used = 0;
    m->defining = false;
    std::memset(m->name_slots, 0, sizeof m->name_slots);
    m->points = 0;
    m->segments = 0;
    m->record = {m->kept_points, 0, RECORD_CAPACITY, false};
    std::memset(m->segment_ends, 0, sizeof m->segment_ends);
    for (Placing &p : m->placings) {
        p.open = false;
    }
    // A file's length is its size; one read through functions says its own.
    std::uint64_t length = model.length;
    m->file =
        model.read == nullptr && plain_file_size(model.stream, &length) ? model.stream : nullptr;
    start_span_threads(&m->span_threads, length, threads, m->file, take_back_run, m);
    measure_stretch(m, 0, 0, MODEL_END, identity_matrix(), box, &m->points, false);
    stop_span_threads(&m->span_threads);
    return m->status;
}

double extent_along(const Box &box, int axis) {
    return box.high[axis] - box.low[axis];
}
