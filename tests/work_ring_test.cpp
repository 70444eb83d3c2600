// The work ring on its own: pieces filled, worked on side by side and consumed in the order
// they were handed out, by a consuming thread or by whichever worker finished the next piece,
// and a failed consumer stopping the rest. Built in the ThreadSanitizer build too, which judges
// that every piece passes from thread to thread through the ring alone.
#include "common/work_ring.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <vector>

namespace {

// Consumed by a consuming thread, or by the workers each in its turn.
enum class Consumer { THREAD, TURNS };

struct RingCase {
    const char *name;
    unsigned workers;
    std::size_t pieces;
    Consumer consumer;
    std::size_t before_workers; // pieces the filling thread works on itself before they start
    std::size_t failing;        // the piece whose consuming fails, or pieces: none
};

// Shown by its name where a case fails.
void PrintTo(const RingCase &c, std::ostream *out) {
    *out << c.name;
}

// What a piece holds: its number as filled, and what a worker made of it. Plain ints, so that
// the sanitizer sees every handover.
struct Slot {
    std::size_t number;
    std::size_t made;
};

struct Job {
    WorkRing ring;
    Slot slots[MAX_PLACES];
    std::size_t failing;
    std::vector<std::size_t> consumed; // by whoever consumes, in turn
};

std::size_t made_of(std::size_t number) {
    return number * 7 + 3;
}

// Consumes the piece in place: false when it is the one that fails.
bool consume(Job *job, const Slot &slot) {
    job->consumed.push_back(slot.made);
    return slot.number != job->failing;
}

void work_and_finish(Job *job) {
    std::size_t piece = 0;
    while (take_piece(&job->ring, &piece)) {
        Slot &slot = job->slots[place_of(&job->ring, piece)];
        slot.made = made_of(slot.number);
        finish_piece(&job->ring, piece);
    }
}

void work_and_consume_in_turn(Job *job) {
    std::size_t piece = 0;
    while (take_piece(&job->ring, &piece)) {
        Slot &slot = job->slots[place_of(&job->ring, piece)];
        slot.made = made_of(slot.number);
        bool in_turn = finish_in_turn(&job->ring, piece);
        while (in_turn) {
            bool failed = !consume(job, job->slots[place_of(&job->ring, piece)]);
            in_turn = release_in_turn(&job->ring, failed, &piece);
        }
    }
}

// Consumes here, in order, until no more than in_flight are left; false once one failed.
bool consume_oldest(Job *job, std::size_t in_flight) {
    while (!ring_stopped(&job->ring) && unconsumed(&job->ring) > in_flight) {
        std::size_t oldest = wait_oldest(&job->ring);
        release_oldest(&job->ring, !consume(job, job->slots[place_of(&job->ring, oldest)]));
    }
    return !ring_stopped(&job->ring);
}

bool make_room(Job *job, Consumer consumer, std::size_t in_flight) {
    return consumer == Consumer::TURNS ? wait_room(&job->ring, in_flight)
                                       : consume_oldest(job, in_flight);
}

class Ring : public testing::TestWithParam<RingCase> {};

TEST_P(Ring, ConsumesEveryPieceInOrderUpToAFailure) {
    const RingCase &c = GetParam();
    static Job job;
    job.consumed.clear();
    job.failing = c.failing;
    open_ring(&job.ring, c.workers + SPARE_PLACES, c.workers);
    for (std::size_t number = 0; number < c.pieces; number++) {
        if (!make_room(&job, c.consumer, job.ring.places - 1)) {
            break;
        }
        if (number == c.before_workers) {
            if (c.consumer == Consumer::TURNS) {
                start_ring_workers(&job.ring, work_and_consume_in_turn, &job);
            } else {
                start_ring_workers(&job.ring, work_and_finish, &job);
            }
            ASSERT_EQ(job.ring.workers.started, c.workers);
        }
        Slot &slot = job.slots[place_to_fill(&job.ring)];
        slot.number = number;
        bool here = job.ring.workers.started == 0;
        if (here) {
            slot.made = made_of(number);
        }
        hand_out(&job.ring, here);
        if (here && c.consumer == Consumer::TURNS) {
            // Before the workers, the filling thread consumes each piece at once.
            release_oldest(&job.ring, !consume(&job, slot));
        }
    }
    make_room(&job, c.consumer, 0);
    close_ring(&job.ring);

    std::size_t expected_count = c.failing < c.pieces ? c.failing + 1 : c.pieces;
    ASSERT_EQ(job.consumed.size(), expected_count);
    for (std::size_t number = 0; number < expected_count; number++) {
        EXPECT_EQ(job.consumed[number], made_of(number)) << "piece " << number;
    }
    EXPECT_EQ(ring_stopped(&job.ring), c.failing < c.pieces);
}

constexpr std::size_t NONE = 1000;

const RingCase RING_CASES[] = {
    {"OneWorkerConsumingThread", 1, 100, Consumer::THREAD, 0, NONE},
    {"ThreeWorkersConsumingThread", 3, 500, Consumer::THREAD, 0, NONE},
    {"EightWorkersConsumingThread", MAX_WORKERS, 1000, Consumer::THREAD, 0, NONE},
    {"OneWorkerInTurns", 1, 100, Consumer::TURNS, 0, NONE},
    {"ThreeWorkersInTurns", 3, 500, Consumer::TURNS, 0, NONE},
    {"EightWorkersInTurns", MAX_WORKERS, 1000, Consumer::TURNS, 0, NONE},
    {"PiecesBeforeTheWorkersConsumingThread", 4, 300, Consumer::THREAD, 37, NONE},
    {"PiecesBeforeTheWorkersInTurns", 4, 300, Consumer::TURNS, 37, NONE},
    {"AFailureStopsTheConsumingThread", 3, 400, Consumer::THREAD, 0, 123},
    {"AFailureStopsTheTurns", 3, 400, Consumer::TURNS, 0, 123},
    {"TheFirstPieceFailingInTurns", MAX_WORKERS, 400, Consumer::TURNS, 0, 0},
    {"AFailureBeforeTheWorkersInTurns", 5, 400, Consumer::TURNS, 50, 20},
};

INSTANTIATE_TEST_SUITE_P(WorkRing, Ring, testing::ValuesIn(RING_CASES),
                         [](const testing::TestParamInfo<RingCase> &info) {
                             return info.param.name;
                         });

TEST(WorkRing, WorkersAreAsManyAsAskedUpToTheMost) {
    EXPECT_EQ(workers_for(1), 1u);
    EXPECT_EQ(workers_for(3), 3u);
    EXPECT_EQ(workers_for(MAX_WORKERS), MAX_WORKERS);
    EXPECT_EQ(workers_for(100), MAX_WORKERS);
    EXPECT_LE(workers_for(0), MAX_WORKERS);
    EXPECT_NE(workers_for(0), 1u); // one processor works alone
}

} // namespace
