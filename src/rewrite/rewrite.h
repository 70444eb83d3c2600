// The model rewriter: copies a model, rewriting the lines that must change for the whole
// model to come out scaled as RWX readers draw it (see commands.h for which, and how).
#pragma once

#include <cstddef>
#include <cstdio>

constexpr int REWRITE_DONE = 0;
constexpr int REWRITE_READ_FAILED = 1;
constexpr int REWRITE_WRITE_FAILED = 2;
constexpr int REWRITE_OUT_OF_MEMORY = 3;

// How the rewriter reads: the block it reads and writes at a time, and how far into a line
// the numbers of a rewritten command must end. The program uses MODEL_SIZES; tests and
// fuzzers set small ones to reach every path with small models.
struct RewriteSizes {
    std::size_t block;
    std::size_t line_limit;
};

constexpr RewriteSizes MODEL_SIZES = {256 * 1024, 1024 * 1024};

// Copies input to output, rewriting the lines of the commands that scaling concerns at the
// run's factors and leaving every other byte as it was; the coordinate slots of run_state keep
// the last rewritten vertex. A line is held only as far as its first sizes.line_limit bytes
// and a little more; a line whose numbers end later is copied unchanged, and everything past
// that streams, so memory stays flat whatever the lines. Returns REWRITE_DONE at the input's
// end, or the first failure; neither stream is closed.
int rewrite_model(std::FILE *input, std::FILE *output, RewriteSizes sizes = MODEL_SIZES);
