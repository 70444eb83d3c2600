// The ordered work ring that the rewriter, the member deflater and the measuring pass share:
// one thread fills pieces of a job and hands them out in order, workers take them in that
// order and finish them side by side, and the pieces are consumed in the order they were
// handed out, either by a consuming thread (wait_oldest, release_oldest) or by whichever
// worker finished the next one (finish_in_turn, release_in_turn). The ring holds only the
// counts: the pieces are the caller's, one per place, found by place_of. A place is filled
// again once the piece it held is consumed.
#pragma once

#include "common/workers.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>

// Two places beyond one per worker: one being filled while every worker works, and one
// finished, waiting to be consumed.
constexpr unsigned SPARE_PLACES = 2;
constexpr unsigned MAX_PLACES = MAX_WORKERS + SPARE_PLACES;

struct WorkRing {
    unsigned places;                      // in use, at most MAX_PLACES
    std::size_t handed_out;               // pieces, by the filling thread; read under the lock
    std::size_t taken;                    // by the workers, under the lock
    std::size_t consumed;                 // by whoever consumes, under the lock
    bool finished[MAX_PLACES];            // under the lock
    bool closing;                         // under the lock: the workers are to end
    bool stopped;                         // under the lock: a consumer failed, consume no more
    Workers workers;                      // wanted: as workers_for gives them
    std::mutex lock;                      // over the counts, finished, closing and stopped
    std::condition_variable work_waiting; // a piece handed out, or closing
    std::condition_variable piece_moved;  // a piece finished or consumed, or stopped
};

// How many workers a job gets: as many as asked, or with 0 one per processor, none on one;
// at most MAX_WORKERS. The one place the program's thread counts are decided.
unsigned workers_for(unsigned asked);

// Readies the ring, with places places and no workers yet, workers.wanted of them to come.
void open_ring(WorkRing *ring, unsigned places, unsigned wanted);

// Starts the workers, each running work(job) (see take_piece). Pieces handed out before they
// start are the filling thread's own, finished by it. Returns how many started.
template <typename Job> unsigned start_ring_workers(WorkRing *ring, void (*work)(Job *), Job *job) {
    {
        std::lock_guard<std::mutex> held(ring->lock);
        ring->taken = ring->handed_out;
    }
    start_workers(&ring->workers, work, job);
    return ring->workers.started;
}

// The place of the piece'th piece handed out.
inline unsigned place_of(const WorkRing *ring, std::size_t piece) {
    return static_cast<unsigned>(piece % ring->places);
}

// The place of the next piece to fill. It is free once fewer pieces than places are
// unconsumed (see wait_room, wait_oldest).
inline unsigned place_to_fill(const WorkRing *ring) {
    return place_of(ring, ring->handed_out);
}

// Hands the piece filled at place_to_fill to the workers; finished already when the filling
// thread did its work itself.
void hand_out(WorkRing *ring, bool finished);

// A worker's next piece: waits for one to be handed out and sets *piece to its number; false
// once the ring closes, the worker then to end.
bool take_piece(WorkRing *ring, std::size_t *piece);

// Marks a worker's piece finished, for whoever consumes it.
void finish_piece(WorkRing *ring, std::size_t piece);

// How many pieces are handed out and not consumed yet.
std::size_t unconsumed(WorkRing *ring);

// The consuming thread's next piece: waits for the oldest unconsumed one to be finished and
// returns its number. Only with at least one unconsumed.
std::size_t wait_oldest(WorkRing *ring);

// Frees the oldest piece's place once the consuming thread consumed it, or, when that failed,
// stops the ring.
void release_oldest(WorkRing *ring, bool failed);

// Marks a worker's piece finished where whoever finishes the next piece consumes it: true
// when piece is the oldest unconsumed one, the worker then to consume it, and then each one
// after it that is finished already (release_in_turn). A worker whose piece is not the oldest
// goes on to the next, as the worker that consumes the one before consumes it, so that no
// worker waits for another to consume.
bool finish_in_turn(WorkRing *ring, std::size_t piece);

// Frees the oldest piece's place once the worker that holds the turn consumed it, or, when
// that failed, stops the ring; true when the next piece is finished already, the worker then
// to consume it as well, its number in *next.
bool release_in_turn(WorkRing *ring, bool failed, std::size_t *next);

// The filling thread waits until no more than in_flight pieces are unconsumed, as workers
// consume them in turn; false when the ring stopped.
bool wait_room(WorkRing *ring, std::size_t in_flight);

// Whether a consumer failed.
bool ring_stopped(WorkRing *ring);

// Tells the workers to end and waits for them.
void close_ring(WorkRing *ring);
