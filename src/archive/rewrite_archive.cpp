#include "archive/archive.h"

#include "archive/member_data.h"
#include "archive/member_names.h"
#include "archive/new_member_data.h"
#include "common/write_all.h"
#include "files/system.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

// Whole stretches of an archive are copied this much at a time.
constexpr std::size_t PIECE = 64 * 1024;

// The headers of the member being worked on: its central one and its local one.
struct MemberHeaders {
    ZipMember member;
    ZipLocal local;
};

// The new archive as it is written: its stream, the bytes written so far, and whether it can
// go back to fill in a local header once its member's CRC and sizes are known (a file can; a
// pipe or a device, written directly, cannot, so a data descriptor follows the data there).
struct NewArchive {
    std::FILE *out;
    std::uint64_t written;
    bool seekable;
};

static NewArchive new_archive(std::FILE *out) {
    std::uint64_t size = 0;
    return {out, 0, plain_file_size(out, &size)};
}

// The member being read and the one being written: one at a time.
static MemberReader reader;
static MemberWriter writer;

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

// The length of a model read from a pipe.
constexpr std::uint64_t LENGTH_UNKNOWN = UINT64_MAX;

// Whether the new local header of a member rewritten from a model of that length takes a
// ZIP64 field: where its sizes may need one, and where the original's had one and there is
// room for both sizes in it, so that the member keeps the fields it had.
static bool takes_zip64(std::uint64_t original_length, const ZipLocal &local) {
    return original_length >= MAY_NEED_ZIP64 ||
           (local.zip64 && zip_local_has_room_for_zip64(local.entry.extra_length));
}

// Rewrites the model that input reads into the new archive as a member: its local header
// first, the headers' fields giving its name and extra fields, then its data as the rewriter
// makes it, stored or deflated, and then its CRC and sizes, filled into the header or in a
// data descriptor after the data. original_length is the model's, or LENGTH_UNKNOWN.
// Gives the member its new CRC, sizes and time, the times of its local extra fields too.
static int write_model_member(const ModelInput &input, std::uint64_t original_length,
                              MemberHeaders *headers, const ZipTime &now, RewriteSettings settings,
                              NewArchive *archive) {
    ZipEntry &entry = headers->member.entry;
    entry.crc = 0;
    entry.compressed = 0;
    entry.uncompressed = 0;
    entry.flags = static_cast<std::uint16_t>(archive->seekable ? entry.flags & ~ZIP_DATA_DESCRIPTOR
                                                               : entry.flags | ZIP_DATA_DESCRIPTOR);
    entry.time = now.time;
    entry.date = now.date;
    ZipEntry &local = headers->local.entry;
    stamp_zip_times(local.extra, local.extra_length, now);
    bool zip64 = takes_zip64(original_length, headers->local);
    std::uint64_t header_at = archive->written;
    if (!write_zip_local(archive->out, entry, local.extra, local.extra_length, zip64,
                         &archive->written)) {
        return REWRITE_WRITE_FAILED;
    }
    ModelOutput output = {};
    int status = start_member_writer(&writer, archive->out, entry.method == ZIP_DEFLATED,
                                     original_length == LENGTH_UNKNOWN ? 0 : original_length,
                                     settings, &output);
    if (status == REWRITE_DONE) {
        status = rewrite_model(input, output, settings);
    }
    // A failed write as the writer explains it (out of memory), and never as a success.
    if (status == REWRITE_WRITE_FAILED && member_writer_status(writer) != REWRITE_DONE) {
        status = member_writer_status(writer);
    }
    PackedData data = {};
    if (status == REWRITE_DONE) {
        status = finish_member_writer(&writer, &data);
    }
    end_member_writer(&writer);
    if (status != REWRITE_DONE) {
        return status;
    }
    entry.crc = data.crc;
    entry.uncompressed = data.uncompressed;
    entry.compressed = data.compressed;
    archive->written += data.compressed;
    bool completed = archive->seekable
                         ? fill_zip_local(archive->out, header_at, entry, zip64) &&
                               seek_stream(archive->out, archive->written)
                         : write_zip_descriptor(archive->out, entry, zip64, &archive->written);
    return completed ? REWRITE_DONE : REWRITE_WRITE_FAILED;
}

// Starts reading the model member whose headers have been read, into *input.
static int start_reading_member(std::FILE *archive, const MemberHeaders &headers,
                                ModelInput *input) {
    return start_member_reader(&reader, archive, headers.local.data_offset, headers.member.entry,
                               input);
}

// A failed read as the member's reader explains it (damaged, out of memory); a reader that
// found nothing wrong, or never started, leaves it a failed read, never a success.
static int explained(int status) {
    int found = member_reader_status(reader);
    return status == REWRITE_READ_FAILED && found != REWRITE_DONE ? found : status;
}

// A number no model can hold, met in a model member, as the member's damage where the rest
// of it shows some: a damaged member reads as any bytes, so its CRC and length are checked
// before the line is blamed.
static int blamed(int status) {
    if (status == REWRITE_NUMBER_UNUSABLE &&
        read_member_to_end(&reader) == ARCHIVE_MEMBER_DAMAGED) {
        return ARCHIVE_MEMBER_DAMAGED;
    }
    return status;
}

// Copies a member that is no model as it is stored: its local header, data and descriptor.
static int copy_member(std::FILE *archive, const MemberHeaders &headers, NewArchive *out) {
    const ZipMember &member = headers.member;
    std::uint64_t data_end = headers.local.data_offset + member.entry.compressed;
    std::uint64_t descriptor = 0;
    if (measure_zip_descriptor(archive, headers.local, data_end, &descriptor) != ZIP_READ ||
        !seek_stream(archive, member.offset)) {
        return REWRITE_READ_FAILED;
    }
    return copy_bytes(archive, data_end + descriptor - member.offset, out->out, &out->written);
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

// Names the member found damaged, by its name in the original, when status says one was.
static void note_damage(Archive *original, const char *name, int status) {
    if (status == ARCHIVE_MEMBER_DAMAGED) {
        std::memcpy(original->damaged_member, name, std::strlen(name) + 1);
    }
}

// Rewrites the model member whose headers have been read into out, straight from the
// original archive, and says in *placed what it became.
static int write_rewritten_member(Archive *original, MemberHeaders *headers, NewArchive *out,
                                  const char *output_name, RewriteSettings settings,
                                  Placed *placed) {
    ZipEntry &entry = headers->member.entry;
    std::uint64_t declared = entry.uncompressed;
    ModelInput input = {};
    int status = start_reading_member(original->stream, *headers, &input);
    ZipTime now = zip_time_now();
    if (status == REWRITE_DONE) {
        if (original->model_named_after_archive) {
            // The local header's extra fields are its own, and lose their old name too.
            name_after(output_name, &entry);
            name_after(output_name, &headers->local.entry);
        }
        status =
            blamed(explained(write_model_member(input, declared, headers, now, settings, out)));
    }
    end_member_reader(&reader);
    *placed = {
        placed->offset, entry.compressed, entry.uncompressed, entry.crc, entry.flags, now, true};
    return status;
}

// Writes the archive's members in their order, each model rewritten, into out.
static int write_members(Archive *original, MemberHeaders *headers, NewArchive *out,
                         const char *output_name, RewriteSettings settings, Placed *placed) {
    const ZipDirectory &directory = original->directory;
    std::uint64_t at = directory.offset;
    for (std::uint64_t i = 0; i < directory.entries; i++) {
        if (read_zip_member(original->stream, directory, &at, &headers->member) != ZIP_READ ||
            read_zip_local(original->stream, headers->member, &headers->local) != ZIP_READ) {
            return REWRITE_READ_FAILED;
        }
        placed[i].offset = out->written;
        // The name as it was, for the report should the member be found damaged.
        static char name[ZIP_FIELD_CAPACITY + 1];
        std::memcpy(name, headers->member.entry.name, headers->member.entry.name_length + 1);
        int status =
            is_model(headers->member.entry)
                ? write_rewritten_member(original, headers, out, output_name, settings, &placed[i])
                : copy_member(original->stream, *headers, out);
        note_damage(original, name, status);
        if (status != REWRITE_DONE) {
            return status;
        }
    }
    return REWRITE_DONE;
}

// Writes the central directory, each member's header as it was but for where the member now
// is and what a rewritten one became, then the end records.
static int write_directory(Archive *original, ZipMember *member, NewArchive *out,
                           const char *output_name, const Placed *placed) {
    const ZipDirectory &directory = original->directory;
    std::uint64_t directory_offset = out->written;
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
        if (!write_zip_central(out->out, *member, &out->written)) {
            return REWRITE_WRITE_FAILED;
        }
    }
    return write_zip_end(out->out, directory.entries, directory_offset,
                         out->written - directory_offset, directory.comment,
                         directory.comment_length, &out->written)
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
    NewArchive out = new_archive(output);
    int status = write_members(original, &headers, &out, output_name, settings, placed);
    if (status == REWRITE_DONE) {
        status = write_directory(original, &headers.member, &out, output_name, placed);
    }
    std::free(placed);
    return status;
}

// The headers of the model open_only_model opened.
static MemberHeaders only_model;

int open_only_model(Archive *original, ModelInput *model) {
    // Until the member's reader starts, closing finds a failed read, whatever it found before.
    reader.status = REWRITE_READ_FAILED;
    ZipMember &member = only_model.member;
    const ZipDirectory &directory = original->directory;
    std::uint64_t at = directory.offset;
    for (std::uint64_t i = 0; i < directory.entries; i++) {
        if (read_zip_member(original->stream, directory, &at, &member) != ZIP_READ) {
            break;
        }
        if (is_model(member.entry)) {
            return read_zip_local(original->stream, member, &only_model.local) == ZIP_READ
                       ? start_reading_member(original->stream, only_model, model)
                       : REWRITE_READ_FAILED;
        }
    }
    return REWRITE_READ_FAILED;
}

int close_only_model(Archive *original) {
    int status = member_reader_status(reader);
    end_member_reader(&reader);
    note_damage(original, only_model.member.entry.name, status);
    return status;
}

int unpack_model(Archive *original, std::FILE *output, const char *, RewriteSettings settings) {
    ModelInput input = {};
    int status = open_only_model(original, &input);
    if (status == REWRITE_DONE) {
        status = blamed(rewrite_model(input, new_model_stream(output), settings));
    }
    int read = close_only_model(original);
    return status == REWRITE_DONE ? read : explained(status);
}

int pack_model(const ModelInput &original, std::FILE *output, const char *output_name,
               RewriteSettings settings) {
    static MemberHeaders headers;
    headers = {};
    ZipMember &member = headers.member;
    member.made_by = 20;
    member.entry.needed = 20;
    member.entry.method = ZIP_DEFLATED;
    name_after(output_name, &member.entry);
    std::uint64_t length = 0;
    bool known = original.read == nullptr && plain_file_size(original.stream, &length);
    NewArchive out = new_archive(output);
    int status = write_model_member(original, known ? length : LENGTH_UNKNOWN, &headers,
                                    zip_time_now(), settings, &out);
    std::uint64_t directory_offset = out.written;
    if (status == REWRITE_DONE &&
        (!write_zip_central(output, member, &out.written) ||
         !write_zip_end(output, 1, directory_offset, out.written - directory_offset, "", 0,
                        &out.written))) {
        status = REWRITE_WRITE_FAILED;
    }
    return status;
}
