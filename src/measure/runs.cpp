/*
 * Passes runs of lines from the thread that reads the model to helping threads, through a ring of
 * pieces. start_run_threads comes first, then the calls that add runs, then stop_run_threads,
 * which joins the threads and merges their boxes. Between start and stop, filled and taken only
 * grow, and their remainders by piece_count pick the slot. A piece's queued flag says whose it is:
 * the threads' while set, the reading thread's once cleared.
 */
#include "measure/runs.h"

#include "files/system.h"
#include "measure/points.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// A helping thread: takes a box of its own, then measures queued pieces into it, in order,
// until closing leaves none.
static void measure_queued_pieces(RunThreads *t) {
    std::unique_lock<std::mutex> held(t->lock);
    Box *box = &t->boxes[t->boxes_taken++];
    for (;;) {
        t->piece_waiting.wait(held, [t] { return t->closing || t->taken < t->filled; });
        // Closing alone does not end a thread: it returns only when no piece is left to take, so
        // pieces queued before closing are still measured.
        if (t->taken == t->filled) {
            return;
        }
        // With 4 threads there are 6 pieces, so the seventh piece (taken is 6) is in slot 0 again.
        Piece *piece = &t->pieces[t->taken % t->piece_count];
        t->taken++;
        // Measuring needs no lock: queued stays true until it ends, which keeps the reading thread
        // from refilling this slot.
        held.unlock();
        for (std::size_t i = 0; i < piece->run_count; i++) {
            const Run &run = piece->runs[i];
            measure_run(piece->lines + run.start, run.length, run.placement, box);
        }
        held.lock();
        piece->queued = false;
        t->piece_measured.notify_one();
    }
}

static void free_pieces(RunThreads *t) {
    for (unsigned i = 0; i < t->piece_count; i++) {
        std::free(t->pieces[i].lines);
    }
    t->piece_count = 0;
}

void start_run_threads(RunThreads *t, std::uint64_t length, unsigned threads) {
    t->workers.started = 0;
    t->boxes_taken = 0;
    t->filling = false;
    t->filled = 0;
    t->taken = 0;
    t->closing = false;
    if (threads == 0 && length >= MODEL_SETTINGS.parallel_from) {
        unsigned processors = usable_processors();
        threads = processors > 1 ? processors : 0;
    }
    t->workers.wanted = threads < MAX_REWRITE_THREADS ? threads : MAX_REWRITE_THREADS;
    t->piece_count = t->workers.wanted > 0 ? t->workers.wanted + SPARE_PIECES : 0;
    for (unsigned i = 0; i < t->piece_count; i++) {
        t->pieces[i].lines = static_cast<char *>(std::malloc(RUN_CAPACITY + 1));
        t->pieces[i].queued = false;
    }
    // Checked only after every pointer is set, so that free_pieces never meets one left unset.
    for (unsigned i = 0; i < t->piece_count; i++) {
        if (t->pieces[i].lines == nullptr) {
            free_pieces(t);
            return;
        }
    }
    for (unsigned i = 0; i < t->workers.wanted; i++) {
        t->boxes[i] = empty_box();
    }
    start_workers(&t->workers, measure_queued_pieces, t);
    if (t->workers.started == 0) {
        free_pieces(t);
    }
}

// Hands the piece being filled to the threads.
static void queue_piece(RunThreads *t) {
    {
        std::lock_guard<std::mutex> held(t->lock);
        t->pieces[t->filled % t->piece_count].queued = true;
        t->filled++;
    }
    t->filling = false;
    t->piece_waiting.notify_one();
}

void stop_run_threads(RunThreads *t, Box *box) {
    if (t->filling) {
        queue_piece(t);
    }
    {
        std::lock_guard<std::mutex> held(t->lock);
        t->closing = true;
    }
    t->piece_waiting.notify_all();
    join_workers(&t->workers);
    // Read without the lock, as the threads have been joined.
    for (unsigned i = 0; i < t->boxes_taken; i++) {
        for (int axis = 0; axis < 3; axis++) {
            box->low[axis] = std::fmin(box->low[axis], t->boxes[i].low[axis]);
            box->high[axis] = std::fmax(box->high[axis], t->boxes[i].high[axis]);
        }
    }
    free_pieces(t);
}

void measure_lines_placed(RunThreads *t, const Matrix &placement, char *lines, std::size_t length,
                          Box *box) {
    if (length == 0) {
        return;
    }
    if (t->workers.started == 0 || length > RUN_CAPACITY) {
        measure_run(lines, length, placement, box);
        return;
    }
    Piece *piece = &t->pieces[t->filled % t->piece_count];
    // used and run_count are looked at only while filling; otherwise the slot may still be a
    // thread's. With 200 KiB used, a run of 100 KiB passes 256 KiB and goes into the next piece.
    if (t->filling && (piece->used + length > RUN_CAPACITY || piece->run_count == RUNS_PER_PIECE)) {
        queue_piece(t);
        piece = &t->pieces[t->filled % t->piece_count];
    }
    if (!t->filling) {
        std::unique_lock<std::mutex> held(t->lock);
        // When the ring has come round to a piece not yet measured, reading waits here.
        t->piece_measured.wait(held, [piece] { return !piece->queued; });
        t->filling = true;
        piece->used = 0;
        piece->run_count = 0;
    }
    // Copied, so the threads never touch the caller's buffer.
    std::memcpy(piece->lines + piece->used, lines, length);
    piece->runs[piece->run_count++] = {placement, piece->used, length};
    piece->used += length;
}
