// The rewriter's line loop for the lines models are mostly made of: vertex lines, faces and
// lines no command names, each rewritten in one pass, its line end found once, its keyword
// told by a word-sized load, its numbers read and printed straight into the output and the
// unchanged stretches around them copied once. Every other line, and any line it is not
// certain of, goes to the command table (lines.h), so every byte comes out as the table's.
#pragma once

#include "rewrite/lines.h"

#include <cstddef>

// Rewrites as rewrite_lines_by_table does, with the same contract and byte for byte the same
// result.
std::size_t rewrite_lines(Rewriter *r, char *window, std::size_t filled, bool at_end);
