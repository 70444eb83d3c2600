#include "measure/spans.h"

#include "files/system.h"
#include "measure/points.h"
#include "rewrite/rewrite.h"

#include <cstdint>
#include <cstring>

// Reads a span's lines from the model's file into its place in the piece; false when they
// are not all there.
static bool read_span(const SpanThreads *t, Piece *piece, const Span &span) {
    std::size_t got = 0;
    return read_at(t->file, span.offset, piece->lines + span.start, span.length, &got) &&
           got == span.length;
}

// A helping thread: measures the pieces handed out, in order, until the ring closes.
static void measure_handed_out_pieces(SpanThreads *t) {
    std::size_t taken = 0;
    while (take_piece(&t->ring, &taken)) {
        Piece *piece = &t->pieces[place_of(&t->ring, taken)];
        for (std::size_t i = 0; i < piece->span_count; i++) {
            Span &span = piece->spans[i];
            span.box = empty_box();
            span.read = t->file == nullptr || read_span(t, piece, span);
            span.points = span.read ? measure_run(piece->lines + span.start, span.length,
                                                  span.placement, &span.box)
                                    : 0;
        }
        finish_piece(&t->ring, taken);
    }
}

static void free_pieces(SpanThreads *t) {
    for (unsigned i = 0; i < t->ring.places; i++) {
        free_page_block(t->pieces[i].lines);
    }
    t->ring.places = 0;
}

void start_span_threads(SpanThreads *t, std::uint64_t length, unsigned threads, std::FILE *file,
                        MeasuredSpan measured, void *context) {
    t->file = file;
    t->measured = measured;
    t->context = context;
    t->filling = false;
    unsigned wanted =
        threads == 0 && length < MODEL_SETTINGS.parallel_from ? 0 : workers_for(threads);
    open_ring(&t->ring, wanted > 0 ? wanted + SPARE_PLACES : 0, wanted);
    for (unsigned i = 0; i < t->ring.places; i++) {
        t->pieces[i].lines = page_block(FILE_PAGE + PIECE_CAPACITY + 1);
        t->pieces[i].span_count = 0;
        t->pieces[i].used = 0;
    }
    for (unsigned i = 0; i < t->ring.places; i++) {
        if (t->pieces[i].lines == nullptr) {
            free_pieces(t);
            return;
        }
    }
    if (start_ring_workers(&t->ring, measure_handed_out_pieces, t) == 0) {
        free_pieces(t);
    }
}

// Hands back the spans of a piece the threads have measured, and empties it.
static void hand_back_piece(SpanThreads *t, Piece *piece) {
    for (std::size_t i = 0; i < piece->span_count; i++) {
        const Span &span = piece->spans[i];
        t->measured(t->context, span.segment, span.box, span.points, span.read);
    }
    piece->span_count = 0;
    piece->used = 0;
}

// Hands back the oldest piece once it is measured, freeing its place. Boxes and counts add up
// alike in any order, but handed back oldest first, at a full ring, the point budget is passed
// at the same line read in every run on as many threads: a model with too many points that is
// too involved further on gets the same report each time.
static void hand_back_oldest(SpanThreads *t) {
    hand_back_piece(t, &t->pieces[place_of(&t->ring, wait_oldest(&t->ring))]);
    release_oldest(&t->ring, false);
}

// Hands the piece being filled to the threads.
static void hand_out_piece(SpanThreads *t) {
    hand_out(&t->ring, false);
    t->filling = false;
}

void hand_back_spans(SpanThreads *t) {
    if (t->ring.workers.started == 0) {
        return;
    }
    if (t->filling) {
        hand_out_piece(t);
    }
    // Pieces are handed back in the order they were filled.
    while (unconsumed(&t->ring) > 0) {
        hand_back_oldest(t);
    }
}

void stop_span_threads(SpanThreads *t) {
    hand_back_spans(t);
    close_ring(&t->ring);
    free_pieces(t);
}

void measure_lines_placed(SpanThreads *t, const Matrix &placement, std::uint64_t segment,
                          char *lines, std::size_t length, std::uint64_t offset, bool alone) {
    if (length == 0) {
        return;
    }
    if (t->ring.workers.started == 0 || length > PIECE_CAPACITY || alone) {
        Box box = empty_box();
        std::uint64_t points = measure_run(lines, length, placement, &box);
        t->measured(t->context, segment, box, points, true);
        return;
    }
    Piece *piece = &t->pieces[place_to_fill(&t->ring)];
    if (t->filling &&
        (piece->used + length > PIECE_CAPACITY || piece->span_count == SPANS_PER_PIECE)) {
        hand_out_piece(t);
        piece = &t->pieces[place_to_fill(&t->ring)];
    }
    if (!t->filling) {
        // The place is free once the piece it held is handed back.
        if (unconsumed(&t->ring) == t->ring.places) {
            hand_back_oldest(t);
        }
        t->filling = true;
        // Read from the file, the first span is placed like it, as the system copies its pages
        // into memory placed so fastest.
        piece->first = t->file != nullptr ? static_cast<std::size_t>(offset % FILE_PAGE) : 0;
    }
    std::size_t start = piece->first + piece->used;
    if (t->file == nullptr) {
        std::memcpy(piece->lines + start, lines, length);
    }
    piece->spans[piece->span_count++] = {placement, start,   length,      offset,
                                         true,      segment, empty_box(), 0};
    piece->used += length;
}
