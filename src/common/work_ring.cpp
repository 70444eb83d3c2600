#include "common/work_ring.h"

#include "files/system.h"

namespace {

// How many times a worker looks whether its turn has come before it sleeps: about as long as
// a short write takes, as the worker before it is nearly always writing by then.
constexpr unsigned TURN_SPINS = 4096;

} // namespace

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
    ring->consumed.store(0, std::memory_order_relaxed);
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
        ring->finished[place_to_fill(ring)] = finished;
        ring->handed_out++;
    }
    ring->work_waiting.notify_one();
}

bool take_piece(WorkRing *ring, std::size_t *piece) {
    std::unique_lock<std::mutex> held(ring->lock);
    ring->work_waiting.wait(held,
                            [ring] { return ring->closing || ring->taken < ring->handed_out; });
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
    ring->piece_moved.notify_all();
}

std::size_t unconsumed(WorkRing *ring) {
    return ring->handed_out - ring->consumed.load(std::memory_order_acquire);
}

std::size_t wait_oldest(WorkRing *ring) {
    std::unique_lock<std::mutex> held(ring->lock);
    std::size_t oldest = ring->consumed.load(std::memory_order_relaxed);
    bool *finished = &ring->finished[place_of(ring, oldest)];
    ring->piece_moved.wait(held, [finished] { return *finished; });
    return oldest;
}

void release_oldest(WorkRing *ring, bool failed) {
    {
        std::lock_guard<std::mutex> held(ring->lock);
        ring->stopped = ring->stopped || failed;
        ring->consumed.store(ring->consumed.load(std::memory_order_relaxed) + 1,
                             std::memory_order_release);
    }
    ring->piece_moved.notify_all();
}

bool wait_turn(WorkRing *ring, std::size_t piece) {
    for (unsigned spin = 0; spin < TURN_SPINS; spin++) {
        if (ring->consumed.load(std::memory_order_acquire) == piece) {
            break;
        }
    }
    std::unique_lock<std::mutex> held(ring->lock);
    ring->piece_moved.wait(held, [ring, piece] {
        return ring->stopped || ring->closing ||
               ring->consumed.load(std::memory_order_relaxed) == piece;
    });
    return !ring->stopped && !ring->closing;
}

bool wait_room(WorkRing *ring, std::size_t in_flight) {
    std::unique_lock<std::mutex> held(ring->lock);
    ring->piece_moved.wait(held, [ring, in_flight] {
        return ring->stopped ||
               ring->handed_out - ring->consumed.load(std::memory_order_relaxed) <= in_flight;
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
    join_workers(&ring->workers);
}
