// Runs of whole lines placed alike, measured by threads beside the one that reads the model
// and follows what places its lines. Runs are gathered into pieces of about a read's worth,
// from as many stretches as fit (a prototype placed many times has short ones), which go to
// the threads round a ring in the model's order; each run is measured into a box of its own,
// handed back to the reading thread with the run's segment when its piece is filled again or
// the threads stop, so the box is the same however many threads and whenever it is known
// whether a segment's vertices are drawn.
#pragma once

#include "common/workers.h"
#include "measure/placement.h"
#include "rewrite/rewrite.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

// A piece holds this many bytes of lines, in this many runs at the most. Two more pieces than
// threads: one being filled while every thread measures one, and one spare.
constexpr std::size_t RUN_CAPACITY = 256 * 1024;
constexpr std::size_t RUNS_PER_PIECE = 256;
constexpr unsigned SPARE_PIECES = 2;
constexpr unsigned MAX_PIECES = MAX_WORKERS + SPARE_PIECES;

// Whole lines all placed by one placement, where a piece holds them, and what they place.
struct Run {
    Matrix placement;
    std::size_t start;
    std::size_t length;
    std::uint64_t segment; // the lines' segment, for what takes their points back
    Box box;               // their points, once measured
    std::uint64_t points;  // how many
};

// What takes a run's points back on the reading thread: the segment they are of, their box
// and how many.
using MeasuredRun = void (*)(void *context, std::uint64_t segment, const Box &box,
                             std::uint64_t points);

// Runs of lines for a thread to measure.
struct Piece {
    char *lines; // from malloc: room for RUN_CAPACITY and the byte a line borrows
    std::size_t used;
    Run runs[RUNS_PER_PIECE];
    std::size_t run_count;
    bool queued; // handed to the threads and not measured yet, under the lock
};

struct RunThreads {
    Workers workers;
    MeasuredRun measured;
    void *context;
    Piece pieces[MAX_PIECES];
    unsigned piece_count;
    bool filling;              // the reading thread is filling the next piece
    std::size_t filled, taken; // pieces so far, under the lock
    bool closing;              // under the lock
    std::mutex lock;
    std::condition_variable piece_waiting;  // a piece queued, or closing
    std::condition_variable piece_measured; // a piece is free again
};

// Starts threads to measure the runs of a model of that length (0 when it is not known): as
// many as asked, or with 0, for a model of 4 MiB or more, one per processor (at most 8, and
// none on one). Without memory or threads, none: the reading thread measures the runs itself.
// Each run measured is handed to measured, with context.
void start_run_threads(RunThreads *t, std::uint64_t length, unsigned threads, MeasuredRun measured,
                       void *context);

// Measures the whole lines lines[0, length) of segment, all placed by placement (see
// measure_run): adds them to the piece being filled for the threads, or measures them here
// and hands them back at once, when there are no threads, they are longer than a piece or
// alone is set.
void measure_lines_placed(RunThreads *t, const Matrix &placement, std::uint64_t segment,
                          char *lines, std::size_t length, bool alone);

// Waits for the threads to measure every run handed to them, and hands each back.
void hand_back_runs(RunThreads *t);

// Hands back every run and stops the threads.
void stop_run_threads(RunThreads *t);
