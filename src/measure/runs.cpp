/*
 * Copies runs of lines into a ring of pieces, lets helping threads measure them, and passes the
 * results to a callback on the reading thread. The counters filled and taken only grow, and their
 * remainder by piece_count gives the place in the ring. A piece belongs to the threads while
 * queued is set and to the reading thread otherwise. With no threads started, runs are measured
 * directly.
 */
#include "measure/runs.h"

#include "files/system.h"
#include "measure/points.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// A helping thread: measures queued pieces, in order, until closing leaves none.
static void measure_queued_pieces(RunThreads *t) {
    std::unique_lock<std::mutex> held(t->lock);
    for (;;) {
        t->piece_waiting.wait(held, [t] { return t->closing || t->taken < t->filled; });
        if (t->taken == t->filled) {
            return;
        }
        Piece *piece = &t->pieces[t->taken % t->piece_count];
        // Counted as taken before unlocking, the piece goes to this thread alone, and others can
        // take the next meanwhile.
        t->taken++;
        held.unlock();
        // Runs lie back to back, and a run's last line may borrow the first byte of the next, so
        // one thread measures them in turn.
        for (std::size_t i = 0; i < piece->run_count; i++) {
            Run &run = piece->runs[i];
            run.box = empty_box();
            run.points = measure_run(piece->lines + run.start, run.length, run.placement, &run.box);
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

void start_run_threads(RunThreads *t, std::uint64_t length, unsigned threads, MeasuredRun measured,
                       void *context) {
    t->workers.started = 0;
    t->measured = measured;
    t->context = context;
    t->filling = false;
    t->filled = 0;
    t->taken = 0;
    t->closing = false;
    if (threads == 0 && length >= MODEL_SETTINGS.parallel_from) {
        unsigned processors = usable_processors();
        threads = processors > 1 ? processors : 0;
    }
    t->workers.wanted = threads < MAX_WORKERS ? threads : MAX_WORKERS;
    t->piece_count = t->workers.wanted > 0 ? t->workers.wanted + SPARE_PIECES : 0;
    for (unsigned i = 0; i < t->piece_count; i++) {
        t->pieces[i].lines = static_cast<char *>(std::malloc(RUN_CAPACITY + 1));
        // A place's first fill goes through the same wait and hand-back as later ones, which need
        // queued false and no runs.
        t->pieces[i].queued = false;
        t->pieces[i].run_count = 0;
    }
    // Checked once every pointer is set, so free_pieces can go over them all. Returning with
    // workers.started still 0 leaves measuring to the calling thread.
    for (unsigned i = 0; i < t->piece_count; i++) {
        if (t->pieces[i].lines == nullptr) {
            free_pieces(t);
            return;
        }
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

// Hands back the runs of a piece the threads have measured, and empties it.
static void hand_back_piece(RunThreads *t, Piece *piece) {
    for (std::size_t i = 0; i < piece->run_count; i++) {
        const Run &run = piece->runs[i];
        t->measured(t->context, run.segment, run.box, run.points);
    }
    piece->run_count = 0;
    piece->used = 0;
}

void hand_back_runs(RunThreads *t) {
    if (t->workers.started == 0) {
        return;
    }
    if (t->filling) {
        queue_piece(t);
    }
    // Pieces are handed back in the order they were filled.
    for (std::size_t k = t->filled >= t->piece_count ? t->filled - t->piece_count : 0;
         k < t->filled; k++) {
        // With 6 pieces and 10 filled, k runs from 4 to 9; pieces 0 to 3 were handed back when
        // their places were filled again. An emptied piece has no runs, so none is handed back
        // twice.
        Piece *piece = &t->pieces[k % t->piece_count];
        {
            std::unique_lock<std::mutex> held(t->lock);
            t->piece_measured.wait(held, [piece] { return !piece->queued; });
        }
        hand_back_piece(t, piece);
    }
}

void stop_run_threads(RunThreads *t) {
    hand_back_runs(t);
    {
        std::lock_guard<std::mutex> held(t->lock);
        // Set under the lock, so a thread about to sleep cannot miss it.
        t->closing = true;
    }
    t->piece_waiting.notify_all();
    join_workers(&t->workers);
    free_pieces(t);
}

void measure_lines_placed(RunThreads *t, const Matrix &placement, std::uint64_t segment,
                          char *lines, std::size_t length, bool alone) {
    if (length == 0) {
        return;
    }
    if (t->workers.started == 0 || length > RUN_CAPACITY || alone) {
        // This run may reach measured before earlier ones still queued, so the callback can see
        // segments out of the model's order.
        Box box = empty_box();
        std::uint64_t points = measure_run(lines, length, placement, &box);
        t->measured(t->context, segment, box, points);
        return;
    }
    Piece *piece = &t->pieces[t->filled % t->piece_count];
    // With 200 KiB used, a run of 100 KiB would pass 256 KiB and starts the next piece.
    if (t->filling && (piece->used + length > RUN_CAPACITY || piece->run_count == RUNS_PER_PIECE)) {
        queue_piece(t);
        piece = &t->pieces[t->filled % t->piece_count];
    }
    if (!t->filling) {
        {
            std::unique_lock<std::mutex> held(t->lock);
            // The place may still hold an unmeasured piece from the round before; waiting keeps
            // reading from overwriting it.
            t->piece_measured.wait(held, [piece] { return !piece->queued; });
        }
        hand_back_piece(t, piece);
        t->filling = true;
    }
    std::memcpy(piece->lines + piece->used, lines, length);
    piece->runs[piece->run_count++] = {placement, piece->used, length, segment, empty_box(), 0};
    piece->used += length;
}
