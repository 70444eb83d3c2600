#include "archive/archive.h"

#include "archive/member_data.h"
#include "archive/member_names.h"
#include "files/new_model.h"
#include "files/system.h"
#include "rewrite/output.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

// Whole stretches of an archive are copied this much at a time.
constexpr std::size_t PIECE = 64 * 1024;

// The headers of the member being worked on: its central one and its local one.
struct MemberHeaders {
    ZipMember member;
    ZipLocal local;
};

// Copies length bytes from in, where it is, to out; counts them in *written.
static int copy_bytes(std::FILE *in, std::uint64_t length, std::FILE *out, std::uint64_t *written) {
    static char piece[PIECE];
    while (length > 0) {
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

static void close_all(std::initializer_list<std::FILE *> streams) {
    for (std::FILE *stream : streams) {
        if (stream != nullptr) {
            std::fclose(stream);
        }
    }
}

// The settings for a model rewritten into a file of the run's own: nothing there is handed to
// the disk early, as no rename waits for it.
static RewriteSettings into_scratch(RewriteSettings settings) {
    settings.write_out = false;
    return settings;
}

// Writes the rewritten model, a file read from its start, as the member's data after its new
// local header: stored as it is, or deflated. Gives the member its new CRC, sizes and time,
// the times of its local extra fields too.
static int write_model_member(std::FILE *model, MemberHeaders *headers, const ZipTime &now,
                              std::FILE *out, std::uint64_t *written) {
    ZipEntry &entry = headers->member.entry;
    std::FILE *packed = nullptr;
    if (entry.method == ZIP_DEFLATED && (packed = open_scratch_file()) == nullptr) {
        return REWRITE_WRITE_FAILED;
    }
    PackedData data = {};
    int status = pack_member_data(model, packed, &data);
    entry.crc = data.crc;
    entry.uncompressed = data.uncompressed;
    entry.compressed = data.compressed;
    entry.flags = static_cast<std::uint16_t>(entry.flags & ~ZIP_DATA_DESCRIPTOR);
    entry.time = now.time;
    entry.date = now.date;
    ZipEntry &local = headers->local.entry;
    stamp_zip_times(local.extra, local.extra_length, now);
    std::FILE *stored = packed != nullptr ? packed : model;
    if (status == REWRITE_DONE) {
        std::rewind(stored);
        status = write_zip_local(out, entry, local.extra, local.extra_length, written)
                     ? copy_bytes(stored, entry.compressed, out, written)
                     : REWRITE_WRITE_FAILED;
    }
    close_all({packed});
    return status;
}

// Unpacks the member, whose local header has been read, into a file of the run's own and
// rewrites that into another, left open at its end in *rewritten.
static int rewrite_member(std::FILE *archive, const MemberHeaders &headers,
                          RewriteSettings settings, std::FILE **rewritten) {
    std::FILE *unpacked = open_scratch_file();
    *rewritten = open_scratch_file();
    if (unpacked == nullptr || *rewritten == nullptr) {
        close_all({unpacked});
        return REWRITE_WRITE_FAILED;
    }
    int status = seek_stream(archive, headers.local.data_offset)
                     ? unpack_member_data(archive, headers.member.entry, unpacked)
                     : REWRITE_READ_FAILED;
    if (status == REWRITE_DONE) {
        std::rewind(unpacked);
        status = rewrite_model(unpacked, *rewritten, into_scratch(settings));
    }
    std::fclose(unpacked);
    return status;
}

// Copies a member that is no model as it is stored: its local header, data and descriptor.
static int copy_member(std::FILE *archive, const MemberHeaders &headers, std::FILE *out,
                       std::uint64_t *written) {
    const ZipMember &member = headers.member;
    std::uint64_t data_end = headers.local.data_offset + member.entry.compressed;
    std::uint64_t descriptor = 0;
    if (measure_zip_descriptor(archive, headers.local, data_end, &descriptor) != ZIP_READ ||
        !seek_stream(archive, member.offset)) {
        return REWRITE_READ_FAILED;
    }
    return copy_bytes(archive, data_end + descriptor - member.offset, out, written);
}

/* ---- The three ways ---- */

// What became of each member, for its central header.
struct Placed {
    std::uint64_t offset;
    std::uint64_t compressed;
    std::uint64_t uncompressed;
    std::uint32_t crc;
    std::uint16_t flags;
    ZipTime when;
    bool rewritten;
};

// Rewrites the model member whose headers have been read into out, and says in *placed what
// it became.
static int write_rewritten_member(Archive *original, MemberHeaders *headers, std::FILE *out,
                                  const char *output_name, RewriteSettings settings, Placed *placed,
                                  std::uint64_t *written) {
    std::FILE *rewritten = nullptr;
    int status = rewrite_member(original->stream, *headers, settings, &rewritten);
    ZipEntry &entry = headers->member.entry;
    ZipTime now = zip_time_now();
    if (status == REWRITE_DONE) {
        if (original->model_named_after_archive) {
            // The local header's extra fields are its own, and lose their old name too.
            name_after(output_name, &entry);
            name_after(output_name, &headers->local.entry);
        }
        status = write_model_member(rewritten, headers, now, out, written);
    }
    close_all({rewritten});
    *placed = {
        placed->offset, entry.compressed, entry.uncompressed, entry.crc, entry.flags, now, true};
    return status;
}

// Writes the archive's members in their order, each model rewritten, into out.
static int write_members(Archive *original, MemberHeaders *headers, std::FILE *out,
                         const char *output_name, RewriteSettings settings, Placed *placed,
                         std::uint64_t *written) {
    const ZipDirectory &directory = original->directory;
    std::uint64_t at = directory.offset;
    for (std::uint64_t i = 0; i < directory.entries; i++) {
        if (read_zip_member(original->stream, directory, &at, &headers->member) != ZIP_READ ||
            read_zip_local(original->stream, headers->member, &headers->local) != ZIP_READ) {
            return REWRITE_READ_FAILED;
        }
        placed[i].offset = *written;
        int status = is_model(headers->member.entry)
                         ? write_rewritten_member(original, headers, out, output_name, settings,
                                                  &placed[i], written)
                         : copy_member(original->stream, *headers, out, written);
        if (status == ARCHIVE_MEMBER_DAMAGED) {
            const ZipEntry &entry = headers->member.entry;
            std::memcpy(original->damaged_member, entry.name, entry.name_length + 1);
        }
        if (status != REWRITE_DONE) {
            return status;
        }
    }
    return REWRITE_DONE;
}

// Writes the central directory, each member's header as it was but for where the member now
// is and what a rewritten one became, then the end records.
static int write_directory(Archive *original, ZipMember *member, std::FILE *out,
                           const char *output_name, const Placed *placed, std::uint64_t *written) {
    const ZipDirectory &directory = original->directory;
    std::uint64_t directory_offset = *written;
    std::uint64_t at = directory.offset;
    for (std::uint64_t i = 0; i < directory.entries; i++) {
        if (read_zip_member(original->stream, directory, &at, member) != ZIP_READ) {
            return REWRITE_READ_FAILED;
        }
        member->offset = placed[i].offset;
        ZipEntry &entry = member->entry;
        if (placed[i].rewritten) {
            entry.compressed = placed[i].compressed;
            entry.uncompressed = placed[i].uncompressed;
            entry.crc = placed[i].crc;
            entry.flags = placed[i].flags;
            entry.time = placed[i].when.time;
            entry.date = placed[i].when.date;
            stamp_zip_times(entry.extra, entry.extra_length, placed[i].when);
            if (original->model_named_after_archive) {
                name_after(output_name, &entry);
            }
        }
        if (!write_zip_central(out, *member, written)) {
            return REWRITE_WRITE_FAILED;
        }
    }
    return write_zip_end(out, directory.entries, directory_offset, *written - directory_offset,
                         directory.comment, directory.comment_length, written)
               ? REWRITE_DONE
               : REWRITE_WRITE_FAILED;
}

int rewrite_archive(Archive *original, std::FILE *output, const char *output_name,
                    RewriteSettings settings) {
    static MemberHeaders headers;
    auto *placed = static_cast<Placed *>(
        std::calloc(static_cast<std::size_t>(original->directory.entries) + 1, sizeof(Placed)));
    if (placed == nullptr) {
        return REWRITE_OUT_OF_MEMORY;
    }
    std::uint64_t written = 0;
    int status = write_members(original, &headers, output, output_name, settings, placed, &written);
    if (status == REWRITE_DONE) {
        status = write_directory(original, &headers.member, output, output_name, placed, &written);
    }
    std::free(placed);
    return status;
}

int unpack_only_model(Archive *original, std::FILE **unpacked) {
    *unpacked = nullptr;
    static MemberHeaders headers;
    ZipMember &member = headers.member;
    const ZipDirectory &directory = original->directory;
    std::uint64_t at = directory.offset;
    for (std::uint64_t i = 0; i < directory.entries; i++) {
        if (read_zip_member(original->stream, directory, &at, &member) != ZIP_READ) {
            return REWRITE_READ_FAILED;
        }
        if (!is_model(member.entry)) {
            continue;
        }
        std::FILE *scratch = open_scratch_file();
        if (scratch == nullptr) {
            return REWRITE_WRITE_FAILED;
        }
        int status = read_zip_local(original->stream, member, &headers.local) == ZIP_READ &&
                             seek_stream(original->stream, headers.local.data_offset)
                         ? unpack_member_data(original->stream, member.entry, scratch)
                         : REWRITE_READ_FAILED;
        if (status == ARCHIVE_MEMBER_DAMAGED) {
            std::memcpy(original->damaged_member, member.entry.name, member.entry.name_length + 1);
        }
        if (status != REWRITE_DONE) {
            std::fclose(scratch);
            return status;
        }
        std::rewind(scratch);
        *unpacked = scratch;
        return REWRITE_DONE;
    }
    return REWRITE_READ_FAILED;
}

int unpack_model(Archive *original, std::FILE *output, const char *, RewriteSettings settings) {
    std::FILE *unpacked = nullptr;
    int status = unpack_only_model(original, &unpacked);
    if (status == REWRITE_DONE) {
        status = rewrite_model(unpacked, output, settings);
        std::fclose(unpacked);
    }
    return status;
}

int pack_model(std::FILE *original, std::FILE *output, const char *output_name,
               RewriteSettings settings) {
    static MemberHeaders headers;
    std::FILE *rewritten = open_scratch_file();
    if (rewritten == nullptr) {
        return REWRITE_WRITE_FAILED;
    }
    int status = rewrite_model(original, rewritten, into_scratch(settings));
    if (status == REWRITE_DONE) {
        headers = {};
        ZipMember &member = headers.member;
        member.made_by = 20;
        member.entry.needed = 20;
        member.entry.method = ZIP_DEFLATED;
        name_after(output_name, &member.entry);
        std::uint64_t written = 0;
        status = write_model_member(rewritten, &headers, zip_time_now(), output, &written);
        std::uint64_t directory_offset = written;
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
