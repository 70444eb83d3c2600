#include "archive/archive.h"

#include "archive/member_data.h"
#include "archive/member_names.h"
#include "archive/new_member_data.h"
#include "common/write_all.h"
#include "files/system.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Whole stretches of an archive are copied this much at a time.
constexpr std::size_t PIECE = 64 * 1024;

// The new archive as it is written: its stream, the bytes written so far, and whether it can
// go back to fill in a local header once its member's CRC and sizes are known (a file can; a
// pipe or a device, written directly, cannot, so a data descriptor follows the data there).
struct NewArchive {
    std::FILE *out;
    std::uint64_t written;
    bool seekable;
};

NewArchive new_archive(std::FILE *out) {
    std::uint64_t size = 0;
    return {out, 0, plain_file_size(out, &size)};
}

// Copies length bytes from in, where it is, to out; counts them in *written.
ArchiveRewrite copy_bytes(std::FILE *in, std::uint64_t length, std::FILE *out,
                          std::uint64_t *written) {
    static char piece[PIECE];
    while (length > 0) {
        std::size_t wanted = length < PIECE ? static_cast<std::size_t>(length) : PIECE;
        if (std::fread(piece, 1, wanted, in) != wanted) {
            return ArchiveRewrite::READ_FAILED;
        }
        if (!write_all(out, piece, wanted)) {
            return ArchiveRewrite::WRITE_FAILED;
        }
        length -= wanted;
        *written += wanted;
    }
    return ArchiveRewrite::REWRITTEN;
}

// How writing a member's data went, as the archive's rewrite ends.
ArchiveRewrite as_archive_rewrite(MemberWrite written) {
    switch (written) {
    case MemberWrite::WRITTEN:
        return ArchiveRewrite::REWRITTEN;
    case MemberWrite::OUT_OF_MEMORY:
        return ArchiveRewrite::OUT_OF_MEMORY;
    default:
        return ArchiveRewrite::WRITE_FAILED;
    }
}

// What reading a member found, as the archive's rewrite ends.
ArchiveRewrite as_archive_rewrite(MemberRead read) {
    switch (read) {
    case MemberRead::READ:
        return ArchiveRewrite::REWRITTEN;
    case MemberRead::OUT_OF_MEMORY:
        return ArchiveRewrite::OUT_OF_MEMORY;
    case MemberRead::DAMAGED:
        return ArchiveRewrite::MEMBER_DAMAGED;
    default:
        return ArchiveRewrite::READ_FAILED;
    }
}

// The length of a model read from a pipe.
constexpr std::uint64_t LENGTH_UNKNOWN = UINT64_MAX;

// Whether the new local header of a member rewritten from a model of that length takes a
// ZIP64 field: where its sizes may need one, and where the original's had one and there is
// room for both sizes in it, so that the member keeps the fields it had.
bool takes_zip64(std::uint64_t original_length, const ZipLocal &local) {
    return original_length >= MAY_NEED_ZIP64 ||
           (local.zip64 && zip_local_has_room_for_zip64(local.entry.extra_length));
}

// Gives a rewritten member's header, local or central, what rewriting made of it: its flags,
// time, CRC and sizes, the times its extra fields hold, and the new name where it takes one.
void renew_header(const Renewal &renewal, const MemberWork &work, ZipEntry *entry) {
    entry->flags = renewal.flags;
    entry->time = renewal.when.time;
    entry->date = renewal.when.date;
    entry->crc = renewal.crc;
    entry->compressed = renewal.compressed;
    entry->uncompressed = renewal.uncompressed;
    stamp_zip_times(entry->extra, entry->extra_length, renewal.when);
    if (work.renames) {
        give_member_name(work.new_name, work.new_name_length, entry);
    }
}

// Rewrites the model that input reads into the new archive as a member whose local header is
// work's: that header first, renewed at now with no CRC or sizes yet, then its data as the
// rewriter makes it, stored or deflated, and then its CRC and sizes, filled into the header or
// in a data descriptor after the data; *renewal is what its headers say of it anew.
// original_length is the model's, or LENGTH_UNKNOWN.
ArchiveRewrite write_model_member(const ModelInput &input, std::uint64_t original_length,
                                  const ZipTime &now, RewriteSettings settings, MemberWork *work,
                                  Renewal *renewal, NewArchive *archive) {
    ZipEntry &entry = work->local.entry;
    auto flags = static_cast<std::uint16_t>(archive->seekable ? entry.flags & ~ZIP_DATA_DESCRIPTOR
                                                              : entry.flags | ZIP_DATA_DESCRIPTOR);
    *renewal = {now, 0, 0, 0, flags};
    renew_header(*renewal, *work, &entry);
    bool zip64 = takes_zip64(original_length, work->local);
    std::uint64_t header_at = archive->written;
    if (!write_zip_local(archive->out, entry, entry.extra, entry.extra_length, zip64,
                         &archive->written)) {
        return ArchiveRewrite::WRITE_FAILED;
    }
    ModelOutput output = {};
    MemberWriter *writer = &work->writer;
    ArchiveRewrite status = as_archive_rewrite(start_member_writer(
        writer, archive->out, entry.method == ZIP_DEFLATED,
        original_length == LENGTH_UNKNOWN ? 0 : original_length, settings, &output));
    if (status == ArchiveRewrite::REWRITTEN) {
        work->outcome = rescale_model(input, output, settings);
        status = as_archive_rewrite(work->outcome.status);
    }
    // A failed write as the writer explains it (out of memory), and never as a success.
    if (status == ArchiveRewrite::WRITE_FAILED &&
        member_writer_status(*writer) != MemberWrite::WRITTEN) {
        status = as_archive_rewrite(member_writer_status(*writer));
    }
    PackedData data = {};
    if (status == ArchiveRewrite::REWRITTEN) {
        status = as_archive_rewrite(finish_member_writer(writer, &data));
    }
    end_member_writer(writer);
    if (status != ArchiveRewrite::REWRITTEN) {
        return status;
    }
    renewal->crc = entry.crc = data.crc;
    renewal->uncompressed = entry.uncompressed = data.uncompressed;
    renewal->compressed = entry.compressed = data.compressed;
    archive->written += data.compressed;
    bool completed = archive->seekable
                         ? fill_zip_local(archive->out, header_at, entry, zip64) &&
                               seek_stream(archive->out, archive->written)
                         : write_zip_descriptor(archive->out, entry, zip64, &archive->written);
    return completed ? ArchiveRewrite::REWRITTEN : ArchiveRewrite::WRITE_FAILED;
}

// Reads the local header of the indexed model member into work and starts reading its data,
// into *input, by what its central header says of it.
ArchiveRewrite start_reading_member(std::FILE *archive, const IndexedMember &member,
                                    MemberWork *work, ModelInput *input) {
    if (read_zip_local(archive, member.local_at, &work->local) != ZipRead::READ) {
        return ArchiveRewrite::READ_FAILED;
    }
    ZipEntry &entry = work->local.entry;
    entry.needed = member.needed;
    entry.flags = member.flags;
    entry.crc = member.crc;
    entry.compressed = member.compressed;
    entry.uncompressed = member.uncompressed;
    return as_archive_rewrite(
        start_member_reader(&work->reader, archive, member.data_at, entry, input));
}

// A failed read as the member's reader explains it (damaged, out of memory); a reader that
// found nothing wrong, or never started, leaves it a failed read, never a success.
ArchiveRewrite explained(const MemberReader &reader, ArchiveRewrite status) {
    MemberRead found = member_reader_status(reader);
    return status == ArchiveRewrite::READ_FAILED && found != MemberRead::READ
               ? as_archive_rewrite(found)
               : status;
}

// A number no model can hold, met in a model member, as the member's damage where the rest
// of it shows some: a damaged member reads as any bytes, so its CRC and length are checked
// before the line is blamed.
ArchiveRewrite blamed(MemberReader *reader, ArchiveRewrite status) {
    if (status == ArchiveRewrite::NUMBER_UNUSABLE &&
        read_member_to_end(reader) == MemberRead::DAMAGED) {
        return ArchiveRewrite::MEMBER_DAMAGED;
    }
    return status;
}

// Copies a member that is no model as it is stored: its local header, data and descriptor.
ArchiveRewrite copy_member(std::FILE *archive, const IndexedMember &member, NewArchive *out) {
    if (!seek_stream(archive, member.local_at)) {
        return ArchiveRewrite::READ_FAILED;
    }
    return copy_bytes(archive, member.end - member.local_at, out->out, &out->written);
}

/* ---- The three ways ---- */

// Names the member found damaged, by its name in the original, when status says one was.
void note_damage(Archive *original, const char *name, ArchiveRewrite status) {
    if (status == ArchiveRewrite::MEMBER_DAMAGED) {
        std::memcpy(original->damaged_member, name, std::strlen(name) + 1);
    }
}

// Rewrites the indexed model member into out, straight from the original archive, its new
// name decided once, here, where it takes one.
ArchiveRewrite write_rewritten_member(Archive *original, IndexedMember *member, NewArchive *out,
                                      const char *output_name, RewriteSettings settings) {
    MemberWork *work = &original->work;
    ModelInput input = {};
    ArchiveRewrite status = start_reading_member(original->stream, *member, work, &input);
    ZipTime now = zip_time_now();
    if (status == ArchiveRewrite::REWRITTEN) {
        const ZipEntry &entry = work->local.entry;
        // The name as it was, for the report should the member be found damaged.
        std::memcpy(original->damaged_member, entry.name, entry.name_length + 1);
        work->renames = original->model_named_after_archive &&
                        new_member_name(output_name, entry, work->new_name, &work->new_name_length);
        status = blamed(
            &work->reader,
            explained(work->reader, write_model_member(input, member->uncompressed, now, settings,
                                                       work, &member->renewal, out)));
    }
    end_member_reader(&work->reader);
    if (status != ArchiveRewrite::MEMBER_DAMAGED) {
        original->damaged_member[0] = '\0';
    }
    return status;
}

// Writes the archive's members in their order, each model rewritten, into out.
ArchiveRewrite write_members(Archive *original, NewArchive *out, const char *output_name,
                             RewriteSettings settings) {
    for (std::uint64_t i = 0; i < original->directory.entries; i++) {
        IndexedMember *member = &original->members[i];
        member->new_at = out->written;
        ArchiveRewrite status =
            member->model ? write_rewritten_member(original, member, out, output_name, settings)
                          : copy_member(original->stream, *member, out);
        if (status != ArchiveRewrite::REWRITTEN) {
            return status;
        }
    }
    return ArchiveRewrite::REWRITTEN;
}

// Writes the central directory, each member's header read again and written as it was but for
// where the member now is and what a rewritten one became, then the end records.
ArchiveRewrite write_directory(Archive *original, NewArchive *out) {
    const ZipDirectory &directory = original->directory;
    ZipMember *member = &original->work.member;
    std::uint64_t directory_offset = out->written;
    std::uint64_t at = directory.offset;
    for (std::uint64_t i = 0; i < directory.entries; i++) {
        if (read_zip_member(original->stream, directory, &at, member) != ZipRead::READ) {
            return ArchiveRewrite::READ_FAILED;
        }
        const IndexedMember &indexed = original->members[i];
        member->offset = indexed.new_at;
        if (indexed.model) {
            renew_header(indexed.renewal, original->work, &member->entry);
        }
        if (!write_zip_central(out->out, *member, &out->written)) {
            return ArchiveRewrite::WRITE_FAILED;
        }
    }
    return write_zip_end(out->out, directory.entries, directory_offset,
                         out->written - directory_offset, directory.comment,
                         directory.comment_length, &out->written)
               ? ArchiveRewrite::REWRITTEN
               : ArchiveRewrite::WRITE_FAILED;
}

} // namespace

ArchiveRewrite as_archive_rewrite(RewriteStatus rewritten) {
    switch (rewritten) {
    case RewriteStatus::REWRITTEN:
        return ArchiveRewrite::REWRITTEN;
    case RewriteStatus::READ_FAILED:
        return ArchiveRewrite::READ_FAILED;
    case RewriteStatus::WRITE_FAILED:
        return ArchiveRewrite::WRITE_FAILED;
    case RewriteStatus::OUT_OF_MEMORY:
        return ArchiveRewrite::OUT_OF_MEMORY;
    default:
        return ArchiveRewrite::NUMBER_UNUSABLE;
    }
}

ArchiveRewrite rewrite_archive(Archive *original, std::FILE *output, const char *output_name,
                               RewriteSettings settings) {
    original->work.renames = false;
    NewArchive out = new_archive(output);
    ArchiveRewrite status = write_members(original, &out, output_name, settings);
    return status == ArchiveRewrite::REWRITTEN ? write_directory(original, &out) : status;
}

ArchiveRewrite open_only_model(Archive *original, ModelInput *model) {
    MemberWork *work = &original->work;
    // Until the member's reader starts, closing finds a failed read, whatever it found before.
    work->reader.status = MemberRead::READ_FAILED;
    for (std::size_t i = 0; i < original->directory.entries; i++) {
        if (original->members[i].model) {
            return start_reading_member(original->stream, original->members[i], work, model);
        }
    }
    return ArchiveRewrite::READ_FAILED;
}

ArchiveRewrite close_only_model(Archive *original) {
    MemberWork *work = &original->work;
    ArchiveRewrite status = as_archive_rewrite(member_reader_status(work->reader));
    end_member_reader(&work->reader);
    note_damage(original, work->local.entry.name, status);
    return status;
}

ArchiveRewrite unpack_model(Archive *original, std::FILE *output, const char *,
                            RewriteSettings settings) {
    ModelInput input = {};
    ArchiveRewrite status = open_only_model(original, &input);
    MemberReader *reader = &original->work.reader;
    if (status == ArchiveRewrite::REWRITTEN) {
        original->work.outcome = rescale_model(input, new_model_stream(output), settings);
        status = blamed(reader, as_archive_rewrite(original->work.outcome.status));
    }
    ArchiveRewrite read = close_only_model(original);
    return status == ArchiveRewrite::REWRITTEN ? read : explained(*reader, status);
}

ArchiveRewrite pack_model(const ModelInput &original, std::FILE *output, const char *output_name,
                          RewriteSettings settings, MemberWork *work) {
    ZipLocal &local = work->local;
    local = {};
    local.entry.needed = 20;
    local.entry.method = ZIP_DEFLATED;
    work->renames =
        new_member_name(output_name, local.entry, work->new_name, &work->new_name_length);
    std::uint64_t length = 0;
    bool known = original.read == nullptr && plain_file_size(original.stream, &length);
    NewArchive out = new_archive(output);
    Renewal renewal = {};
    ArchiveRewrite status = write_model_member(original, known ? length : LENGTH_UNKNOWN,
                                               zip_time_now(), settings, work, &renewal, &out);
    ZipMember &member = work->member;
    member = {};
    member.made_by = 20;
    member.entry.needed = 20;
    member.entry.method = ZIP_DEFLATED;
    renew_header(renewal, *work, &member.entry);
    std::uint64_t directory_offset = out.written;
    if (status == ArchiveRewrite::REWRITTEN &&
        (!write_zip_central(output, member, &out.written) ||
         !write_zip_end(output, 1, directory_offset, out.written - directory_offset, "", 0,
                        &out.written))) {
        status = ArchiveRewrite::WRITE_FAILED;
    }
    return status;
}
