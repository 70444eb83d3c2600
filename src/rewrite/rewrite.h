// The model rewriter: copies a model, rewriting the lines that must change for the whole
// model to come out scaled as RWX readers draw it (see commands.h for which, and how). A big
// model is cut into chunks of whole lines that threads rewrite side by side and write in
// order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// How a rewrite ended. (clang-format 14 takes the attribute for an initialiser's start.)
// clang-format off
enum class [[nodiscard]] RewriteStatus {
    REWRITTEN,       // the whole model, to the input's end
    READ_FAILED,
    WRITE_FAILED,
    OUT_OF_MEMORY,
    NUMBER_UNUSABLE, // a number to write is not finite
};
// clang-format on

// The factor for each axis: 1 leaves it as it is, -1 mirrors it.
struct Factors {
    float x, y, z;
};

// What the rewriter is asked: the factors, and how it works through a model. The program uses
// MODEL_SETTINGS at the run's factors; tests and fuzzers set small sizes and any number of
// threads to reach every path with small models.
struct RewriteSettings {
    std::size_t block;         // read at a time, and about a chunk (twice it in a long plain file)
    std::size_t line_limit;    // the numbers of a rewritten command end within this many bytes
    unsigned threads;          // threads rewriting chunks; 0: as workers_for gives them
    std::size_t parallel_from; // bytes read before threads start, so small models need none
    bool write_out; // the output handed to the disk as it grows (Linux), for a file replaced
                    // by a rename that would otherwise write it all out at once
    Factors factors = {1, 1, 1};
};

constexpr RewriteSettings MODEL_SETTINGS = {256 * 1024, 1024 * 1024, 0, 4 * 1024 * 1024, false};

// The new model is never more than this many times as long as the original: the lines that
// grow the most (a Rotate of one-digit numbers kept between two Scale lines, a round
// primitive between the lines that turn it, a coordinate of one digit scaled to 39) come out
// under 24 times as long, and the rest leaves room for what deflating adds.
constexpr std::uint64_t MOST_GROWTH = 32;

// Where a model is read from: a stream (a plain file, a pipe), or functions of the caller's,
// as an archive's member is read, inflated on the way.
struct ModelInput {
    std::FILE *stream; // read where read is nullptr
    // Reads up to length bytes into buffer, fewer only where the model ends; SIZE_MAX when
    // reading fails.
    std::size_t (*read)(void *source, char *buffer, std::size_t length);
    // Moves to offset from the model's start; false when that fails.
    bool (*seek)(void *source, std::uint64_t offset);
    void *source;
    std::uint64_t length; // read through functions: the model's length as it is declared
};

// Where the new model goes: a stream, or a function of the caller's, as an archive member's
// data is deflated on the way.
struct ModelOutput {
    std::FILE *stream; // written where write is nullptr
    // Writes length bytes of data; false when any of them failed.
    bool (*write)(void *sink, const char *data, std::size_t length);
    void *sink;
};

// A model read from a stream, and a new model written to one.
ModelInput model_stream(std::FILE *stream);
ModelOutput new_model_stream(std::FILE *stream);

// Reads up to length bytes of the model where it is into buffer, fewer only where it ends;
// SIZE_MAX when reading fails.
std::size_t read_model(const ModelInput &input, char *buffer, std::size_t length);

// Moves to offset from the model's start; false when that fails.
bool seek_model(const ModelInput &input, std::uint64_t offset);

// What a rewrite did.
struct [[nodiscard]] RewriteOutcome {
    RewriteStatus status;
    // The line of the original whose rewriting gave a number no coordinate can hold, or 0.
    std::size_t unusable_line;
    // Whether that line held the number already, as read: no factor can help it.
    bool unusable_held;
    // How much of the model was not read when the rewrite stopped, as a measure of what the new
    // model still lacked when a write failed.
    std::uint64_t unread_rest;
};

// Copies input to output, rewriting the lines of the commands that scaling concerns at the
// settings' factors and leaving every other byte as it was. The result is the same whatever the
// settings' block, threads and start. A line is held only as far as its first line_limit bytes
// and a little more; a line whose numbers end later is copied unchanged, and everything past
// that streams, so memory stays bounded whatever the model: a few chunks in flight per thread.
// Its status is REWRITTEN at the input's end, or the first failure in the model's order; neither
// stream is closed. A line whose rewriting gives a number that is not finite (a coordinate times
// a large factor) stops the run with NUMBER_UNUSABLE, its line number in the outcome, which
// also says whether the original held such a number already (nan, inf, 1e39). A plain
// file that ends before the length it had when reading began is a failed read; read by the
// threads at offsets, the model is the file as long as it was then; a model read through
// functions is read in order by one thread, which also calls the output's function, in order.
// The input is read from its start; an output stream is written through its file where it has
// one (see write_past_buffer), after what the stream holds unwritten.
RewriteOutcome rescale_model(const ModelInput &input, const ModelOutput &output,
                             RewriteSettings settings);

// The same from one stream to another.
inline RewriteOutcome rescale_model(std::FILE *input, std::FILE *output, RewriteSettings settings) {
    return rescale_model(model_stream(input), new_model_stream(output), settings);
}
