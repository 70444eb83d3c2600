// A rewritten member's data as the rewriter makes it, straight into the new archive: stored as
// it comes, or deflated. A big member is deflated by threads side by side, in blocks of the
// rewriter's block size, each block begun with the 32 KiB before it as its dictionary and
// ended on a byte (a sync flush), so that the blocks written one after the other in order
// make one ordinary deflated stream. Its bytes are the same however many threads deflate it.
#pragma once

#include "common/work_ring.h"
#include "rewrite/rewrite.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <zlib.h>

// How writing a member's data went. (clang-format 14 takes the attribute for an initialiser's
// start.)
// clang-format off
enum class [[nodiscard]] MemberWrite {
    WRITTEN, // everything so far
    WRITE_FAILED,
    OUT_OF_MEMORY,
};
// clang-format on

// What a member's data became: the CRC and length of its bytes, and the length stored.
struct PackedData {
    std::uint32_t crc;
    std::uint64_t uncompressed;
    std::uint64_t compressed;
};

// A member rewritten from a model this long or longer may need ZIP64 sizes, so that its local
// header, written before its sizes are known, takes a ZIP64 field for them. The new model is
// at most MOST_GROWTH times as long as its original, and deflating adds far less than the
// room left between that and 4 GiB.
constexpr std::uint64_t MAY_NEED_ZIP64 = 0xFFFFFFFF / MOST_GROWTH;

// Deflate looks back this far: a block's dictionary is the last this many bytes before it.
constexpr std::size_t DICTIONARY = 32 * 1024;

// A block of the member's bytes and what it was deflated into.
struct PackedBlock {
    unsigned char *bytes;   // from malloc: the dictionary, then the block
    std::size_t dictionary; // how much of the room before the block it holds
    std::size_t length;     // the block's own bytes
    bool last;              // ends the stream
    unsigned char *packed;  // from malloc
    std::size_t packed_capacity;
    std::size_t packed_length;
    std::uint32_t crc;  // of the block's own bytes
    MemberWrite status; // WRITTEN once deflated, or OUT_OF_MEMORY
};

// The blocks go round the work ring, in the member's order: filled by the thread that writes
// the new model, deflated by the threads in that order, and written by the first thread, in
// order.
struct MemberWriter {
    std::FILE *out;
    bool deflating;
    RewriteSettings settings;
    PackedData data;
    MemberWrite status;
    PackedBlock blocks[MAX_PLACES];
    unsigned block_count; // taken from malloc
    WorkRing ring;
    unsigned char tail[DICTIONARY]; // the last bytes of the blocks filled, for the next one
    std::size_t tail_length;
    bool big;              // the member is known to be big enough for threads from the start
    z_stream early_stream; // the first thread's, for blocks before threads start
    bool early_stream_started;
};

// Starts a member's data into out, after its local header, into *writer, and sets *output to
// write it through: deflated, or stored. expected is the length the member is expected to
// have, so that a big one has threads from its first block; settings give the block size and
// threads as the rewriter takes them. Returns WRITTEN or OUT_OF_MEMORY;
// end_member_writer must follow either way.
MemberWrite start_member_writer(MemberWriter *writer, std::FILE *out, bool deflating,
                                std::uint64_t expected, RewriteSettings settings,
                                ModelOutput *output);

// Ends the data once the whole member has been written through the output: its last block
// deflated and everything written, what it became in *data. Returns WRITTEN,
// WRITE_FAILED or OUT_OF_MEMORY. The output's own failures are this status too.
MemberWrite finish_member_writer(MemberWriter *writer, PackedData *data);

// The status a failed write through the output came from.
MemberWrite member_writer_status(const MemberWriter &writer);

// Stops the threads and frees what writing took.
void end_member_writer(MemberWriter *writer);
