// The rewriter's table of commands: for each RWX command that scaling concerns, how its line
// is rewritten so that the whole model comes out scaled as readers draw it. Every other line
// is copied as it stands.
#pragma once

#include "common/characters.h"
#include "rewrite/output.h"

#include <cstddef>

// Room past the line limit for a line added after a rewritten one: its keyword and numbers
// follow an indentation that lies within the limit.
constexpr std::size_t ADDED_LINE_ROOM = 256;

// Past the line limit, a few bytes more are held so that a number ending right at the limit
// is seen to end there.
constexpr std::size_t NUMBER_LOOKAHEAD = 64;

// A Transform line holds the most numbers: a 4x4 matrix.
constexpr std::size_t MOST_NUMBERS = 16;

// The run's factors and what follows from them, worked out once per run.
struct Scaling {
    float factor[3];
    float size[3]; // the factors' sizes, for what a mirror maps onto itself
    bool mirror;   // an odd number of negative factors: every face turns the other way
};

Scaling scaling_for(float x, float y, float z);

// A line as the commands see it.
struct ModelLine {
    char *text;              // the line's first byte; text[held] is a NUL while it is rewritten
    std::size_t held;        // how much of the line text holds: all of it, or its first part
    bool whole;              // text holds the line's end (its line end, or the model's end)
    std::size_t command;     // where the first token after the indentation starts
    std::size_t command_end; // where that token ends
    std::size_t limit;       // the numbers of a rewritten line end within this many bytes
    bool *unusable;          // set when a number to write is not finite
    bool *held_unusable;     // set when a number read is not finite already, as the original
                             // holds it
};

// A line to add after the rewritten one: indentation, keyword and numbers, in text (room for
// the line limit plus ADDED_LINE_ROOM). Its line end is the rewritten line's own.
struct AddedLine {
    char *text;
    std::size_t length;
};

// What a command's line does to the model's shape as readers place it, for measuring it.
enum class Geometry {
    NONE,      // nothing
    FACE,      // a face: it joins points already placed, and makes readers draw them
    VERTEX,    // a point, through the transform in force
    TRANSLATE, // the transform in force, then a move, a turn or a scale
    ROTATE,
    SCALE,
    TRANSFORM, // the transform in force replaced by a matrix, or by none
    IDENTITY,
    TRANSFORM_BEGIN, // the transform in force kept, and taken back
    TRANSFORM_END,
    CLUMP_BEGIN, // a part placed by the transform in force where it begins
    CLUMP_END,
    PROTO_BEGIN, // a prototype: placed only where an instance names it
    PROTO_END,
    PROTO_INSTANCE,
    BLOCK, // a primitive, placed by the transform in force
    CONE,
    CYLINDER,
    DISC,
    HEMISPHERE,
    SPHERE,
};

struct Command {
    const char *keyword; // lower case; lines name it in any case
    std::size_t numbers; // how many numbers or indices the line needs
    // Writes the line's bytes from its first one up to *rest_from rewritten (and any lines
    // that go before it), and fills *after when a line must follow it; the line from
    // *rest_from on is the caller's to copy. Returns false, having written nothing, when the
    // line stays as it is. nullptr for a command whose lines scaling leaves as they are.
    bool (*rewrite)(const Command &command, const ModelLine &line, const Scaling &scaling,
                    Output *out, std::size_t *rest_from, AddedLine *after);
    Geometry geometry;
};

// The command a line names, or nullptr when no command concerns the line.
const Command *find_command(const ModelLine &line);

// First letters of commands, in lower case, worked out from the table once.
struct CommandLetters {
    bool starts[256];
};

// Every command's, the vertex's among them.
extern const CommandLetters COMMAND_LETTERS;

// Those of the commands whose geometry is more than a vertex, a face or nothing.
extern const CommandLetters SHAPE_COMMAND_LETTERS;

// Whether a line whose first byte after its indentation is c can name a command. Inline, as
// it runs once a line.
inline bool may_start_command(char c) {
    return COMMAND_LETTERS.starts[static_cast<unsigned char>(lower_case(c))];
}

// Whether a line whose first byte after its indentation is c can name a command that does
// more to the model's shape than place a vertex. Inline, as it runs once a line.
inline bool may_start_shape_command(char c) {
    return SHAPE_COMMAND_LETTERS.starts[static_cast<unsigned char>(lower_case(c))];
}

// Whether the line text, which ends in a NUL, can name a command that does more to the
// model's shape than place a vertex: a transform, a clump, a transform block, a prototype or
// a primitive, judged by the first three bytes of its command token.
bool may_name_shape_command(const char *text);

// Finds the line's command token, after its indentation, into line->command and
// line->command_end; returns the command it names, or nullptr for a line no command
// concerns. line->text[line->held] must be a NUL.
const Command *read_command(ModelLine *line);

// Reads the numbers of a command's line, command.numbers of them, where and as its rewriting
// reads them (a vertex's after the token holding its keyword); false when they are not all
// there within the line's limit.
bool read_command_numbers(const Command &command, const ModelLine &line, float *numbers);
