/*
 * Tells a plain model from an archive by its first bytes, checks an archive in full, then rewrites
 * it into a new archive, unpacks its model or packs a plain one. open_archive has to succeed
 * before rewrite_archive or unpack_model, which walk the directory it leaves in static state;
 * pack_model needs no opened archive. Each walk reads the next member into the shared member and
 * local, and the helpers work on those, so one archive is handled at a time. A model is unpacked
 * to a scratch file, rewritten, and for an archive packed again before its header is written.
 * rewrite_archive walks the directory twice, first for the data and then for the central headers,
 * with an array of Placed carrying results between the two.
 */
#include "archive/archive.h"

#include "archive/zip_format.h"
#include "rewrite/output.h"
#include "rewrite/rewrite.h"
#include "run/named_files.h"
#include "run/new_model.h"
#include "run/run_state.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <sys/stat.h>
#include <zlib.h>

// Members pass through this much at a time.
constexpr std::size_t PIECE = 64 * 1024;

/* ---- What the original is ---- */

// The plain file an original is, and its size; false for a pipe or a device.
static bool plain_file_size(std::FILE *stream, std::uint64_t *size) {
#ifdef _WIN32
    // The 64-bit form holds the size of a file past 2 GiB, which a 32-bit size could not.
    struct _stat64 status;
    bool plain = _fstat64(_fileno(stream), &status) == 0 && (status.st_mode & _S_IFREG) != 0;
#else
    struct stat status;
    bool plain = fstat(fileno(stream), &status) == 0 && S_ISREG(status.st_mode);
#endif
    *size = plain ? static_cast<std::uint64_t>(status.st_size) : 0;
    return plain;
}

// Reads at most six bytes and rewinds, so the next reader starts at byte 0 again. A pipe or a
// device is not read at all, as the bytes taken could not be put back, and counts as a plain
// model.
int model_kind(std::FILE *original) {
    std::uint64_t size = 0;
    if (!plain_file_size(original, &size)) {
        return MODEL_IS_PLAIN;
    }
    unsigned char start[6] = {};
    std::size_t got = std::fread(start, 1, sizeof start, original);
    std::rewind(original);
    struct Signature {
        const char *bytes;
        std::size_t length;
        int kind;
    };
    // Lengths are given because a signature may hold a zero byte, as the xz one does. That one is
    // also split into two literals because a hex escape takes in the hex digits after it: the 7
    // would otherwise become part of \xFD.
    static const Signature SIGNATURES[] = {
        {"PK\x03\x04", 4, MODEL_IS_ARCHIVE},
        {"PK\x05\x06", 4, MODEL_IS_ARCHIVE},  // an empty archive
        {"PK\x07\x08", 4, MODEL_IS_ARCHIVE},  // the first part of a split one
        {"\x1F\x8B", 2, MODEL_IS_COMPRESSED}, // gzip
        {"BZh", 3, MODEL_IS_COMPRESSED},      // bzip2
        {"\xFD"
         "7zXZ\x00",
         6, MODEL_IS_COMPRESSED},                       // xz
        {"7z\xBC\xAF\x27\x1C", 6, MODEL_IS_COMPRESSED}, // 7z
        {"Rar!\x1A\x07", 6, MODEL_IS_COMPRESSED},       // RAR
    };
    for (const Signature &signature : SIGNATURES) {
        // A file shorter than a signature cannot match it: three bytes can be bzip2 but not the
        // four of an archive, even though the rest of start is zero.
        if (got >= signature.length && std::memcmp(start, signature.bytes, signature.length) == 0) {
            return signature.kind;
        }
    }
    return MODEL_IS_PLAIN;
}

/* ---- Names ---- */

static char lower(char c) {
    // Changes ASCII letters alone and ignores the locale, so the bytes of a UTF-8 name pass
    // through as they are.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The extension must be given in lower case, since the name's letters alone are lowered:
// "Tree.RWX" has ".rwx", but nothing ever has ".RWX".
bool has_extension(const char *name, const char *extension) {
    std::size_t length = std::strlen(name);
    std::size_t extension_length = std::strlen(extension);
    // Keeps the unsigned subtraction below from wrapping round for a short name.
    if (length < extension_length) {
        return false;
    }
    for (std::size_t i = 0; i < extension_length; i++) {
        if (lower(name[length - extension_length + i]) != extension[i]) {
            return false;
        }
    }
    return true;
}

// Where the last part of a name starts, past its folders.
static std::size_t base_start(const char *name, std::size_t length) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < length; i++) {
#ifdef _WIN32
        bool separator = name[i] == '/' || name[i] == '\\' || name[i] == ':';
#else
        bool separator = name[i] == '/';
#endif
        if (separator) {
            // The last separator wins: "maps/tree.rwx" gives 5, and a name that ends in a
            // separator gives its whole length, an empty last part.
            start = i + 1;
        }
    }
    return start;
}

// The stem of name[0, length): its last part without the extension, as [*start, *end).
static void stem_of(const char *name, std::size_t length, std::size_t *start, std::size_t *end) {
    *start = base_start(name, length);
    *end = length;
    // Goes backward to the last dot and stops at the base, so a dot in a folder does not count:
    // "a.b/tree" keeps the stem "tree", and "tree.v2.rwx" has "tree.v2".
    for (std::size_t i = length; i > *start; i--) {
        if (name[i - 1] == '.') {
            *end = i - 1;
            break;
        }
    }
}

// Letters outside ASCII must match byte for byte, case included.
static bool same_in_any_case(const char *a, std::size_t a_length, const char *b,
                             std::size_t b_length) {
    if (a_length != b_length) {
        return false;
    }
    for (std::size_t i = 0; i < a_length; i++) {
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

static bool is_model(const ZipMember &member) {
    return has_extension(member.name, ".rwx");
}

static bool is_ascii(const char *text, std::size_t length) {
    for (std::size_t i = 0; i < length; i++) {
        if (static_cast<unsigned char>(text[i]) >= 0x80) {
            return false;
        }
    }
    return true;
}

// Names member after the new file: the stem of new_name, in UTF-8, in place of its own stem,
// its folder and the spelling of its extension kept (suffix, when the member has no name yet).
static void name_after(const char *new_name, const char *suffix, ZipMember *member) {
    static char utf8[3 * NAME_CAPACITY + 1];
    name_in_utf8(new_name, utf8, sizeof utf8);
    std::size_t stem_start = 0;
    std::size_t stem_end = 0;
    stem_of(utf8, std::strlen(utf8), &stem_start, &stem_end);
    std::size_t old_start = 0;
    std::size_t old_end = 0;
    stem_of(member->name, member->name_length, &old_start, &old_end);
    // The new name is put together apart from the old one because extension may point into
    // member->name, which would be overwritten while still being read.
    static char renamed[ZIP_FIELD_CAPACITY + 1];
    std::size_t stem_length = stem_end - stem_start;
    // old_end is the place of the dot, so the extension brings its dot along. With new_name
    // "out/new.rwx", the member "models/old.RWX" becomes "models/new.RWX": 7 bytes of folder, 3 of
    // stem, 4 of extension.
    const char *extension = member->name_length > 0 ? member->name + old_end : suffix;
    std::size_t extension_length = std::strlen(extension);
    // A name that would not fit leaves the member with the one it has. The outcome depends on the
    // two names alone, so the local and the central header still get the same name.
    if (old_start + stem_length + extension_length > ZIP_FIELD_CAPACITY) {
        return;
    }
    std::memcpy(renamed, member->name, old_start);
    std::memcpy(renamed + old_start, utf8 + stem_start, stem_length);
    std::memcpy(renamed + old_start + stem_length, extension, extension_length);
    member->name_length = old_start + stem_length + extension_length;
    std::memcpy(member->name, renamed, member->name_length);
    member->name[member->name_length] = '\0';
    // An ASCII name reads the same with or without the flag, so the flag is added just when a byte
    // needs it and is not taken away here.
    if (!is_ascii(member->name, member->name_length)) {
        member->flags |= ZIP_UTF8_NAME;
    }
}

/* ---- The opened archive ---- */

struct Archive {
    ZipDirectory directory;
    std::size_t models;
    bool model_named_after_archive; // its one model has the archive's own stem
};

// Filled by open_archive and read by the later walks; opening another archive replaces it.
static Archive opened;
// The member at hand. Each read_zip_member overwrites it, so what must outlast a step of a walk is
// kept elsewhere, as in Placed.
static ZipMember member;
// The local header of the member at hand: where its data starts, and the extra field that its
// rewritten header takes over.
static ZipLocal local;
static char damaged_name[ZIP_FIELD_CAPACITY + 1];

std::size_t archive_models() {
    return opened.models;
}

// Empty until a member fails to unpack, so it is of use after REWRITE_MEMBER_DAMAGED.
const char *damaged_member() {
    return damaged_name;
}

// For a read that has already failed: anything but ZIP_UNREADABLE counts as damage, so ZIP_READ
// must not be passed.
static int archive_status(int read) {
    return read == ZIP_UNREADABLE ? ARCHIVE_UNREADABLE : ARCHIVE_DAMAGED;
}

// Whether the local header says what the central one does of the member, and its data and
// descriptor lie before the directory.
static int check_local(std::FILE *archive, const ZipDirectory &directory) {
    int read = read_zip_local(archive, member, &local);
    if (read != ZIP_READ) {
        return archive_status(read);
    }
    // The lengths are compared first, so memcmp does not run past the shorter name. Of the flags,
    // just the encryption bit has to agree here.
    bool agree = local.name_length == member.name_length &&
                 std::memcmp(local.name, member.name, member.name_length) == 0 &&
                 local.method == member.method &&
                 (local.flags & ZIP_ENCRYPTED) == (member.flags & ZIP_ENCRYPTED);
    // With a data descriptor the CRC and sizes follow the data, and the local header need not hold
    // them, so the central header's values are relied on instead.
    if ((local.flags & ZIP_DATA_DESCRIPTOR) == 0) {
        agree = agree && local.crc == member.crc && local.compressed == member.compressed &&
                local.uncompressed == member.uncompressed;
    }
    // The offset is tested before it is subtracted, so nothing wraps, and huge sizes are not added
    // up. With the directory at 1000 and data at 900, 100 compressed bytes pass and 101 are
    // damage.
    if (!agree || local.data_offset > directory.offset ||
        member.compressed > directory.offset - local.data_offset) {
        return ARCHIVE_DAMAGED;
    }
    std::uint64_t descriptor = 0;
    read =
        measure_zip_descriptor(archive, local, local.data_offset + member.compressed, &descriptor);
    if (read != ZIP_READ) {
        return archive_status(read);
    }
    return local.data_offset + member.compressed + descriptor <= directory.offset ? ARCHIVE_OPENED
                                                                                  : ARCHIVE_DAMAGED;
}

// Refuses at the first obstacle and leaves the count of models met so far, so archive_models() is
// the full count just after ARCHIVE_OPENED.
int open_archive(std::FILE *archive, const char *name) {
    opened = {};
    std::uint64_t size = 0;
    plain_file_size(archive, &size);
    ZipDirectory &directory = opened.directory;
    int read = read_zip_directory(archive, size, &directory);
    if (read != ZIP_READ) {
        return archive_status(read);
    }
    if (directory.split) {
        return ARCHIVE_SPLIT;
    }
    std::size_t name_length = std::strlen(name);
    std::size_t stem_start = 0;
    std::size_t stem_end = 0;
    stem_of(name, name_length, &stem_start, &stem_end);
    // read_zip_member moves this on past each header, which lets the end of the walk be compared
    // with the directory's stated size.
    std::uint64_t at = directory.offset;
    for (std::uint64_t i = 0; i < directory.entries; i++) {
        read = read_zip_member(archive, directory, &at, &member);
        if (read != ZIP_READ) {
            return archive_status(read);
        }
        if (member.disk != 0) {
            return ARCHIVE_SPLIT;
        }
        // Members that are not models are checked too, since rewrite_archive copies their bytes by
        // these offsets and sizes.
        int checked = check_local(archive, directory);
        if (checked != ARCHIVE_OPENED) {
            return checked;
        }
        if (!is_model(member)) {
            continue;
        }
        // Encryption and unknown methods matter for models alone; other members are copied without
        // being unpacked.
        if ((member.flags & ZIP_ENCRYPTED) != 0) {
            return ARCHIVE_ENCRYPTED;
        }
        if (member.method != ZIP_STORED && member.method != ZIP_DEFLATED) {
            return ARCHIVE_UNKNOWN_METHOD;
        }
        std::size_t model_start = 0;
        std::size_t model_end = 0;
        stem_of(member.name, member.name_length, &model_start, &model_end);
        // Each model overwrites this answer, so it means something just for a lone model; the step
        // after the loop sees to that.
        opened.model_named_after_archive =
            same_in_any_case(member.name + model_start, model_end - model_start, name + stem_start,
                             stem_end - stem_start);
        opened.models++;
    }
    // The headers must fill the directory exactly; bytes left over or overrun mean that its count
    // and its size disagree.
    if (at != directory.offset + directory.size) {
        return ARCHIVE_DAMAGED;
    }
    if (opened.models == 0) {
        return ARCHIVE_WITHOUT_MODEL;
    }
    // With several models none is renamed, as they would all be given the same stem.
    opened.model_named_after_archive = opened.models == 1 && opened.model_named_after_archive;
    return ARCHIVE_OPENED;
}

/* ---- Moving bytes ---- */

// Copies length bytes from in, where it is, to out; counts them in *written.
static int copy_bytes(std::FILE *in, std::uint64_t length, std::FILE *out, std::uint64_t *written) {
    static char piece[PIECE];
    while (length > 0) {
        // 150000 bytes go as 65536, 65536 and 18928. The caller has to place in first, and a short
        // read is a failure, because the length is already promised by a header.
        std::size_t wanted = length < PIECE ? static_cast<std::size_t>(length) : PIECE;
        if (std::fread(piece, 1, wanted, in) != wanted) {
            return REWRITE_READ_FAILED;
        }
        if (!write_all(out, piece, wanted)) {
            return REWRITE_WRITE_FAILED;
        }
        length -= wanted;
        *written += wanted;
    }
    return REWRITE_DONE;
}

// Notes the name at once, before another read replaces member; the one byte more is the
// terminating zero.
static int damaged() {
    std::memcpy(damaged_name, member.name, member.name_length + 1);
    return REWRITE_MEMBER_DAMAGED;
}

// Unpacks the member's data, which starts where the archive is, into out: inflated or as
// stored. Its CRC and length must be those its header gives.
static int unpack_member(std::FILE *archive, std::FILE *out) {
    static unsigned char in_piece[PIECE];
    static unsigned char out_piece[PIECE];
    z_stream stream = {};
    bool deflated = member.method == ZIP_DEFLATED;
    // Negative window bits mean raw deflate data, with no zlib header or trailer, which is how zip
    // stores it. The zeroed stream selects zlib's own allocators.
    if (deflated && inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
        return REWRITE_OUT_OF_MEMORY;
    }
    std::uint64_t left = member.compressed;
    std::uint64_t length = 0;
    uLong crc = crc32(0, nullptr, 0);
    int status = REWRITE_DONE;
    // An empty stored member has nothing to read. A deflated one still enters the loop, since even
    // empty content has an end mark: with no compressed bytes at all it is found damaged there.
    bool ended = !deflated && left == 0;
    while (status == REWRITE_DONE && !ended) {
        std::size_t wanted = left < PIECE ? static_cast<std::size_t>(left) : PIECE;
        if (wanted > 0 && std::fread(in_piece, 1, wanted, archive) != wanted) {
            status = REWRITE_READ_FAILED;
            break;
        }
        left -= wanted;
        if (!deflated) {
            crc = crc32(crc, in_piece, static_cast<uInt>(wanted));
            length += wanted;
            status = write_all(out, reinterpret_cast<char *>(in_piece), wanted)
                         ? REWRITE_DONE
                         : REWRITE_WRITE_FAILED;
            ended = left == 0;
            continue;
        }
        stream.next_in = in_piece;
        stream.avail_in = static_cast<uInt>(wanted);
        // One piece of input can inflate to many pieces of output. A full output piece means more
        // may be waiting, so inflate is called again on the same input until it leaves room.
        do {
            stream.next_out = out_piece;
            stream.avail_out = PIECE;
            int inflated = inflate(&stream, Z_NO_FLUSH);
            // Z_BUF_ERROR only says that no progress was possible, as when the last call used up
            // the input and filled the output exactly. The next piece of input carries on from
            // there.
            if (inflated != Z_OK && inflated != Z_STREAM_END && inflated != Z_BUF_ERROR) {
                status = inflated == Z_MEM_ERROR ? REWRITE_OUT_OF_MEMORY : damaged();
                break;
            }
            std::size_t got = PIECE - stream.avail_out;
            crc = crc32(crc, out_piece, static_cast<uInt>(got));
            length += got;
            if (!write_all(out, reinterpret_cast<char *>(out_piece), got)) {
                status = REWRITE_WRITE_FAILED;
                break;
            }
            ended = inflated == Z_STREAM_END;
        } while (!ended && stream.avail_out == 0);
        if (status == REWRITE_DONE && !ended && left == 0) {
            // The compressed data ran out before its end.
            status = damaged();
        }
    }
    // Every way out of the loop comes through here, so zlib's memory is released after a failure
    // too.
    if (deflated) {
        inflateEnd(&stream);
    }
    // The check comes when the bytes are already in out, so the callers rewrite the unpacked file
    // just on REWRITE_DONE.
    if (status == REWRITE_DONE &&
        (crc != member.crc || length != member.uncompressed || (deflated && left != 0))) {
        status = damaged();
    }
    return status;
}

// Reads a model file through from its start: its CRC and length, and, when deflating, its
// deflated form into packed.
static int pack_file(std::FILE *model, std::FILE *packed, std::uint32_t *crc_out,
                     std::uint64_t *length_out, std::uint64_t *packed_length) {
    static unsigned char in_piece[PIECE];
    static unsigned char out_piece[PIECE];
    // The rewriter has just written this file and left it at its end.
    std::rewind(model);
    z_stream stream = {};
    // A null packed means the model is to be stored: just the CRC and length are taken, and zlib's
    // stream is never set up.
    if (packed != nullptr && deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8,
                                          Z_DEFAULT_STRATEGY) != Z_OK) {
        return REWRITE_OUT_OF_MEMORY;
    }
    uLong crc = crc32(0, nullptr, 0);
    std::uint64_t length = 0;
    *packed_length = 0;
    int status = REWRITE_DONE;
    bool at_end = false;
    while (status == REWRITE_DONE && !at_end) {
        std::size_t got = std::fread(in_piece, 1, PIECE, model);
        if (got < PIECE && std::ferror(model)) {
            status = REWRITE_READ_FAILED;
            break;
        }
        // A short read without an error is the end. A model of exactly 131072 bytes takes a third
        // read of 0 bytes, and that empty pass is what finishes the deflated stream.
        at_end = got < PIECE;
        crc = crc32(crc, in_piece, static_cast<uInt>(got));
        length += got;
        if (packed == nullptr) {
            continue;
        }
        stream.next_in = in_piece;
        stream.avail_in = static_cast<uInt>(got);
        // Room left in the output piece means deflate has handed over all it can for this input;
        // after Z_FINISH it means that the stream is complete.
        do {
            stream.next_out = out_piece;
            stream.avail_out = PIECE;
            deflate(&stream, at_end ? Z_FINISH : Z_NO_FLUSH);
            std::size_t made = PIECE - stream.avail_out;
            if (!write_all(packed, reinterpret_cast<char *>(out_piece), made)) {
                status = REWRITE_WRITE_FAILED;
                break;
            }
            *packed_length += made;
        } while (stream.avail_out == 0);
    }
    if (packed != nullptr) {
        deflateEnd(&stream);
    }
    *crc_out = static_cast<std::uint32_t>(crc);
    *length_out = length;
    // Stored data has the same size in both fields of the header.
    if (packed == nullptr) {
        *packed_length = length;
    }
    return status;
}

static void close_all(std::FILE *a, std::FILE *b) {
    for (std::FILE *stream : {a, b}) {
        if (stream != nullptr) {
            std::fclose(stream);
        }
    }
}

// Writes the rewritten model, a file read from its start, as the member's data after its new
// local header: stored as it is, or deflated. Sets the member's new CRC, sizes and time.
static int write_model_member(std::FILE *model, std::FILE *out, std::uint64_t *written) {
    std::FILE *packed = nullptr;
    // The local header comes before the data and gives its compressed size, so the deflated form
    // is made in full in a scratch file first.
    if (member.method == ZIP_DEFLATED && (packed = open_scratch_file()) == nullptr) {
        return REWRITE_WRITE_FAILED;
    }
    int status = pack_file(model, packed, &member.crc, &member.uncompressed, &member.compressed);
    // The sizes and CRC are now known when the header is written, so no descriptor follows the
    // data and the flag must not promise one.
    member.flags = static_cast<std::uint16_t>(member.flags & ~ZIP_DATA_DESCRIPTOR);
    zip_time_now(&member.time, &member.date);
    // A stored model is read a second time, from the file pack_file has just measured.
    std::FILE *data = packed != nullptr ? packed : model;
    if (status == REWRITE_DONE) {
        std::rewind(data);
        status = write_zip_local(out, member, local.extra, local.extra_length, written)
                     ? copy_bytes(data, member.compressed, out, written)
                     : REWRITE_WRITE_FAILED;
    }
    close_all(packed, nullptr);
    return status;
}

// Unpacks the member, whose local header has been read, into a scratch file and rewrites it
// into another, left open at its end in *rewritten.
static int rewrite_member(std::FILE *archive, std::FILE **rewritten) {
    std::FILE *unpacked = open_scratch_file();
    *rewritten = open_scratch_file();
    // *rewritten belongs to the caller even after a failure; write_members closes it, null or not.
    if (unpacked == nullptr || *rewritten == nullptr) {
        close_all(unpacked, nullptr);
        return REWRITE_WRITE_FAILED;
    }
    int status = zip_seek(archive, local.data_offset) ? unpack_member(archive, unpacked)
                                                      : REWRITE_READ_FAILED;
    if (status == REWRITE_DONE) {
        std::rewind(unpacked);
        status = rewrite_model(unpacked, *rewritten);
    }
    std::fclose(unpacked);
    return status;
}

/* ---- The three ways ---- */

// What became of each member, for its central header.
struct Placed {
    // Where the member's local header starts in the new archive, set for every member. The fields
    // below it are filled for rewritten models alone.
    std::uint64_t offset;
    std::uint64_t compressed;
    std::uint64_t uncompressed;
    std::uint32_t crc;
    std::uint16_t flags;
    std::uint16_t time;
    std::uint16_t date;
    // When false, the central header keeps its old sizes, CRC, flags and time.
    bool rewritten;
};

// Writes the archive's members in their order, each model rewritten, into out.
static int write_members(std::FILE *archive, std::FILE *out, const char *output_name,
                         Placed *placed, std::uint64_t *written) {
    const ZipDirectory &directory = opened.directory;
    std::uint64_t at = directory.offset;
    for (std::uint64_t i = 0; i < directory.entries; i++) {
        // open_archive has already been through these headers, so a failure now is taken as a
        // failed read and not as damage.
        if (read_zip_member(archive, directory, &at, &member) != ZIP_READ ||
            read_zip_local(archive, member, &local) != ZIP_READ) {
            return REWRITE_READ_FAILED;
        }
        // Taken before any byte of the member is written, so it is the offset of its local header.
        placed[i].offset = *written;
        placed[i].rewritten = is_model(member);
        if (!placed[i].rewritten) {
            std::uint64_t descriptor = 0;
            if (measure_zip_descriptor(archive, local, local.data_offset + member.compressed,
                                       &descriptor) != ZIP_READ ||
                !zip_seek(archive, member.offset)) {
                return REWRITE_READ_FAILED;
            }
            // Header, data and descriptor go over as one run. With the header at 200, the data at
            // 250, 1000 compressed bytes and a descriptor of 16, that is 50 + 1000 + 16 = 1066
            // bytes.
            int copied = copy_bytes(
                archive, local.data_offset - member.offset + member.compressed + descriptor, out,
                written);
            if (copied != REWRITE_DONE) {
                return copied;
            }
            continue;
        }
        std::FILE *rewritten = nullptr;
        int status = rewrite_member(archive, &rewritten);
        if (status == REWRITE_DONE) {
            // The new name has to be in place before write_model_member puts out the local header.
            if (opened.model_named_after_archive) {
                name_after(output_name, ".rwx", &member);
            }
            status = write_model_member(rewritten, out, written);
        }
        close_all(rewritten, nullptr);
        if (status != REWRITE_DONE) {
            return status;
        }
        // The offset set above is carried over; the rest is what write_model_member left in
        // member, which the next read overwrites.
        placed[i] = {placed[i].offset, member.compressed, member.uncompressed, member.crc,
                     member.flags,     member.time,       member.date,         true};
    }
    return REWRITE_DONE;
}

// Writes the central directory, each member's header as it was but for where the member now
// is and what a rewritten one became, then the end records.
static int write_directory(std::FILE *archive, std::FILE *out, const char *output_name,
                           const Placed *placed, std::uint64_t *written) {
    const ZipDirectory &directory = opened.directory;
    std::uint64_t directory_offset = *written;
    std::uint64_t at = directory.offset;
    for (std::uint64_t i = 0; i < directory.entries; i++) {
        // Reads the old header again, which undoes the changes made to member in the first walk,
        // so they are applied anew from placed.
        if (read_zip_member(archive, directory, &at, &member) != ZIP_READ) {
            return REWRITE_READ_FAILED;
        }
        member.offset = placed[i].offset;
        if (placed[i].rewritten) {
            member.compressed = placed[i].compressed;
            member.uncompressed = placed[i].uncompressed;
            member.crc = placed[i].crc;
            member.flags = placed[i].flags;
            member.time = placed[i].time;
            member.date = placed[i].date;
            if (opened.model_named_after_archive) {
                // Made from the same old name and output_name as in write_members, so both headers
                // carry the same name.
                name_after(output_name, ".rwx", &member);
            }
        }
        if (!write_zip_central(out, member, written)) {
            return REWRITE_WRITE_FAILED;
        }
    }
    // The headers written since directory_offset give the directory's size; the count of entries
    // is unchanged, as no member is added or dropped.
    return write_zip_end(out, directory.entries, directory_offset, *written - directory_offset,
                         directory.comment, directory.comment_length, written)
               ? REWRITE_DONE
               : REWRITE_WRITE_FAILED;
}

int rewrite_archive(std::FILE *archive, std::FILE *output, const char *output_name) {
    // One more than needed, so that an archive without entries does not ask for zero bytes, for
    // which calloc may return null. Zeroed memory starts each rewritten as false.
    auto *placed = static_cast<Placed *>(
        std::calloc(static_cast<std::size_t>(opened.directory.entries) + 1, sizeof(Placed)));
    if (placed == nullptr) {
        return REWRITE_OUT_OF_MEMORY;
    }
    std::uint64_t written = 0;
    int status = write_members(archive, output, output_name, placed, &written);
    // After a failure no directory is written, and output is left holding an incomplete archive.
    if (status == REWRITE_DONE) {
        status = write_directory(archive, output, output_name, placed, &written);
    }
    std::free(placed);
    return status;
}

// Takes the first model in directory order and returns after it, so the caller should look at
// archive_models() when there may be several.
int unpack_model(std::FILE *archive, std::FILE *output, RewriteSettings settings) {
    const ZipDirectory &directory = opened.directory;
    std::uint64_t at = directory.offset;
    for (std::uint64_t i = 0; i < directory.entries; i++) {
        if (read_zip_member(archive, directory, &at, &member) != ZIP_READ) {
            return REWRITE_READ_FAILED;
        }
        if (!is_model(member)) {
            continue;
        }
        std::FILE *unpacked = open_scratch_file();
        if (unpacked == nullptr) {
            return REWRITE_WRITE_FAILED;
        }
        int status = read_zip_local(archive, member, &local) == ZIP_READ &&
                             zip_seek(archive, local.data_offset)
                         ? unpack_member(archive, unpacked)
                         : REWRITE_READ_FAILED;
        // The whole member is unpacked and checked before rewriting starts, so a damaged one
        // leaves output untouched.
        if (status == REWRITE_DONE) {
            std::rewind(unpacked);
            status = rewrite_model(unpacked, output, settings);
        }
        std::fclose(unpacked);
        return status;
    }
    // Reached when the walk meets no model, which open_archive would have refused as
    // ARCHIVE_WITHOUT_MODEL.
    return REWRITE_READ_FAILED;
}

int pack_model(std::FILE *original, std::FILE *output, const char *output_name) {
    std::FILE *rewritten = open_scratch_file();
    if (rewritten == nullptr) {
        return REWRITE_WRITE_FAILED;
    }
    int status = rewrite_model(original, rewritten);
    if (status == REWRITE_DONE) {
        // Clears what an earlier walk left. The empty name makes name_after use the suffix, the
        // empty extra field adds nothing to the header, and offset 0 is right because the local
        // header is the first thing in output.
        member = {};
        local = {};
        member.made_by = 20;
        member.needed = 20;
        member.method = ZIP_DEFLATED;
        name_after(output_name, ".rwx", &member);
        std::uint64_t written = 0;
        status = write_model_member(rewritten, output, &written);
        std::uint64_t directory_offset = written;
        // The central header must be written before the end record, since written then stands at
        // the directory's end and the difference gives its size.
        if (status == REWRITE_DONE &&
            (!write_zip_central(output, member, &written) ||
             !write_zip_end(output, 1, directory_offset, written - directory_offset, "", 0,
                            &written))) {
            status = REWRITE_WRITE_FAILED;
        }
    }
    std::fclose(rewritten);
    return status;
}
