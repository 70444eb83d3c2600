/*
 * Runs an ordered ring on counts that open_ring sets to 0 and that only grow after it; a piece's
 * number modulo places gives its slot. Later changes are made under the one lock, and waiters are
 * woken once it is let go: work_waiting for the workers, piece_moved for whoever consumes or
 * fills. close_ring comes last, as it joins the threads.
 */
#include "common/work_ring.h"

#include "files/system.h"

unsigned workers_for(unsigned asked) {
    unsigned workers = asked;
    if (workers == 0) {
        unsigned processors = usable_processors();
        workers = processors > 1 ? processors : 0;
    }
    return workers < MAX_WORKERS ? workers : MAX_WORKERS;
}

void open_ring(WorkRing *ring, unsigned places, unsigned wanted) {
    ring->places = places;
    ring->handed_out = 0;
    ring->taken = 0;
    ring->consumed = 0;
    for (bool &finished : ring->finished) {
        finished = false;
    }
    ring->closing = false;
    ring->stopped = false;
    ring->workers.wanted = wanted;
    ring->workers.started = 0;
}

void hand_out(WorkRing *ring, bool finished) {
    {
        std::lock_guard<std::mutex> held(ring->lock);
        // Overwrites the flag left by the slot's previous piece: with 4 places, piece 5 reuses
        // that of piece 1. The slot comes from handed_out, so this precedes the increment.
        ring->finished[place_to_fill(ring)] = finished;
        ring->handed_out++;
    }
    ring->work_waiting.notify_one();
}

bool take_piece(WorkRing *ring, std::size_t *piece) {
    std::unique_lock<std::mutex> held(ring->lock);
    ring->work_waiting.wait(held,
                            [ring] { return ring->closing || ring->taken < ring->handed_out; });
    // Closing wins over waiting work: pieces handed out but not taken are dropped, so a caller
    // that needs them waits for them before close_ring.
    if (ring->closing) {
        return false;
    }
    *piece = ring->taken++;
    return true;
}

void finish_piece(WorkRing *ring, std::size_t piece) {
    {
        std::lock_guard<std::mutex> held(ring->lock);
        ring->finished[place_of(ring, piece)] = true;
    }
    // Waits with different conditions share piece_moved, so waking just one could wake the wrong
    // one.
    ring->piece_moved.notify_all();
}

std::size_t unconsumed(WorkRing *ring) {
    return ring->handed_out - ring->consumed;
}

std::size_t wait_oldest(WorkRing *ring) {
    std::unique_lock<std::mutex> held(ring->lock);
    std::size_t oldest = ring->consumed;
    bool *finished = &ring->finished[place_of(ring, oldest)];
    ring->piece_moved.wait(held, [finished] { return *finished; });
    return oldest;
}

void release_oldest(WorkRing *ring, bool failed) {
    {
        std::lock_guard<std::mutex> held(ring->lock);
        ring->stopped = ring->stopped || failed;
        ring->consumed++;
    }
    ring->piece_moved.notify_all();
}

bool finish_in_turn(WorkRing *ring, std::size_t piece) {
    std::lock_guard<std::mutex> held(ring->lock);
    ring->finished[place_of(ring, piece)] = true;
    // Marking and comparing under one lock leaves each piece a single consumer: if piece 3
    // finishes while consumed is 2, this is false, and release_in_turn for piece 2 then finds 3
    // finished.
    return !ring->stopped && ring->consumed == piece;
}

bool release_in_turn(WorkRing *ring, bool failed, std::size_t *next) {
    bool next_finished = false;
    {
        std::lock_guard<std::mutex> held(ring->lock);
        ring->stopped = ring->stopped || failed;
        *next = ++ring->consumed;
        // The handed_out test keeps out stale flags: with 4 places, piece 4 not yet handed out
        // would read the true left by piece 0.
        next_finished =
            !ring->stopped && *next < ring->handed_out && ring->finished[place_of(ring, *next)];
    }
    ring->piece_moved.notify_all();
    return next_finished;
}

bool wait_room(WorkRing *ring, std::size_t in_flight) {
    std::unique_lock<std::mutex> held(ring->lock);
    // An in_flight of 0 waits until everything handed out is consumed.
    ring->piece_moved.wait(held, [ring, in_flight] {
        return ring->stopped || ring->handed_out - ring->consumed <= in_flight;
    });
    return !ring->stopped;
}

bool ring_stopped(WorkRing *ring) {
    std::lock_guard<std::mutex> held(ring->lock);
    return ring->stopped;
}

void close_ring(WorkRing *ring) {
    {
        std::lock_guard<std::mutex> held(ring->lock);
        ring->closing = true;
    }
    ring->work_waiting.notify_all();
    ring->piece_moved.notify_all();
    // Joined with the lock released, since workers need it to see closing.
    join_workers(&ring->workers);
}
