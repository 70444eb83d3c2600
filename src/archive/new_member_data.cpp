#include "archive/new_member_data.h"

#include "common/write_all.h"

#include <cstdlib>
#include <cstring>

namespace {

// zlib's default, what users expect of a ZIP: level 6.
constexpr int LEVEL = Z_DEFAULT_COMPRESSION;

// Readies a stream for raw deflate at LEVEL, as a ZIP member's data is stored: no zlib header
// or trailer, the CRC being the member's headers' own; false where zlib finds no memory.
bool start_deflating(z_stream *stream) {
    *stream = {};
    return deflateInit2(stream, LEVEL, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
}

/* ---- Deflating a block ---- */

// Deflates a block with stream, begun anew with the block's dictionary, into its packed
// bytes, grown as they need: ended on a byte, or with the stream's end for the last. Counts
// its CRC on the way.
MemberWrite deflate_block(z_stream *stream, PackedBlock *block) {
    const unsigned char *own = block->bytes + block->dictionary;
    block->crc = static_cast<std::uint32_t>(
        crc32(crc32(0, nullptr, 0), own, static_cast<uInt>(block->length)));
    if (deflateReset(stream) != Z_OK ||
        (block->dictionary > 0 &&
         deflateSetDictionary(stream, block->bytes, static_cast<uInt>(block->dictionary)) !=
             Z_OK)) {
        return MemberWrite::OUT_OF_MEMORY;
    }
    stream->next_in = const_cast<unsigned char *>(own);
    stream->avail_in = static_cast<uInt>(block->length);
    block->packed_length = 0;
    for (;;) {
        if (block->packed_length == block->packed_capacity) {
            auto *grown = static_cast<unsigned char *>(
                std::realloc(block->packed, 2 * block->packed_capacity));
            if (grown == nullptr) {
                return MemberWrite::OUT_OF_MEMORY;
            }
            block->packed = grown;
            block->packed_capacity *= 2;
        }
        stream->next_out = block->packed + block->packed_length;
        stream->avail_out = static_cast<uInt>(block->packed_capacity - block->packed_length);
        int done = deflate(stream, block->last ? Z_FINISH : Z_SYNC_FLUSH);
        block->packed_length = block->packed_capacity - stream->avail_out;
        if (done == Z_STREAM_ERROR) {
            return MemberWrite::OUT_OF_MEMORY;
        }
        // A flush is complete once it leaves room unfilled.
        if (block->last ? done == Z_STREAM_END : stream->avail_out > 0) {
            return MemberWrite::WRITTEN;
        }
    }
}

// A deflating thread: takes filled blocks in order until the ring closes, and deflates them.
void deflate_filled_blocks(MemberWriter *w) {
    z_stream stream;
    bool ready = start_deflating(&stream);
    std::size_t piece = 0;
    while (take_piece(&w->ring, &piece)) {
        PackedBlock *block = &w->blocks[place_of(&w->ring, piece)];
        block->status = ready ? deflate_block(&stream, block) : MemberWrite::OUT_OF_MEMORY;
        finish_piece(&w->ring, piece);
    }
    if (ready) {
        deflateEnd(&stream);
    }
}

/* ---- Filling and writing blocks, by the thread that writes the new model ---- */

// Writes a deflated block after those before it, counting what it holds.
MemberWrite write_block(MemberWriter *w, const PackedBlock *block) {
    if (block->status != MemberWrite::WRITTEN) {
        return block->status;
    }
    if (!write_all(w->out, reinterpret_cast<const char *>(block->packed), block->packed_length)) {
        return MemberWrite::WRITE_FAILED;
    }
    w->data.crc = static_cast<std::uint32_t>(
        crc32_combine(w->data.crc, block->crc, static_cast<z_off_t>(block->length)));
    w->data.uncompressed += block->length;
    w->data.compressed += block->packed_length;
    return MemberWrite::WRITTEN;
}

// Writes the oldest blocks in order, each once it is deflated, until no more than in_flight
// are left unwritten; false once writing has failed.
bool write_blocks(MemberWriter *w, std::size_t in_flight) {
    while (w->status == MemberWrite::WRITTEN && unconsumed(&w->ring) > in_flight) {
        w->status = write_block(w, &w->blocks[place_of(&w->ring, wait_oldest(&w->ring))]);
        release_oldest(&w->ring, w->status != MemberWrite::WRITTEN);
    }
    return w->status == MemberWrite::WRITTEN;
}

// The block the ring's next place holds, which the new model's bytes go into.
PackedBlock *block_being_filled(MemberWriter *w) {
    return &w->blocks[place_to_fill(&w->ring)];
}

// Begins the next block in the ring once what it held is written, its dictionary the last
// bytes before it. After a failure its place may still be a thread's: it is left alone.
void begin_block(MemberWriter *w) {
    if (!write_blocks(w, w->ring.places - 1)) {
        return;
    }
    PackedBlock *block = block_being_filled(w);
    std::memcpy(block->bytes, w->tail, w->tail_length);
    block->dictionary = w->tail_length;
    block->length = 0;
    block->last = false;
}

// Keeps the last bytes of what has been filled, the block's own after the tail before it.
void keep_tail(MemberWriter *w, const PackedBlock *block) {
    const unsigned char *own = block->bytes + block->dictionary;
    if (block->length >= DICTIONARY) {
        std::memcpy(w->tail, own + block->length - DICTIONARY, DICTIONARY);
        w->tail_length = DICTIONARY;
        return;
    }
    std::size_t kept = DICTIONARY - block->length;
    kept = w->tail_length < kept ? w->tail_length : kept;
    std::memmove(w->tail, w->tail + w->tail_length - kept, kept);
    std::memcpy(w->tail + kept, own, block->length);
    w->tail_length = kept + block->length;
}

// Hands the block being filled to the threads, starting them once the member is known, or has
// proved, to be big enough. Until then, and with one thread, the block is deflated here.
void queue_block(MemberWriter *w, bool last) {
    PackedBlock *block = block_being_filled(w);
    block->last = last;
    keep_tail(w, block);
    std::uint64_t passed = static_cast<std::uint64_t>(w->ring.handed_out + 1) * w->settings.block;
    if (w->ring.workers.started == 0 && w->ring.workers.wanted > 1 &&
        (w->big || passed >= w->settings.parallel_from)) {
        start_ring_workers(&w->ring, deflate_filled_blocks, w);
    }
    bool here = w->ring.workers.started == 0;
    if (here) {
        block->status = deflate_block(&w->early_stream, block);
    }
    hand_out(&w->ring, here);
}

bool write_deflated(void *sink, const char *data, std::size_t length) {
    auto *w = static_cast<MemberWriter *>(sink);
    while (length > 0 && w->status == MemberWrite::WRITTEN) {
        PackedBlock *block = block_being_filled(w);
        std::size_t room = w->settings.block - block->length;
        std::size_t part = length < room ? length : room;
        std::memcpy(block->bytes + block->dictionary + block->length, data, part);
        block->length += part;
        data += part;
        length -= part;
        if (block->length == w->settings.block) {
            queue_block(w, false);
            begin_block(w);
        }
    }
    return w->status == MemberWrite::WRITTEN;
}

bool write_stored(void *sink, const char *data, std::size_t length) {
    auto *w = static_cast<MemberWriter *>(sink);
    if (!write_all(w->out, data, length)) {
        w->status = MemberWrite::WRITE_FAILED;
        return false;
    }
    w->data.crc = static_cast<std::uint32_t>(crc32(
        w->data.crc, reinterpret_cast<const unsigned char *>(data), static_cast<uInt>(length)));
    w->data.uncompressed += length;
    w->data.compressed += length;
    return true;
}

} // namespace

/* ---- Starting and ending ---- */

MemberWrite start_member_writer(MemberWriter *w, std::FILE *out, bool deflating,
                                std::uint64_t expected, RewriteSettings settings,
                                ModelOutput *output) {
    w->out = out;
    w->deflating = deflating;
    w->settings = settings;
    w->data = {static_cast<std::uint32_t>(crc32(0, nullptr, 0)), 0, 0};
    w->status = MemberWrite::WRITTEN;
    w->block_count = 0;
    unsigned wanted = workers_for(settings.threads);
    unsigned count = wanted > 1 ? wanted + SPARE_PLACES : 1;
    open_ring(&w->ring, count, wanted);
    w->tail_length = 0;
    w->big = expected >= settings.parallel_from;
    *output = {nullptr, deflating ? write_deflated : write_stored, w};
    w->early_stream_started = deflating && start_deflating(&w->early_stream);
    if (!deflating) {
        return MemberWrite::WRITTEN;
    }
    if (!w->early_stream_started) {
        w->status = MemberWrite::OUT_OF_MEMORY;
        return w->status;
    }
    // Room for a block deflated, which grows should a block need more.
    std::size_t capacity = deflateBound(&w->early_stream, static_cast<uLong>(settings.block)) + 16;
    for (; w->block_count < count; w->block_count++) {
        PackedBlock *block = &w->blocks[w->block_count];
        block->bytes = static_cast<unsigned char *>(std::malloc(DICTIONARY + settings.block));
        block->packed = static_cast<unsigned char *>(std::malloc(capacity));
        block->packed_capacity = capacity;
        if (block->bytes == nullptr || block->packed == nullptr) {
            w->block_count++;
            w->status = MemberWrite::OUT_OF_MEMORY;
            return w->status;
        }
    }
    begin_block(w);
    return w->status;
}

MemberWrite finish_member_writer(MemberWriter *w, PackedData *data) {
    if (w->deflating && w->status == MemberWrite::WRITTEN) {
        queue_block(w, true);
        write_blocks(w, 0);
    }
    *data = w->data;
    return w->status;
}

MemberWrite member_writer_status(const MemberWriter &writer) {
    return writer.status;
}

void end_member_writer(MemberWriter *w) {
    close_ring(&w->ring);
    for (unsigned i = 0; i < w->block_count; i++) {
        std::free(w->blocks[i].bytes);
        std::free(w->blocks[i].packed);
    }
    w->block_count = 0;
    if (w->early_stream_started) {
        deflateEnd(&w->early_stream);
        w->early_stream_started = false;
    }
}
