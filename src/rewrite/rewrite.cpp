#include "rewrite/rewrite.h"

#include "files/system.h"
#include "rewrite/lines.h"
#include "run/run_state.h"

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

// A new model is handed to the disk every so many bytes: see hand_to_disk.
constexpr std::size_t WRITE_OUT_STEP = 8 * 1024 * 1024;

// Two chunks beyond one per thread: one being read while every thread rewrites, one being
// written.
constexpr unsigned SPARE_CHUNKS = 2;
constexpr unsigned MAX_CHUNKS = MAX_REWRITE_THREADS + SPARE_CHUNKS;

// Whole lines of the model, and what they were rewritten into.
struct Chunk {
    char *lines;               // room for the hold, a block and the byte a line borrows
    std::size_t length;        // ends just past a newline, or where the model does
    Output rewritten;          // in memory
    std::size_t lines_ended;   // its line ends
    std::size_t unusable_line; // its first line, from 1, that gave a number not finite, or 0
    bool unusable_held;        // that line held such a number already
    bool done;                 // rewritten, waiting to be written
};

// The chunks go round a ring: filled and queued in the model's order by this thread, taken
// by the rewriting threads in that order, and written in that order once done, by whichever
// thread finishes the oldest, so that reading, rewriting and writing overlap.
struct Pipeline {
    std::FILE *input;
    std::FILE *output;
    RewriteSettings settings;
    Scaling scaling;
    Chunk chunks[MAX_CHUNKS];
    unsigned chunk_count;
    std::size_t queued, taken, written; // chunks so far, under the lock
    std::size_t read_total;
    bool big;    // the input is a file known to be big enough for threads from the start
    char *carry; // the unfinished line that starts the next chunk
    std::size_t carry_length;
    Rewriter own;              // this thread's: chunks before the threads start, and long lines
    Output streamed;           // where long lines go: straight to the output, through a block
    std::size_t lines_written; // the line ends of what has been written
    bool write_out;            // the output is handed to the disk as it grows
    std::size_t unhanded;      // bytes written since it last was
    std::size_t unusable_line; // the model's line that stopped the run, from 1, or 0
    bool unusable_held;        // that line held the number already
    int status;                // this thread's
    int write_status;          // the writing threads', under the lock
    unsigned threads_wanted;
    unsigned thread_count; // started
    std::thread threads[MAX_REWRITE_THREADS];
    std::mutex lock;                       // over the counts, done, writing and closing
    std::condition_variable work_waiting;  // a chunk queued, or closing
    std::condition_variable chunk_written; // or a write failed
    bool writing;                          // a thread is writing chunks
    bool closing;
};

/* ---- Rewriting chunks ---- */

// Rewrites the whole lines of chunk with r into the chunk's own block.
static void rewrite_chunk(Rewriter *r, Chunk *chunk) {
    chunk->rewritten.used = 0;
    chunk->rewritten.failed = false;
    restart_rewriter(r, chunk->rewritten);
    rewrite_lines(r, chunk->lines, chunk->length, true);
    chunk->rewritten = r->out;
    chunk->lines_ended = r->lines_ended;
    chunk->unusable_line = r->unusable_line;
    chunk->unusable_held = r->unusable_held;
}

/* ---- Writing chunks in order ---- */

// Counts the line ends of a stretch just written, or stops the run at the first line that gave
// a number that is not finite. Called in the model's order.
static int count_lines(Pipeline *p, std::size_t lines_ended, std::size_t unusable_line,
                       bool unusable_held) {
    if (unusable_line != 0) {
        p->unusable_line = p->lines_written + unusable_line;
        p->unusable_held = unusable_held;
        return REWRITE_NUMBER_UNUSABLE;
    }
    p->lines_written += lines_ended;
    return REWRITE_DONE;
}

// Starts the disk writing what has been written, without waiting for it, when the settings ask
// for it: ext4 writes out a file renamed over another before the rename returns, and a new
// model replacing a file takes its name so. Begun as the model is made, that writing overlaps
// the rewriting instead of stalling the run's end.
static void hand_to_disk(Pipeline *p, std::size_t written) {
    p->unhanded += written;
    if (!p->write_out || p->unhanded < WRITE_OUT_STEP) {
        return;
    }
    p->unhanded = 0;
    start_writing_out(p->output);
}

// Writes what chunk was rewritten into; returns REWRITE_DONE or the failure.
static int write_chunk(Pipeline *p, const Chunk *chunk) {
    const Output &rewritten = chunk->rewritten;
    if (rewritten.failed) {
        return REWRITE_OUT_OF_MEMORY;
    }
    if (count_lines(p, chunk->lines_ended, chunk->unusable_line, chunk->unusable_held) !=
        REWRITE_DONE) {
        return REWRITE_NUMBER_UNUSABLE;
    }
    if (rewritten.used > 0 && !write_all(p->output, rewritten.block, rewritten.used)) {
        return REWRITE_WRITE_FAILED;
    }
    hand_to_disk(p, rewritten.used);
    return REWRITE_DONE;
}

// Writes the oldest chunks as long as they are done, unless another thread is already at it;
// that one sees the chunk finished meanwhile, as it looks again after every write. Called
// and returning with the lock held.
static void write_finished_chunks(Pipeline *p, std::unique_lock<std::mutex> &held) {
    if (p->writing) {
        return;
    }
    p->writing = true;
    while (p->write_status == REWRITE_DONE && p->written < p->queued &&
           p->chunks[p->written % p->chunk_count].done) {
        const Chunk *chunk = &p->chunks[p->written % p->chunk_count];
        held.unlock();
        int status = write_chunk(p, chunk);
        held.lock();
        p->write_status = status;
        p->written++;
        p->chunk_written.notify_one();
    }
    p->writing = false;
}

// Waits until the threads have written all but in_flight of the queued chunks, or failed.
static void wait_for_writes(Pipeline *p, std::size_t in_flight) {
    std::unique_lock<std::mutex> held(p->lock);
    p->chunk_written.wait(held, [p, in_flight] {
        return p->queued - p->written <= in_flight || p->write_status != REWRITE_DONE;
    });
    if (p->status == REWRITE_DONE) {
        p->status = p->write_status;
    }
}

/* ---- Threads ---- */

// A rewriting thread: takes queued chunks in order until the pipeline closes, and writes
// those finished in order.
static void rewrite_queued_chunks(Pipeline *p) {
    Rewriter r;
    bool ready = start_rewriter(&r, p->scaling, p->settings.line_limit);
    std::unique_lock<std::mutex> held(p->lock);
    for (;;) {
        p->work_waiting.wait(held, [p] { return p->closing || p->taken < p->queued; });
        if (p->closing) {
            break;
        }
        Chunk *chunk = &p->chunks[p->taken % p->chunk_count];
        p->taken++;
        held.unlock();
        if (ready) {
            rewrite_chunk(&r, chunk);
        } else {
            chunk->rewritten.failed = true;
        }
        held.lock();
        chunk->done = true;
        write_finished_chunks(p, held);
    }
    held.unlock();
    end_rewriter(&r);
}

static unsigned threads_for(const RewriteSettings &settings) {
    unsigned threads = settings.threads != 0 ? settings.threads : usable_processors();
    return threads < MAX_REWRITE_THREADS ? threads : MAX_REWRITE_THREADS;
}

// Starts the rewriting threads. One the system will not start leaves the work to the others,
// or to this thread when none starts.
static void start_threads(Pipeline *p) {
    while (p->thread_count < p->threads_wanted) {
        try {
            p->threads[p->thread_count] = std::thread(rewrite_queued_chunks, p);
        } catch (const std::system_error &) {
            return;
        }
        p->thread_count++;
    }
}

static void stop_threads(Pipeline *p) {
    {
        std::lock_guard<std::mutex> held(p->lock);
        p->closing = true;
    }
    p->work_waiting.notify_all();
    for (unsigned i = 0; i < p->thread_count; i++) {
        p->threads[i].join();
    }
}

// Hands a filled chunk to the threads, starting them once the model is known, or has proved,
// to be big enough. Until then, and with one thread, the chunk is rewritten and written here,
// so the first place of the ring is the only one in use.
static void queue_chunk(Pipeline *p, Chunk *chunk) {
    if (p->thread_count == 0 && p->threads_wanted > 1 &&
        (p->big || p->read_total >= p->settings.parallel_from)) {
        start_threads(p);
    }
    if (p->thread_count == 0) {
        rewrite_chunk(&p->own, chunk);
        p->status = write_chunk(p, chunk);
        return;
    }
    {
        std::lock_guard<std::mutex> held(p->lock);
        chunk->done = false;
        p->queued++;
    }
    p->work_waiting.notify_one();
}

/* ---- Reading chunks ---- */

constexpr int FILLED_LINES = 0;     // whole lines, or the model's last ones
constexpr int FILLED_NOTHING = 1;   // the model has ended
constexpr int FILLED_LONG_LINE = 2; // the unfinished line is as long as the hold
constexpr int FILLED_READ_FAILED = 3;

// Reads into buffer[length, length + block); sets *at_end when the input ends there. Returns
// how many bytes came, or SIZE_MAX for a failed read.
static std::size_t read_block(Pipeline *p, char *buffer, std::size_t length, bool *at_end) {
    std::size_t got = std::fread(buffer + length, 1, p->settings.block, p->input);
    if (got < p->settings.block) {
        if (std::ferror(p->input)) {
            return SIZE_MAX;
        }
        *at_end = true;
    }
    p->read_total += got;
    return got;
}

// Where the last line of text[0, length) that ends in a newline ends, or 0 for none.
static std::size_t after_last_newline(const char *text, std::size_t length) {
    while (length > 0 && text[length - 1] != '\n') {
        length--;
    }
    return length;
}

// Fills chunk with the carried unfinished line and what follows it, up to the last newline
// read, or to the model's end. What follows that newline is carried to the next chunk, so a
// chunk ends where a line does. A line reaching the hold unfinished is left in the chunk,
// chunk->length long, for stream_long_line.
static int fill_chunk(Pipeline *p, Chunk *chunk, bool *at_end) {
    std::memcpy(chunk->lines, p->carry, p->carry_length);
    std::size_t length = p->carry_length;
    p->carry_length = 0;
    std::size_t cut = 0;
    while (cut == 0 && !*at_end) {
        if (length >= p->own.hold) {
            chunk->length = length;
            return FILLED_LONG_LINE;
        }
        std::size_t got = read_block(p, chunk->lines, length, at_end);
        if (got == SIZE_MAX) {
            return FILLED_READ_FAILED;
        }
        std::size_t newline_end = after_last_newline(chunk->lines + length, got);
        if (newline_end > 0) {
            cut = length + newline_end;
        }
        length += got;
    }
    if (*at_end) {
        cut = length;
    }
    p->carry_length = length - cut;
    std::memcpy(p->carry, chunk->lines + cut, p->carry_length);
    chunk->length = cut;
    return cut > 0 ? FILLED_LINES : FILLED_NOTHING;
}

// Rewrites here, after every chunk before it is written, a line too long to wait for, which
// window[0, length) starts, and the lines read with its end; the unfinished line after those
// is carried to the next chunk. The window has the room of a chunk's lines.
static void stream_long_line(Pipeline *p, char *window, std::size_t length, bool *at_end) {
    wait_for_writes(p, 0);
    if (p->status != REWRITE_DONE) {
        return;
    }
    Rewriter *r = &p->own;
    restart_rewriter(r, p->streamed);
    for (;;) {
        std::size_t handled = rewrite_lines(r, window, length, *at_end);
        std::memmove(window, window + handled, length - handled);
        length -= handled;
        if (!r->passing || *at_end || r->out.failed) {
            break;
        }
        std::size_t got = read_block(p, window, length, at_end);
        if (got == SIZE_MAX) {
            p->status = REWRITE_READ_FAILED;
            return;
        }
        length += got;
    }
    flush_output(&r->out);
    p->streamed = r->out;
    if (r->out.failed) {
        p->status = REWRITE_WRITE_FAILED;
        return;
    }
    p->status = count_lines(p, r->lines_ended, r->unusable_line, r->unusable_held);
    std::memcpy(p->carry, window, length);
    p->carry_length = length;
}

/* ---- The run ---- */

// Takes what a run needs before its first chunk; false when memory is lacking.
static bool start_pipeline(Pipeline *p) {
    p->threads_wanted = threads_for(p->settings);
    p->chunk_count = p->threads_wanted > 1 ? p->threads_wanted + SPARE_CHUNKS : 1;
    std::size_t block = p->settings.block;
    p->carry = static_cast<char *>(std::malloc(block));
    p->streamed = {p->output, static_cast<char *>(std::malloc(block)), block, 0, false};
    for (unsigned i = 0; i < p->chunk_count; i++) {
        Chunk *chunk = &p->chunks[i];
        chunk->lines = static_cast<char *>(std::malloc(p->own.hold + block + 1));
        // Rewritten lines are longer as a rule; the block grows to hold them.
        chunk->rewritten = {nullptr, static_cast<char *>(std::malloc(block)), block, 0, false};
        if (chunk->lines == nullptr || chunk->rewritten.block == nullptr) {
            return false;
        }
    }
    return p->carry != nullptr && p->streamed.block != nullptr;
}

static void end_pipeline(Pipeline *p) {
    stop_threads(p);
    for (unsigned i = 0; i < p->chunk_count; i++) {
        std::free(p->chunks[i].lines);
        std::free(p->chunks[i].rewritten.block);
    }
    std::free(p->carry);
    std::free(p->streamed.block);
    end_rewriter(&p->own);
}

int rewrite_model(std::FILE *input, std::FILE *output, RewriteSettings settings) {
    Pipeline p{};
    p.input = input;
    p.output = output;
    p.settings = settings;
    p.scaling = scaling_for(run_state.x_factor, run_state.y_factor, run_state.z_factor);
    // A pipe's size is not known: 0.
    std::uint64_t size = 0;
    plain_file_size(input, &size);
    p.big = size >= settings.parallel_from;
    p.write_out = settings.write_out;
    if (!start_rewriter(&p.own, p.scaling, settings.line_limit) || !start_pipeline(&p)) {
        end_pipeline(&p);
        return REWRITE_OUT_OF_MEMORY;
    }
    bool at_end = false;
    while (p.status == REWRITE_DONE && !at_end) {
        // A place in the ring is free once the chunk that held it is written.
        wait_for_writes(&p, p.chunk_count - 1);
        if (p.status != REWRITE_DONE) {
            break;
        }
        Chunk *chunk = &p.chunks[p.queued % p.chunk_count];
        int filled = fill_chunk(&p, chunk, &at_end);
        if (filled == FILLED_READ_FAILED) {
            p.status = REWRITE_READ_FAILED;
        } else if (filled == FILLED_LONG_LINE) {
            stream_long_line(&p, chunk->lines, chunk->length, &at_end);
        } else if (filled == FILLED_LINES) {
            queue_chunk(&p, chunk);
        }
    }
    wait_for_writes(&p, 0);
    end_pipeline(&p);
    // Another program cut the file short while it was read: what came is not the model.
    if (p.status == REWRITE_DONE && p.read_total < size) {
        p.status = REWRITE_READ_FAILED;
    }
    run_state.unusable_line = p.unusable_line;
    run_state.unusable_held = p.unusable_held;
    return p.status;
}
