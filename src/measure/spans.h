// Spans of whole lines placed alike, measured by threads beside the one that reads the model
// and follows what places its lines. Spans are gathered into pieces of about a read's worth,
// from as many stretches as fit (a prototype placed many times has short ones), which go to
// the threads round the work ring in the model's order; each span is measured into a box of
// its own, handed back to the reading thread with the span's segment when its piece's place is
// filled again or the threads stop, so the box is the same however many threads and whenever
// it is known whether a segment's vertices are drawn. From a model file the threads read the
// spans' lines themselves, at their offsets, so that the reading thread copies none of them.
#pragma once

#include "common/work_ring.h"
#include "measure/placement.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

// A piece holds this many bytes of lines, in this many spans at the most.
constexpr std::size_t PIECE_CAPACITY = 256 * 1024;
constexpr std::size_t SPANS_PER_PIECE = 256;

// Whole lines all placed by one placement, where a piece holds them, and what they place.
struct Span {
    Matrix placement;
    std::size_t start;
    std::size_t length;
    std::uint64_t offset;  // where the lines are in the model
    bool read;             // they were there when a thread read them
    std::uint64_t segment; // the lines' segment, for what takes their points back
    Box box;               // their points, once measured
    std::uint64_t points;  // how many
};

// What takes a span's points back on the reading thread: the segment they are of, their box
// and how many, or that its lines could not be read.
using MeasuredSpan = void (*)(void *context, std::uint64_t segment, const Box &box,
                              std::uint64_t points, bool read);

// Spans of lines for a thread to measure.
struct Piece {
    char *lines; // from page_block: a page, room for PIECE_CAPACITY and the byte a line borrows
    std::size_t first; // where the first span starts: where its offset falls in a page
    std::size_t used;  // bytes of spans
    Span spans[SPANS_PER_PIECE];
    std::size_t span_count;
};

struct SpanThreads {
    WorkRing ring;   // the pieces' places
    std::FILE *file; // the model's file, read at offsets by the threads; nullptr: copied
    MeasuredSpan measured;
    void *context;
    Piece pieces[MAX_PLACES];
    bool filling; // the reading thread is filling the next piece
};

// Starts threads to measure the spans of a model of that length (0 when it is not known): as
// many as asked, or with 0, for a model of 4 MiB or more, as workers_for gives them. Without
// memory or threads, none: the reading thread measures the spans itself. The threads read the
// spans from file at their offsets (see read_at), or with nullptr are handed copies. Each span
// measured is handed to measured, with context.
void start_span_threads(SpanThreads *t, std::uint64_t length, unsigned threads, std::FILE *file,
                        MeasuredSpan measured, void *context);

// Measures the whole lines lines[0, length) of segment, which are at offset in the model, all
// placed by placement (see measure_run): adds them to the piece being filled for the threads,
// or measures them here and hands them back at once, when there are no threads, they are
// longer than a piece or alone is set.
void measure_lines_placed(SpanThreads *t, const Matrix &placement, std::uint64_t segment,
                          char *lines, std::size_t length, std::uint64_t offset, bool alone);

// Waits for the threads to measure every span handed to them, and hands each back.
void hand_back_spans(SpanThreads *t);

// Hands back every span and stops the threads.
void stop_span_threads(SpanThreads *t);
