// Runs of whole lines placed alike, measured by threads beside the one that reads the model
// and follows what places its lines. Runs are gathered into pieces of about a read's worth,
// from as many stretches as fit (a prototype placed many times has short ones), which go to
// the threads round a ring in the model's order; each thread adds to a box of its own, and
// the boxes are put together at the end, so the box is the same however many threads.
#pragma once

#include "measure/placement.h"
#include "rewrite/rewrite.h"
#include "rewrite/workers.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

// A piece holds this many bytes of lines, in this many runs at the most. Two more pieces than
// threads: one being filled while every thread measures one, and one spare.
constexpr std::size_t RUN_CAPACITY = 256 * 1024;
constexpr std::size_t RUNS_PER_PIECE = 256;
constexpr unsigned SPARE_PIECES = 2;
constexpr unsigned MAX_PIECES = MAX_REWRITE_THREADS + SPARE_PIECES;

// Whole lines all placed by one placement, where a piece holds them.
struct Run {
    Matrix placement;
    std::size_t start;
    std::size_t length;
};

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
    Box boxes[MAX_REWRITE_THREADS];
    unsigned boxes_taken; // one by each thread as it starts, under the lock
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
void start_run_threads(RunThreads *t, std::uint64_t length, unsigned threads);

// Measures the whole lines lines[0, length), all placed by placement (see measure_run): adds
// them to the piece being filled for the threads, or measures them here, into box, when there
// are no threads or they are longer than a piece.
void measure_lines_placed(RunThreads *t, const Matrix &placement, char *lines, std::size_t length,
                          Box *box);

// Waits for the threads to measure every run handed to them and end, and adds their boxes to
// box.
void stop_run_threads(RunThreads *t, Box *box);
