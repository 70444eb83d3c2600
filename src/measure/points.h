// The points a model's lines place: a vertex, or the points readers build a primitive of (a
// block's eight corners, the rings of a round one's sides), each placed by the transform in
// force; and runs of whole lines placed alike, measured line by line. Lines are held, recognised
// and read as the rewriter holds, recognises and reads them, so what is measured is what it
// rescales.
#pragma once

#include "measure/placement.h"
#include "rewrite/commands.h"
#include "rewrite/rewrite.h"

#include <cstddef>
#include <cstdint>

// The numbers of a line count when they end within this many bytes, and a longer line is
// judged by its first HOLD bytes, as in the rewriter.
constexpr std::size_t LINE_LIMIT = MODEL_SETTINGS.line_limit;
constexpr std::size_t HOLD = LINE_LIMIT + NUMBER_LOOKAHEAD;

// A line held for the commands to read: its byte after it borrowed for the NUL they need,
// until it is given back, and where they note the numbers they cannot use.
struct HeldLine {
    ModelLine line;
    char borrowed;
    bool unusable;
    bool held_unusable;
};

// Holds text[0, held), the whole line or its first part, for the commands, the line limit
// the rewriter's. text[held] must be writable; the line is to be given back.
void hold_line(char *text, std::size_t held, bool whole, HeldLine *h);

// Gives back the byte the held line borrowed.
void give_back(HeldLine *h);

// Places the points of a vertex's or a primitive's line by placement into box, unless they
// are more than most, and returns how many it places or would place. A line without all its
// numbers places none, as it is not rescaled either, and nor does a round primitive with too
// few sides or too little density for readers to draw it.
std::uint64_t place_points(const Matrix &placement, const Command &command, const ModelLine &line,
                           std::uint64_t most, Box *box);

// Places the vertices of the whole lines lines[0, length), all placed by placement, into box,
// and returns how many; every other line places none. Each line borrows the byte after it for
// a NUL meanwhile, so lines[length] must be writable. The lines are at most HOLD bytes each.
std::uint64_t measure_run(char *lines, std::size_t length, const Matrix &placement, Box *box);
