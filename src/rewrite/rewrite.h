// The model rewriter: copies a model, rewriting the lines that must change for the whole
// model to come out scaled as RWX readers draw it (see commands.h for which, and how). A big
// model is cut into chunks of whole lines that threads rewrite side by side, and one thread
// writes them in order.
#pragma once

#include <cstddef>
#include <cstdio>

constexpr int REWRITE_DONE = 0;
constexpr int REWRITE_READ_FAILED = 1;
constexpr int REWRITE_WRITE_FAILED = 2;
constexpr int REWRITE_OUT_OF_MEMORY = 3;
constexpr int REWRITE_NUMBER_UNUSABLE = 4; // a number to write is not finite

// More threads gain little, as writing the chunks, one write at a time, then takes as long as
// rewriting them.
constexpr unsigned MAX_REWRITE_THREADS = 8;

// How the rewriter works through a model. The program uses MODEL_SETTINGS; tests and fuzzers
// set small sizes and any number of threads to reach every path with small models.
struct RewriteSettings {
    std::size_t block;         // read at a time, and about the size of a chunk
    std::size_t line_limit;    // the numbers of a rewritten command end within this many bytes
    unsigned threads;          // threads rewriting chunks; 0: one per processor, at most 8
    std::size_t parallel_from; // bytes read before threads start, so small models need none
    bool write_out; // the output handed to the disk as it grows (Linux), for a file replaced
                    // by a rename that would otherwise write it all out at once
};

constexpr RewriteSettings MODEL_SETTINGS = {256 * 1024, 1024 * 1024, 0, 4 * 1024 * 1024, false};

// Copies input to output, rewriting the lines of the commands that scaling concerns at the
// run's factors and leaving every other byte as it was. The result is the same whatever the
// settings' block, threads and start. A line is held only as far as its first line_limit bytes
// and a little more; a line whose numbers end later is copied unchanged, and everything past
// that streams, so memory stays bounded whatever the model: a few chunks in flight per thread.
// Returns REWRITE_DONE at the input's end, or the first failure in the model's order; neither
// stream is closed. A line whose rewriting gives a number that is not finite (a coordinate times
// a large factor) stops the run with REWRITE_NUMBER_UNUSABLE, its line number in run_state,
// which also says whether the original held such a number already (nan, inf, 1e39). A plain
// file that ends before the length it had when reading began is a failed read; read by the
// threads at offsets, the model is the file as long as it was then. The input is read from its
// start; the output is written through its file where it has one (see write_past_buffer), after
// what the stream holds unwritten.
int rewrite_model(std::FILE *input, std::FILE *output, RewriteSettings settings = MODEL_SETTINGS);
