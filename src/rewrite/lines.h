// The command table's line loop, which the fused loop of fast_lines.h stands in front of:
// judges each line of a stretch of the model by its command and writes it to an Output,
// rewritten or as it stands. A stretch may end inside a line; the Rewriter carries what that
// line needs into the next stretch.
#pragma once

#include "rewrite/commands.h"
#include "rewrite/output.h"

#include <cstddef>

struct Rewriter {
    Output out; // where the lines go; the caller may point it elsewhere between stretches
    Scaling scaling;
    std::size_t line_limit;
    std::size_t hold;          // how much of a line is held: the limit and a short lookahead
    bool passing;              // inside a line too long to hold, copying it through to its end
    char passing_last;         // the last byte of that line passed so far
    AddedLine added_line;      // the line to add once the rewritten line has ended
    std::size_t lines_ended;   // line ends passed since the stretch began
    std::size_t unusable_line; // the first line of the stretch, from 1, that gave a number
                               // that is not finite; 0 for none
    bool unusable_held;        // that line held such a number already
};

// Readies r for rewriting at the scaling given, numbers ending within line_limit bytes of a
// line's start; r->out is left for the caller to set. False when memory is lacking.
bool start_rewriter(Rewriter *r, const Scaling &scaling, std::size_t line_limit);

// Starts r on a stretch of whole lines, written to out: no line is under way, and lines are
// counted from the stretch's start.
void restart_rewriter(Rewriter *r, const Output &out);

// Frees what start_rewriter took.
void end_rewriter(Rewriter *r);

// The command table's line loop, which the fused one (fast_lines.h) stands in front of and
// hands every line it is not certain of: rewrites the lines of window[0, filled) to r->out,
// and the unfinished last one too when at_end says the model ends there; window[filled] must
// be writable, as a line borrows the byte after it for a terminator. A line ends at an LF, a CR
// LF, or a CR no LF follows, as readers split lines. Lines that stay as they are are copied in
// runs. Returns how many bytes were handled; the rest, the start of a line shorter than
// r->hold, or as long when it ends in a CR whose next byte is to tell, waits for more input. A
// line that does not end within r->hold bytes is judged by its first part and then passed
// through.
std::size_t rewrite_lines_by_table(Rewriter *r, char *window, std::size_t filled, bool at_end);

// Rewrites by the command table one whole line, line[0, line_end) ending in its line end,
// shorter than r->hold and not passed through: the unchanged bytes from copy_from go first.
// Returns where the line's bytes start to be copied again. line_end[0] must be writable.
char *rewrite_line_by_table(Rewriter *r, char *line, char *line_end, char *copy_from);
