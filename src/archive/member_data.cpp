#include "archive/member_data.h"

#include "files/system.h"

#include <cstring>

namespace {

// Counts the member's bytes [position, position + length), which bytes hold, into the CRC as
// far as they go past the furthest read, and moves on past them.
void count_bytes(MemberReader *r, const unsigned char *bytes, std::size_t length) {
    std::uint64_t end = r->position + length;
    if (end > r->counted) {
        auto known = static_cast<std::size_t>(r->counted - r->position);
        r->crc = crc32(r->crc, bytes + known, static_cast<uInt>(length - known));
        r->counted = end;
    }
    r->position = end;
}

// At the member's end: its length and CRC must be what the entry says.
void check_whole(MemberReader *r) {
    if (r->position != r->declared || r->crc != r->crc_wanted) {
        r->status = MemberRead::DAMAGED;
    }
}

// Reads up to length stored bytes into buffer.
std::size_t read_stored(MemberReader *r, unsigned char *buffer, std::size_t length) {
    std::uint64_t left = r->compressed - r->position;
    std::size_t wanted = left < length ? static_cast<std::size_t>(left) : length;
    if (std::fread(buffer, 1, wanted, r->archive) != wanted) {
        r->status = MemberRead::READ_FAILED;
        return 0;
    }
    // The member says it is shorter: it is damaged (or a bomb).
    if (wanted > r->declared - r->position) {
        r->status = MemberRead::DAMAGED;
        return 0;
    }
    count_bytes(r, buffer, wanted);
    if (r->position == r->compressed) {
        check_whole(r);
    }
    return wanted;
}

// Gives zlib the archive's next piece of the member's compressed data, when it has taken the
// last and there is more.
void take_piece(MemberReader *r) {
    if (r->stream.avail_in > 0 || r->taken == r->compressed) {
        return;
    }
    std::uint64_t left = r->compressed - r->taken;
    std::size_t wanted = left < MEMBER_PIECE ? static_cast<std::size_t>(left) : MEMBER_PIECE;
    if (std::fread(r->piece, 1, wanted, r->archive) != wanted) {
        r->status = MemberRead::READ_FAILED;
        return;
    }
    r->taken += wanted;
    r->stream.next_in = r->piece;
    r->stream.avail_in = static_cast<uInt>(wanted);
}

// Inflates up to length bytes into buffer. At most one byte past the declared length is let
// out, so that a member longer than it says is stopped as it passes it.
std::size_t read_inflated(MemberReader *r, unsigned char *buffer, std::size_t length) {
    std::size_t given = 0;
    while (given < length && !r->ended) {
        take_piece(r);
        if (r->status != MemberRead::READ) {
            break;
        }
        std::uint64_t left = r->declared - r->position;
        std::size_t room = length - given;
        room = left < room ? static_cast<std::size_t>(left) + 1 : room;
        r->stream.next_out = buffer + given;
        r->stream.avail_out = static_cast<uInt>(room);
        int done = inflate(&r->stream, Z_NO_FLUSH);
        std::size_t made = room - r->stream.avail_out;
        if (done == Z_MEM_ERROR) {
            r->status = MemberRead::OUT_OF_MEMORY;
        } else if ((done != Z_OK && done != Z_STREAM_END && done != Z_BUF_ERROR) || made > left ||
                   (done != Z_STREAM_END && made == 0 && r->stream.avail_in == 0 &&
                    r->taken == r->compressed)) {
            // Bad data, more than declared, or a stream that the compressed size cuts short.
            r->status = MemberRead::DAMAGED;
        }
        if (r->status != MemberRead::READ) {
            break;
        }
        count_bytes(r, buffer + given, made);
        given += made;
        if (done == Z_STREAM_END) {
            // What follows the stream's end within the member is padding, as unzip takes it.
            r->ended = true;
            check_whole(r);
        }
    }
    return given;
}

std::size_t read_member(void *source, char *buffer, std::size_t length) {
    auto *r = static_cast<MemberReader *>(source);
    if (r->status != MemberRead::READ) {
        return SIZE_MAX;
    }
    auto *bytes = reinterpret_cast<unsigned char *>(buffer);
    std::size_t got = r->deflated ? read_inflated(r, bytes, length) : read_stored(r, bytes, length);
    return r->status == MemberRead::READ ? got : SIZE_MAX;
}

/* ---- Going back ---- */

// Reads on from where the member is to offset, the bytes passed counted as any others;
// false when it ends first or reading fails.
bool read_on_to(MemberReader *r, std::uint64_t offset) {
    static char passed[MEMBER_PIECE];
    while (r->position < offset) {
        std::uint64_t left = offset - r->position;
        std::size_t wanted = left < MEMBER_PIECE ? static_cast<std::size_t>(left) : MEMBER_PIECE;
        std::size_t got = read_member(r, passed, wanted);
        if (got == SIZE_MAX || got < wanted) {
            return false;
        }
    }
    return true;
}

} // namespace

MemberRead read_member_to_end(MemberReader *reader) {
    read_on_to(reader, UINT64_MAX);
    return member_reader_status(*reader);
}

namespace {

// Keeps where the inflated member is now, in the place of the one kept longest unused;
// nothing is kept when memory is lacking for it.
void keep_point(MemberReader *r) {
    SeekPoint *place = &r->points[0];
    for (SeekPoint &point : r->points) {
        if (point.kept && point.position == r->position) {
            point.used = ++r->uses;
            return;
        }
        if (!point.kept || (place->kept && point.used < place->used)) {
            place = &point;
        }
    }
    if (place->kept) {
        inflateEnd(&place->stream);
    }
    place->kept = inflateCopy(&place->stream, &r->stream) == Z_OK;
    place->position = r->position;
    place->taken = r->taken - r->stream.avail_in;
    place->ended = r->ended;
    place->used = ++r->uses;
}

// The kept place nearest before offset, when it is nearer than where the member is now; or
// nullptr.
SeekPoint *point_before(MemberReader *r, std::uint64_t offset) {
    SeekPoint *nearest = nullptr;
    for (SeekPoint &point : r->points) {
        if (point.kept && point.position <= offset &&
            (nearest == nullptr || point.position > nearest->position)) {
            nearest = &point;
        }
    }
    bool here_nearer =
        r->position <= offset && (nearest == nullptr || r->position >= nearest->position);
    return here_nearer ? nullptr : nearest;
}

// Goes back to a kept place, or to the member's start without one; false when that fails.
bool go_back(MemberReader *r, SeekPoint *point) {
    int copied = Z_OK;
    if (point != nullptr) {
        inflateEnd(&r->stream);
        copied = inflateCopy(&r->stream, &point->stream);
        r->started = copied == Z_OK;
        r->position = point->position;
        r->taken = point->taken;
        r->ended = point->ended;
        point->used = ++r->uses;
    } else {
        copied = inflateReset(&r->stream);
        r->position = 0;
        r->taken = 0;
        r->ended = false;
    }
    r->stream.avail_in = 0;
    if (copied != Z_OK) {
        r->status = MemberRead::OUT_OF_MEMORY;
        return false;
    }
    return seek_stream(r->archive, r->data_offset + r->taken);
}

// Moves an inflated member to offset, for the measuring pass to read a prototype's lines
// again: from the place kept nearest before it, where the member is now or its start. Where
// it leaves and where it arrives are kept, so that going there again reads nothing twice.
bool seek_inflated(MemberReader *r, std::uint64_t offset) {
    keep_point(r);
    SeekPoint *point = point_before(r, offset);
    bool here = point == nullptr && r->position <= offset;
    if (!here && !go_back(r, point)) {
        return false;
    }
    std::uint64_t from = r->position;
    if (!read_on_to(r, offset)) {
        return false;
    }
    if (r->position > from) {
        keep_point(r);
    }
    return true;
}

bool seek_member(void *source, std::uint64_t offset) {
    auto *r = static_cast<MemberReader *>(source);
    if (r->status != MemberRead::READ) {
        return false;
    }
    if (offset == r->position) {
        return true;
    }
    if (r->deflated) {
        return seek_inflated(r, offset);
    }
    // Stored bytes are read again in place; those never read yet are read on to, for the CRC.
    std::uint64_t direct = offset < r->counted ? offset : r->counted;
    if (!seek_stream(r->archive, r->data_offset + direct)) {
        return false;
    }
    r->position = direct;
    return read_on_to(r, offset);
}

} // namespace

/* ---- Starting and ending ---- */

MemberRead start_member_reader(MemberReader *r, std::FILE *archive, std::uint64_t data_offset,
                               const ZipEntry &entry, ModelInput *input) {
    r->archive = archive;
    r->data_offset = data_offset;
    r->deflated = entry.method == ZIP_DEFLATED;
    r->compressed = entry.compressed;
    r->declared = entry.uncompressed;
    r->crc_wanted = entry.crc;
    r->stream = {};
    r->started = false;
    r->taken = 0;
    r->position = 0;
    r->counted = 0;
    r->crc = crc32(0, nullptr, 0);
    r->ended = false;
    r->status = MemberRead::READ;
    r->uses = 0;
    for (SeekPoint &point : r->points) {
        point.kept = false;
    }
    *input = {nullptr, read_member, seek_member, r, entry.uncompressed};
    if (r->deflated) {
        r->started = inflateInit2(&r->stream, -MAX_WBITS) == Z_OK;
        if (!r->started) {
            r->status = MemberRead::OUT_OF_MEMORY;
            return r->status;
        }
    }
    if (!seek_stream(archive, data_offset)) {
        r->status = MemberRead::READ_FAILED;
    }
    return r->status;
}

MemberRead member_reader_status(const MemberReader &reader) {
    return reader.status;
}

void end_member_reader(MemberReader *r) {
    if (r->started) {
        inflateEnd(&r->stream);
        r->started = false;
    }
    for (SeekPoint &point : r->points) {
        if (point.kept) {
            inflateEnd(&point.stream);
            point.kept = false;
        }
    }
}
