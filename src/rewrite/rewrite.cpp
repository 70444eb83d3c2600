#include "rewrite/rewrite.h"

#include "common/work_ring.h"
#include "files/system.h"
#include "rewrite/fast_lines.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// A new model is handed to the disk every so many bytes: see hand_to_disk.
constexpr std::size_t WRITE_OUT_STEP = 8 * 1024 * 1024;

// A plain file this long is cut into chunks twice the block: with half as many turns at the
// one file written in order its run is faster, while in a shorter file the fewer chunks for
// each thread slow its start and end more than that.
constexpr std::uint64_t DOUBLE_CHUNKS_FROM = 64 * 1024 * 1024;

// A chunk read at its offset looks this much further at a time for the end of its last line.
constexpr std::size_t LINE_END_STEP = 4096;

constexpr std::uint64_t NO_LONG_LINE = UINT64_MAX;

// Whole lines of the model, and what they were rewritten into.
struct Chunk {
    char *page;                // from page_block: a page more than lines need, so that they can
                               // start anywhere in the first, where the reads place them
    char *lines;               // room for a byte before, the hold, a block and the byte a line
                               // borrows
    std::size_t start;         // where the first line starts in lines
    std::size_t length;        // from there; the lines end just past a line end, or where the
                               // model does
    std::uint64_t offset;      // read at its offset: where its byte range starts in the model
    std::uint64_t long_line;   // read at its offset: where a line too long to hold starts
                               // right after its lines, or NO_LONG_LINE
    RewriteStatus read_status; // read at its offset: REWRITTEN or READ_FAILED
    Output rewritten;          // in memory, from lead on
    std::size_t lead;          // where the rewritten lines start in the block: see LEAD_SHIFT
    std::size_t lines_ended;   // its line ends
    std::size_t unusable_line; // its first line, from 1, that gave a number not finite, or 0
    bool unusable_held;        // that line held such a number already
};

// The chunks go round the work ring, in the model's order: handed out by this thread, taken
// by the rewriting threads in that order and written in that order, once rewritten, so that
// reading, rewriting and writing overlap. A plain file big enough for threads is read by the
// threads themselves, each chunk at its own offset, and written by them in turn, by whichever
// finished the chunk next to write, so that no thread stands between the rewriting and the
// disk; any other model (a pipe, a stream without a file, or one read through functions) is
// read here in order and written here, as an output's function is called by one thread.
struct Pipeline {
    ModelInput input;
    ModelOutput output;
    RewriteSettings settings;
    Scaling scaling;
    Chunk chunks[MAX_PLACES];
    WorkRing ring;
    std::uint64_t size;           // a plain file's size when reading began, or 0
    std::size_t read_total;       // read here in order
    bool at_offsets;              // the threads read the chunks at their offsets
    bool threads_write;           // and write them, each in its turn
    std::uint64_t long_line_read; // at offsets: how far a long line being streamed is read
    bool big;                     // the input is known to be big enough for threads from the start
    char *carry;                  // read in order: the unfinished line that starts the next chunk
    std::size_t carry_length;
    // This thread's, the one rescale_model runs on: chunks before the threads start, and long
    // lines.
    Rewriter calling_rewriter;
    Output streamed; // a long line's stretch, written out before the next is read
    // Written by whoever writes, in the model's order:
    std::size_t lines_written; // the line ends of what has been written
    bool write_out;            // the output is handed to the disk as it grows
    std::size_t unhanded;      // bytes written since it last was
    std::size_t unusable_line; // the model's line that stopped the run, from 1, or 0
    bool unusable_held;        // that line held the number already
    RewriteStatus status;      // the first failure, in the model's order
};

/* ---- Reading a chunk at its offset ---- */

// Reads length bytes of the model at offset into buffer; false when the read fails or the
// file ends before them, cut short since reading began.
bool read_model_at(Pipeline *p, std::uint64_t offset, char *buffer, std::size_t length) {
    std::size_t got = 0;
    return read_at(p->input.stream, offset, buffer, length, &got) && got == length;
}

// Whether a line of which length bytes have come, with no line end among them, is too long to
// hold: it does not end within the hold, unless its last byte held is a CR that a byte other
// than an LF follows.
bool longer_than_hold(const Pipeline *p, const char *line, std::size_t length) {
    return length > p->calling_rewriter.hold ||
           (length == p->calling_rewriter.hold && line[length - 1] != '\r');
}

// Reads the lines that start in the chunk's byte range [offset, offset + block): from the
// first byte that follows a line end, or the model's first, to the end of the last of them,
// read beyond the range as far as it goes. A last line that runs on past the hold is left
// out, its start kept in long_line, for the writing to stream it through.
RewriteStatus read_chunk_at(Pipeline *p, Chunk *chunk) {
    chunk->start = 0;
    chunk->length = 0;
    chunk->long_line = NO_LONG_LINE;
    std::uint64_t offset = chunk->offset;
    std::uint64_t range_end =
        offset + p->settings.block < p->size ? offset + p->settings.block : p->size;
    // The byte before the range tells whether a line starts at its first.
    std::uint64_t from = offset > 0 ? offset - 1 : 0;
    auto read = static_cast<std::size_t>(range_end - from);
    // Placed like the file, as the system copies its pages into memory placed so fastest.
    chunk->lines = chunk->page + from % FILE_PAGE;
    if (!read_model_at(p, from, chunk->lines, read)) {
        return RewriteStatus::READ_FAILED;
    }
    if (offset > 0) {
        // A line that starts at the range's end, or past it after a CR LF, is the next chunk's.
        char *line_end = line_end_within(chunk->lines, read, false);
        if (line_end == nullptr || line_end == chunk->lines + read) {
            return RewriteStatus::REWRITTEN; // inside a line that started before
        }
        chunk->start = static_cast<std::size_t>(line_end - chunk->lines);
    }
    // The last line that starts in the range, read on until it ends.
    std::size_t last =
        chunk->start + after_last_line_end(chunk->lines + chunk->start, read - chunk->start,
                                           from + read == p->size);
    std::size_t room = 1 + p->settings.block + p->calling_rewriter.hold;
    while (last < read) {
        std::uint64_t at = from + read;
        if (at == p->size) {
            break; // the model's last line, without a line end
        }
        if (longer_than_hold(p, chunk->lines + last, read - last)) {
            chunk->long_line = from + last;
            read = last;
            break;
        }
        // Short of the hold, the room holds more.
        std::size_t more = room - read < LINE_END_STEP ? room - read : LINE_END_STEP;
        if (more > p->size - at) {
            more = static_cast<std::size_t>(p->size - at);
        }
        if (!read_model_at(p, at, chunk->lines + read, more)) {
            return RewriteStatus::READ_FAILED;
        }
        // The byte before the new ones may be a CR that they tell the line end of.
        std::size_t searched = read - 1;
        char *line_end =
            line_end_within(chunk->lines + searched, read + more - searched, at + more == p->size);
        read =
            line_end != nullptr ? static_cast<std::size_t>(line_end - chunk->lines) : read + more;
        if (line_end != nullptr) {
            break;
        }
    }
    chunk->length = read - chunk->start;
    return RewriteStatus::REWRITTEN;
}

/* ---- Rewriting chunks ---- */

// The rewritten lines start this far past their lines' place in a page. Copying a stretch of
// lines unchanged, in pieces that overlap, runs several times slower when the copy lands within
// a few dozen bytes of the place it comes from, either side, and the writes of a model written
// as long as it was read are slow where they sit a few bytes before their place in the file:
// half a page away is as far from both as a place can be.
constexpr std::size_t LEAD_SHIFT = FILE_PAGE / 2;

// Rewrites the whole lines of chunk with r into the chunk's own block.
void rewrite_chunk(Rewriter *r, Chunk *chunk) {
    const char *lines = chunk->lines + chunk->start;
    chunk->lead = (reinterpret_cast<std::uintptr_t>(lines) + LEAD_SHIFT -
                   reinterpret_cast<std::uintptr_t>(chunk->rewritten.block)) %
                  FILE_PAGE;
    chunk->rewritten.used = chunk->lead;
    chunk->rewritten.failed = false;
    restart_rewriter(r, chunk->rewritten);
    rewrite_lines(r, chunk->lines + chunk->start, chunk->length, true);
    chunk->rewritten = r->out;
    chunk->lines_ended = r->lines_ended;
    chunk->unusable_line = r->unusable_line;
    chunk->unusable_held = r->unusable_held;
}

// Reads the chunk at its offset, when the model is read so, and rewrites it.
void read_and_rewrite_chunk(Pipeline *p, Rewriter *r, Chunk *chunk) {
    chunk->read_status = p->at_offsets ? read_chunk_at(p, chunk) : RewriteStatus::REWRITTEN;
    if (chunk->read_status == RewriteStatus::REWRITTEN) {
        rewrite_chunk(r, chunk);
    }
}

/* ---- Writing, in order, by this thread alone ---- */

// Counts the line ends of a stretch about to be written, or stops the run at the first line
// that gave a number that is not finite. Called in the model's order.
RewriteStatus count_lines(Pipeline *p, std::size_t lines_ended, std::size_t unusable_line,
                          bool unusable_held) {
    if (unusable_line != 0) {
        p->unusable_line = p->lines_written + unusable_line;
        p->unusable_held = unusable_held;
        return RewriteStatus::NUMBER_UNUSABLE;
    }
    p->lines_written += lines_ended;
    return RewriteStatus::REWRITTEN;
}

// Starts the disk writing what has been written, without waiting for it, when the settings ask
// for it: ext4 writes out a file renamed over another before the rename returns, and a new
// model replacing a file takes its name so. Begun as the model is made, that writing overlaps
// the rewriting instead of stalling the run's end.
void hand_to_disk(Pipeline *p, std::size_t written) {
    p->unhanded += written;
    if (!p->write_out || p->unhanded < WRITE_OUT_STEP) {
        return;
    }
    p->unhanded = 0;
    start_writing_out(p->output.stream);
}

// Where every byte of the new model leaves the rewriter, in order: straight to the file in
// large writes, or to the output's function. Returns RewriteStatus::REWRITTEN or
// RewriteStatus::WRITE_FAILED.
RewriteStatus write_new_model(Pipeline *p, const char *data, std::size_t length) {
    if (p->output.write != nullptr) {
        return p->output.write(p->output.sink, data, length) ? RewriteStatus::REWRITTEN
                                                             : RewriteStatus::WRITE_FAILED;
    }
    if (length > 0 && !write_past_buffer(p->output.stream, data, length)) {
        return RewriteStatus::WRITE_FAILED;
    }
    hand_to_disk(p, length);
    return RewriteStatus::REWRITTEN;
}

// Rewrites here a line too long to wait for, which window[0, length) starts, reading on
// through its end with read_more; then the lines read with that end, when the model is read
// in order, the unfinished one after them carried to the next chunk. The window has the room
// of a chunk's lines.
void stream_long_line(Pipeline *p, char *window, std::size_t length, bool *at_end,
                      std::size_t (*read_more)(Pipeline *, char *, std::size_t, bool *)) {
    Rewriter *r = &p->calling_rewriter;
    restart_rewriter(r, p->streamed);
    for (;;) {
        std::size_t handled = rewrite_lines(r, window, length, *at_end);
        std::memmove(window, window + handled, length - handled);
        length -= handled;
        if (r->out.failed) {
            break;
        }
        p->status = write_new_model(p, r->out.block, r->out.used);
        r->out.used = 0;
        if (p->status != RewriteStatus::REWRITTEN || !r->passing || *at_end) {
            break;
        }
        std::size_t got = read_more(p, window, length, at_end);
        if (got == SIZE_MAX) {
            p->status = RewriteStatus::READ_FAILED;
            break;
        }
        length += got;
    }
    // The block may have grown.
    p->streamed = r->out;
    if (r->out.failed) {
        p->status = RewriteStatus::OUT_OF_MEMORY;
    }
    if (p->status == RewriteStatus::REWRITTEN) {
        p->status = count_lines(p, r->lines_ended, r->unusable_line, r->unusable_held);
    }
    std::memcpy(p->carry, window, length);
    p->carry_length = length;
}

// Reads on through a long line at offsets into window[length, ...), filling the room of a
// chunk's lines, as far as its line end, the next lines being other chunks'; sets *at_end
// there, or where the model ends. A CR read last is left to be read again with the byte after
// it, which tells whether an LF ends the line with it. Returns how many bytes came, or
// SIZE_MAX for a failed read.
std::size_t read_line_on(Pipeline *p, char *window, std::size_t length, bool *at_end) {
    std::size_t more = p->calling_rewriter.hold + p->settings.block - length;
    if (more > p->size - p->long_line_read) {
        more = static_cast<std::size_t>(p->size - p->long_line_read);
    }
    if (!read_model_at(p, p->long_line_read, window + length, more)) {
        return SIZE_MAX;
    }
    bool ends_model = p->long_line_read + more == p->size;
    char *line_end = line_end_within(window + length, more, ends_model);
    if (line_end != nullptr) {
        more = static_cast<std::size_t>(line_end - (window + length));
    } else if (!ends_model && more > 1 && window[length + more - 1] == '\r') {
        more--;
    }
    p->long_line_read += more;
    *at_end = line_end != nullptr || p->long_line_read == p->size;
    return more;
}

// Writes what chunk was rewritten into, and the long line after it, which window may hold
// while it streams; returns RewriteStatus::REWRITTEN or the failure.
RewriteStatus write_chunk(Pipeline *p, Chunk *chunk, char *window) {
    const Output &rewritten = chunk->rewritten;
    if (chunk->read_status != RewriteStatus::REWRITTEN) {
        return chunk->read_status;
    }
    if (rewritten.failed) {
        return RewriteStatus::OUT_OF_MEMORY;
    }
    if (count_lines(p, chunk->lines_ended, chunk->unusable_line, chunk->unusable_held) !=
        RewriteStatus::REWRITTEN) {
        return RewriteStatus::NUMBER_UNUSABLE;
    }
    RewriteStatus status =
        write_new_model(p, rewritten.block + chunk->lead, rewritten.used - chunk->lead);
    if (status != RewriteStatus::REWRITTEN || !p->at_offsets || chunk->long_line == NO_LONG_LINE) {
        return status;
    }
    p->long_line_read = chunk->long_line;
    bool ended = false;
    std::size_t got = read_line_on(p, window, 0, &ended);
    if (got == SIZE_MAX) {
        return RewriteStatus::READ_FAILED;
    }
    stream_long_line(p, window, got, &ended, read_line_on);
    return p->status;
}

// Writes the oldest chunk, rewritten, here and frees its place.
void write_oldest(Pipeline *p, Chunk *chunk) {
    p->status = write_chunk(p, chunk, chunk->lines);
    release_oldest(&p->ring, p->status != RewriteStatus::REWRITTEN);
}

// Waits until no more than in_flight chunks are left unwritten, writing the oldest here, in
// order, each once it is rewritten, or, where the threads write their own, until they have;
// false once writing has failed. Chunks rewritten beyond those wait, so that this thread hands
// out the next as soon as a place in the ring is free.
bool make_room(Pipeline *p, std::size_t in_flight) {
    if (p->threads_write) {
        return wait_room(&p->ring, in_flight);
    }
    while (p->status == RewriteStatus::REWRITTEN && unconsumed(&p->ring) > in_flight) {
        write_oldest(p, &p->chunks[place_of(&p->ring, wait_oldest(&p->ring))]);
    }
    return p->status == RewriteStatus::REWRITTEN;
}

/* ---- Threads ---- */

// A rewriting thread: takes chunks in order until the ring closes, reads them when the model
// is read at offsets, rewrites them and, where the threads write, writes the chunk it finished
// when it is the next to write, and each finished after it.
void rewrite_handed_out_chunks(Pipeline *p) {
    Rewriter r;
    bool ready = start_rewriter(&r, p->scaling, p->settings.line_limit);
    std::size_t piece = 0;
    while (take_piece(&p->ring, &piece)) {
        Chunk *chunk = &p->chunks[place_of(&p->ring, piece)];
        if (ready) {
            read_and_rewrite_chunk(p, &r, chunk);
        } else {
            chunk->read_status = RewriteStatus::REWRITTEN;
            chunk->rewritten.failed = true;
        }
        if (!p->threads_write) {
            finish_piece(&p->ring, piece);
            continue;
        }
        bool in_turn = finish_in_turn(&p->ring, piece);
        while (in_turn) {
            Chunk *next = &p->chunks[place_of(&p->ring, piece)];
            p->status = write_chunk(p, next, next->lines);
            in_turn = release_in_turn(&p->ring, p->status != RewriteStatus::REWRITTEN, &piece);
        }
    }
    end_rewriter(&r);
}

// Hands a chunk to the threads, starting them once the model is known, or has proved, to be
// big enough. Until then, and with one thread, the chunk is rewritten and written here. A
// place is free once the chunk that held it is written.
void hand_out_chunk(Pipeline *p, Chunk *chunk) {
    if (p->ring.workers.started == 0 && p->ring.workers.wanted > 1 &&
        (p->big || p->read_total >= p->settings.parallel_from)) {
        start_ring_workers(&p->ring, rewrite_handed_out_chunks, p);
    }
    bool here = p->ring.workers.started == 0;
    if (here) {
        read_and_rewrite_chunk(p, &p->calling_rewriter, chunk);
    }
    hand_out(&p->ring, here);
    if (here) {
        write_oldest(p, chunk);
    }
}

/* ---- Reading chunks in order ---- */

// What filling a chunk found.
enum class Filled {
    LINES,     // whole lines, or the model's last ones
    NOTHING,   // the model has ended
    LONG_LINE, // the unfinished line is as long as the hold
    READ_FAILED,
};

// Reads into buffer[length, length + block); sets *at_end when the input ends there. Returns
// how many bytes came, or SIZE_MAX for a failed read.
std::size_t read_block(Pipeline *p, char *buffer, std::size_t length, bool *at_end) {
    std::size_t got = read_model(p->input, buffer + length, p->settings.block);
    if (got == SIZE_MAX) {
        return SIZE_MAX;
    }
    *at_end = got < p->settings.block;
    p->read_total += got;
    return got;
}

// Fills chunk with the carried unfinished line and what follows it, up to the last line end
// read, or to the model's end. What follows that line end is carried to the next chunk, so a
// chunk ends where a line does. A line too long to hold is left in the chunk, chunk->length
// long, for stream_long_line.
Filled fill_chunk(Pipeline *p, Chunk *chunk, bool *at_end) {
    chunk->start = 0;
    chunk->read_status = RewriteStatus::REWRITTEN;
    // The reads start where a page does, as a pipe's bytes, and a file's read in blocks from its
    // start, are copied into such memory fastest.
    chunk->lines = chunk->page + (FILE_PAGE - p->carry_length % FILE_PAGE) % FILE_PAGE;
    std::memcpy(chunk->lines, p->carry, p->carry_length);
    std::size_t length = p->carry_length;
    p->carry_length = 0;
    std::size_t cut = 0;
    while (cut == 0 && !*at_end) {
        if (longer_than_hold(p, chunk->lines, length)) {
            chunk->length = length;
            return Filled::LONG_LINE;
        }
        std::size_t got = read_block(p, chunk->lines, length, at_end);
        if (got == SIZE_MAX) {
            return Filled::READ_FAILED;
        }
        // The byte before the new ones may be a CR that they tell the line end of.
        std::size_t searched = length > 0 ? length - 1 : 0;
        std::size_t line_end =
            after_last_line_end(chunk->lines + searched, length + got - searched, *at_end);
        if (line_end > 0) {
            cut = searched + line_end;
        }
        length += got;
    }
    if (*at_end) {
        cut = length;
    }
    p->carry_length = length - cut;
    std::memcpy(p->carry, chunk->lines + cut, p->carry_length);
    chunk->length = cut;
    return cut > 0 ? Filled::LINES : Filled::NOTHING;
}

// Reads the model in order into chunks, which threads rewrite once there are enough of them.
void read_in_order(Pipeline *p) {
    bool at_end = false;
    while (!at_end && make_room(p, p->ring.places - 1)) {
        Chunk *chunk = &p->chunks[place_to_fill(&p->ring)];
        Filled filled = fill_chunk(p, chunk, &at_end);
        if (filled == Filled::READ_FAILED) {
            p->status = RewriteStatus::READ_FAILED;
        } else if (filled == Filled::LONG_LINE) {
            // After every chunk before it is written.
            if (make_room(p, 0)) {
                stream_long_line(p, chunk->lines, chunk->length, &at_end, read_block);
            }
        } else if (filled == Filled::LINES) {
            hand_out_chunk(p, chunk);
        }
    }
}

// Hands out the model's byte ranges for the threads to read at their offsets and rewrite.
void read_at_offsets(Pipeline *p) {
    for (std::uint64_t offset = 0; offset < p->size && make_room(p, p->ring.places - 1);
         offset += p->settings.block) {
        Chunk *chunk = &p->chunks[place_to_fill(&p->ring)];
        chunk->offset = offset;
        hand_out_chunk(p, chunk);
    }
}

/* ---- The run ---- */

// Takes what a run needs before its first chunk; false when memory is lacking.
bool start_pipeline(Pipeline *p) {
    unsigned wanted = workers_for(p->settings.threads);
    open_ring(&p->ring, wanted > 1 ? wanted + SPARE_PLACES : 1, wanted);
    std::size_t block = p->settings.block;
    p->carry = static_cast<char *>(std::malloc(block));
    p->streamed = {static_cast<char *>(std::malloc(block)), block, 0, false};
    for (unsigned i = 0; i < p->ring.places; i++) {
        Chunk *chunk = &p->chunks[i];
        chunk->page = page_block(FILE_PAGE + 1 + p->calling_rewriter.hold + block + 1);
        chunk->lines = chunk->page;
        // Rewritten lines are longer as a rule; the block grows to hold them, after their lead.
        std::size_t rewritten = FILE_PAGE + block;
        chunk->rewritten = {static_cast<char *>(std::malloc(rewritten)), rewritten, 0, false};
        if (chunk->page == nullptr || chunk->rewritten.block == nullptr) {
            return false;
        }
    }
    return p->carry != nullptr && p->streamed.block != nullptr;
}

void end_pipeline(Pipeline *p) {
    close_ring(&p->ring);
    for (unsigned i = 0; i < p->ring.places; i++) {
        free_page_block(p->chunks[i].page);
        std::free(p->chunks[i].rewritten.block);
    }
    std::free(p->carry);
    std::free(p->streamed.block);
    end_rewriter(&p->calling_rewriter);
}

} // namespace

ModelInput model_stream(std::FILE *stream) {
    return {stream, nullptr, nullptr, nullptr, 0};
}

ModelOutput new_model_stream(std::FILE *stream) {
    return {stream, nullptr, nullptr};
}

std::size_t read_model(const ModelInput &input, char *buffer, std::size_t length) {
    if (input.read != nullptr) {
        return input.read(input.source, buffer, length);
    }
    std::size_t got = std::fread(buffer, 1, length, input.stream);
    return got < length && std::ferror(input.stream) ? SIZE_MAX : got;
}

bool seek_model(const ModelInput &input, std::uint64_t offset) {
    return input.read != nullptr ? input.seek(input.source, offset)
                                 : seek_stream(input.stream, offset);
}

RewriteOutcome rescale_model(const ModelInput &input, const ModelOutput &output,
                             RewriteSettings settings) {
    Pipeline p{};
    p.input = input;
    p.output = output;
    p.scaling = scaling_for(settings.factors.x, settings.factors.y, settings.factors.z);
    // A pipe's size is not known: 0. A model read through functions says how long it is.
    if (input.read == nullptr) {
        plain_file_size(input.stream, &p.size);
    }
    if (p.size >= DOUBLE_CHUNKS_FROM) {
        settings.block *= 2;
    }
    p.settings = settings;
    std::uint64_t length = input.read != nullptr ? input.length : p.size;
    p.big = length >= settings.parallel_from;
    p.write_out = settings.write_out && output.write == nullptr;
    // What the stream holds unwritten goes first; the rewriter then writes past its buffer.
    if (output.write == nullptr && std::fflush(output.stream) != 0) {
        return {RewriteStatus::WRITE_FAILED, 0, false, 0};
    }
    if (!start_rewriter(&p.calling_rewriter, p.scaling, settings.line_limit) ||
        !start_pipeline(&p)) {
        end_pipeline(&p);
        return {RewriteStatus::OUT_OF_MEMORY, 0, false, 0};
    }
    p.at_offsets = p.big && p.size > 0 && p.ring.workers.wanted > 1;
    p.threads_write = p.at_offsets && output.write == nullptr;
    // Room for the new model, which is a little longer than the original as a rule.
    bool room_taken =
        output.write == nullptr && length > 0 && take_room(output.stream, length + length / 8);
    if (p.at_offsets) {
        read_at_offsets(&p);
    } else {
        read_in_order(&p);
    }
    make_room(&p, 0);
    end_pipeline(&p);
    if (room_taken && !give_back_room(output.stream) && p.status == RewriteStatus::REWRITTEN) {
        p.status = RewriteStatus::WRITE_FAILED;
    }
    // Another program cut the file short while it was read: what came is not the model.
    if (p.status == RewriteStatus::REWRITTEN && !p.at_offsets && p.read_total < p.size) {
        p.status = RewriteStatus::READ_FAILED;
    }
    // Read at offsets, the chunks written are those read, in the model's order.
    std::uint64_t read =
        p.at_offsets ? p.ring.consumed * std::uint64_t{settings.block} : p.read_total;
    return {p.status, p.unusable_line, p.unusable_held, read < length ? length - read : 0};
}
