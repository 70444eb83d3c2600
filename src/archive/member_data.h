// A member's data read as the model it holds, straight from the archive: inflated on the way,
// or as stored, its CRC and length checked as it passes, a piece at a time, so memory stays
// flat whatever its size. The rewriter and the measuring pass read it through a ModelInput.
#pragma once

#include "archive/zip_format.h"
#include "rewrite/rewrite.h"

#include <cstdint>
#include <cstdio>
#include <zlib.h>

// What reading a member has found.
// clang-format off
enum class [[nodiscard]] MemberRead {
    READ, // nothing wrong so far
    READ_FAILED,
    OUT_OF_MEMORY,
    DAMAGED, // its CRC, its inflated data or its length disagree with its header
};
// clang-format on

// The archive is read this much at a time.
constexpr std::size_t MEMBER_PIECE = 64 * 1024;

// Places an inflated member is kept at, to be read again from: the most recent ones kept.
constexpr std::size_t SEEK_POINTS = 32;

// Where an inflated member was read once: zlib's state there, with its window of the bytes
// before it, and the compressed byte it was to take next.
struct SeekPoint {
    bool kept;
    z_stream stream;
    std::uint64_t position; // in the member's bytes
    std::uint64_t taken;    // compressed bytes before the next one the stream takes
    bool ended;
    std::uint64_t used; // when it was last kept or gone back to, for the oldest to go first
};

struct MemberReader {
    std::FILE *archive;
    std::uint64_t data_offset; // where the member's data starts in the archive
    bool deflated;
    std::uint64_t compressed; // the entry's sizes and CRC
    std::uint64_t declared;   // the most the member's bytes may be
    std::uint32_t crc_wanted;
    bool started; // zlib's state is set up
    z_stream stream;
    unsigned char piece[MEMBER_PIECE];
    std::uint64_t taken;    // compressed bytes read from the archive
    std::uint64_t position; // the member's bytes given so far
    std::uint64_t counted;  // the CRC is that of the member's bytes up to here, the furthest read
    uLong crc;
    bool ended;        // inflated: the deflated stream has reached its end
    MemberRead status; // READ, or what stopped the reading
    SeekPoint points[SEEK_POINTS];
    std::uint64_t uses;
};

// Starts reading the member of that entry whose data starts at data_offset in archive, into
// *reader, and sets *input to read it through. Returns READ, READ_FAILED or OUT_OF_MEMORY;
// end_member_reader must follow either way.
MemberRead start_member_reader(MemberReader *reader, std::FILE *archive, std::uint64_t data_offset,
                               const ZipEntry &entry, ModelInput *input);

// What reading found: READ, or READ_FAILED, OUT_OF_MEMORY, or DAMAGED when its CRC, its
// length or its deflated data disagree with the entry. The input then reads SIZE_MAX. Data that
// comes out longer than the entry says is refused before more than that is given; bytes after the
// end of a deflated stream, within its compressed size, are padding. The CRC and length are checked
// once reading reaches the member's end.
MemberRead member_reader_status(const MemberReader &reader);

// Reads the member on from where it is to its end, so that its CRC and length are checked
// after a rewrite that stopped before the end. Returns member_reader_status then.
MemberRead read_member_to_end(MemberReader *reader);

// Frees what reading took.
void end_member_reader(MemberReader *reader);
