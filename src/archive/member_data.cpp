#include "archive/member_data.h"

#include "archive/archive.h"
#include "rewrite/output.h"
#include "rewrite/rewrite.h"

#include <zlib.h>

// Members pass through this much at a time.
constexpr std::size_t PIECE = 64 * 1024;

// How the bytes are turned on their way.
constexpr int AS_STORED = 0;
constexpr int INFLATING = 1;
constexpr int DEFLATING = 2;

// What passed: the CRC and length of the uncompressed side, the length of the compressed one,
// and whether an inflated stream reached its end; and the most the uncompressed side may be.
struct Passage {
    uLong crc;
    std::uint64_t uncompressed;
    std::uint64_t compressed;
    bool stream_ended;
    std::uint64_t most;
};

// Writes what a piece became, counting it; the uncompressed side's CRC is counted here when
// it is this side. A piece that would take the uncompressed side past its most is not
// written: the member says it is shorter, so it is damaged (or a bomb).
static int pass_on(const unsigned char *bytes, std::size_t length, bool uncompressed,
                   std::FILE *out, Passage *passage) {
    if (uncompressed) {
        if (length > passage->most - passage->uncompressed) {
            return ARCHIVE_MEMBER_DAMAGED;
        }
        passage->crc = crc32(passage->crc, bytes, static_cast<uInt>(length));
        passage->uncompressed += length;
    } else {
        passage->compressed += length;
    }
    if (out != nullptr && !write_all(out, reinterpret_cast<const char *>(bytes), length)) {
        return REWRITE_WRITE_FAILED;
    }
    return REWRITE_DONE;
}

// Runs one piece of input through zlib, writing what comes out, until it has all been taken
// in (or an inflated stream ends).
static int run_zlib(z_stream *stream, int way, bool at_end, std::FILE *out, Passage *passage) {
    static unsigned char out_piece[PIECE];
    do {
        stream->next_out = out_piece;
        stream->avail_out = PIECE;
        int done = way == INFLATING ? inflate(stream, Z_NO_FLUSH)
                                    : deflate(stream, at_end ? Z_FINISH : Z_NO_FLUSH);
        if (done == Z_MEM_ERROR) {
            return REWRITE_OUT_OF_MEMORY;
        }
        if (done != Z_OK && done != Z_STREAM_END && done != Z_BUF_ERROR) {
            return ARCHIVE_MEMBER_DAMAGED;
        }
        int status = pass_on(out_piece, PIECE - stream->avail_out, way == INFLATING, out, passage);
        if (status != REWRITE_DONE) {
            return status;
        }
        passage->stream_ended = way == INFLATING && done == Z_STREAM_END;
    } while (!passage->stream_ended && stream->avail_out == 0);
    return REWRITE_DONE;
}

// Moves bytes from in to out, stored, inflated or deflated: the next length bytes of in when
// bounded (a member's data), or all of in that is left otherwise (a model). An inflated
// stream stops at its end; the uncompressed side may be at most most bytes long.
static int pass_data(std::FILE *in, std::uint64_t length, bool bounded, int way, std::uint64_t most,
                     std::FILE *out, Passage *passage) {
    static unsigned char in_piece[PIECE];
    *passage = {crc32(0, nullptr, 0), 0, 0, false, most};
    z_stream stream = {};
    int started = Z_OK;
    if (way == INFLATING) {
        started = inflateInit2(&stream, -MAX_WBITS);
    } else if (way == DEFLATING) {
        started = deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8,
                               Z_DEFAULT_STRATEGY);
    }
    if (started != Z_OK) {
        return REWRITE_OUT_OF_MEMORY;
    }
    int status = REWRITE_DONE;
    bool at_end = false;
    std::uint64_t taken = 0;
    while (status == REWRITE_DONE && !at_end && !passage->stream_ended) {
        std::uint64_t left = length - taken;
        std::size_t wanted = bounded && left < PIECE ? static_cast<std::size_t>(left) : PIECE;
        std::size_t got = wanted > 0 ? std::fread(in_piece, 1, wanted, in) : 0;
        if (got < wanted && (bounded || std::ferror(in))) {
            status = REWRITE_READ_FAILED;
            break;
        }
        taken += got;
        at_end = bounded ? taken == length : got < wanted;
        if (way == AS_STORED) {
            status = pass_on(in_piece, got, true, out, passage);
            passage->compressed += got;
            continue;
        }
        if (way == DEFLATING) {
            passage->crc = crc32(passage->crc, in_piece, static_cast<uInt>(got));
            passage->uncompressed += got;
        } else {
            passage->compressed += got;
        }
        stream.next_in = in_piece;
        stream.avail_in = static_cast<uInt>(got);
        status = run_zlib(&stream, way, at_end, out, passage);
    }
    if (way == INFLATING) {
        inflateEnd(&stream);
    } else if (way == DEFLATING) {
        deflateEnd(&stream);
    }
    return status;
}

int unpack_member_data(std::FILE *archive, const ZipEntry &entry, std::FILE *out) {
    bool deflated = entry.method == ZIP_DEFLATED;
    Passage passage;
    int status = pass_data(archive, entry.compressed, true, deflated ? INFLATING : AS_STORED,
                           entry.uncompressed, out, &passage);
    if (status != REWRITE_DONE) {
        return status;
    }
    // Deflated data must end its stream within the bytes the entry gives it; what follows the
    // stream's end there is padding, as unzip takes it, however long.
    bool whole = !deflated || passage.stream_ended;
    return whole && passage.crc == entry.crc && passage.uncompressed == entry.uncompressed
               ? REWRITE_DONE
               : ARCHIVE_MEMBER_DAMAGED;
}

int pack_member_data(std::FILE *model, std::FILE *packed, PackedData *data) {
    std::rewind(model);
    Passage passage;
    int status = pass_data(model, 0, false, packed != nullptr ? DEFLATING : AS_STORED, UINT64_MAX,
                           packed, &passage);
    *data = {static_cast<std::uint32_t>(passage.crc), passage.uncompressed,
             packed != nullptr ? passage.compressed : passage.uncompressed};
    return status;
}
