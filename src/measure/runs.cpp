#include "measure/runs.h"

#include "files/system.h"
#include "measure/points.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <system_error>

// A helping thread: measures queued pieces into its box, in order, until closing leaves
// none.
static void measure_queued_pieces(RunThreads *t, unsigned index) {
    std::unique_lock<std::mutex> held(t->lock);
    for (;;) {
        t->piece_waiting.wait(held, [t] { return t->closing || t->taken < t->filled; });
        if (t->taken == t->filled) {
            return;
        }
        Piece *piece = &t->pieces[t->taken % t->piece_count];
        t->taken++;
        held.unlock();
        for (std::size_t i = 0; i < piece->run_count; i++) {
            const Run &run = piece->runs[i];
            measure_run(piece->lines + run.start, run.length, run.placement, &t->boxes[index]);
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
    t->count = 0;
    t->filling = false;
    t->filled = 0;
    t->taken = 0;
    t->closing = false;
    if (threads == 0 && length >= MODEL_SETTINGS.parallel_from) {
        unsigned processors = usable_processors();
        threads = processors > 1 ? processors : 0;
    }
    threads = threads < MAX_REWRITE_THREADS ? threads : MAX_REWRITE_THREADS;
    t->piece_count = threads > 0 ? threads + SPARE_PIECES : 0;
    for (unsigned i = 0; i < t->piece_count; i++) {
        t->pieces[i].lines = static_cast<char *>(std::malloc(RUN_CAPACITY + 1));
        t->pieces[i].queued = false;
    }
    for (unsigned i = 0; i < t->piece_count; i++) {
        if (t->pieces[i].lines == nullptr) {
            free_pieces(t);
            return;
        }
    }
    while (t->count < threads) {
        t->boxes[t->count] = empty_box();
        try {
            t->threads[t->count] = std::thread(measure_queued_pieces, t, t->count);
        } catch (const std::system_error &) {
            break;
        }
        t->count++;
    }
    if (t->count == 0) {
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
    for (unsigned i = 0; i < t->count; i++) {
        t->threads[i].join();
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
    if (t->count == 0 || length > RUN_CAPACITY) {
        measure_run(lines, length, placement, box);
        return;
    }
    Piece *piece = &t->pieces[t->filled % t->piece_count];
    if (t->filling && (piece->used + length > RUN_CAPACITY || piece->run_count == RUNS_PER_PIECE)) {
        queue_piece(t);
        piece = &t->pieces[t->filled % t->piece_count];
    }
    if (!t->filling) {
        std::unique_lock<std::mutex> held(t->lock);
        t->piece_measured.wait(held, [piece] { return !piece->queued; });
        t->filling = true;
        piece->used = 0;
        piece->run_count = 0;
    }
    std::memcpy(piece->lines + piece->used, lines, length);
    piece->runs[piece->run_count++] = {placement, piece->used, length};
    piece->used += length;
}
