// The vertex line rewriter: copies a model, scaling the coordinates of its vertex lines.
#pragma once

#include <cstddef>
#include <cstdio>

constexpr int REWRITE_DONE = 0;
constexpr int REWRITE_READ_FAILED = 1;
constexpr int REWRITE_WRITE_FAILED = 2;
constexpr int REWRITE_OUT_OF_MEMORY = 3;

// Where the handled vertex keyword of a line stands and what follows it, as offsets.
struct VertexLine {
    std::size_t token_end;   // end of the keyword token, which is copied as it stands
    std::size_t numbers_end; // end of the third number; the rest of the line is copied
    float numbers[3];
};

// Decides whether a line (its newline included, if it has one) is a vertex line to rewrite:
// its first character after leading spaces is "V", its first "Vertex" or "VertexExt" starts a
// token, and three numbers follow on the same line. line[length] must be writable; it is
// borrowed for a terminator and restored. A NUL ends the text the numbers are read from.
bool find_vertex(char *line, std::size_t length, VertexLine *found);

// Copies input to output, rewriting each vertex line's three coordinates multiplied by the
// run's factors and leaving every other byte as it was; the coordinate slots of run_state
// keep the last rewritten vertex. Memory stays flat but for the longest line, held whole.
// Returns REWRITE_DONE at the input's end, or the first failure; neither stream is closed.
int rewrite_model(std::FILE *input, std::FILE *output);
