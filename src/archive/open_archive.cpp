#include "archive/archive.h"

#include "archive/member_names.h"
#include "archive/new_member_data.h"
#include "files/system.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

static int archive_status(int read) {
    return read == ZIP_UNREADABLE ? ARCHIVE_UNREADABLE : ARCHIVE_DAMAGED;
}

// The bytes of the archive one member takes: its local header, data and descriptor.
struct Span {
    std::uint64_t start;
    std::uint64_t end;
};

// Whether the member's local header, read into *local, says what its central one does, and its
// data and descriptor lie before the directory; *span is set to the bytes it takes.
static int check_local(std::FILE *stream, const ZipDirectory &directory, const ZipMember &member,
                       ZipLocal *local, Span *span) {
    int read = read_zip_local(stream, member, local);
    if (read != ZIP_READ) {
        return archive_status(read);
    }
    const ZipEntry &central = member.entry;
    const ZipEntry &own = local->entry;
    bool agree = own.name_length == central.name_length &&
                 std::memcmp(own.name, central.name, central.name_length) == 0 &&
                 own.method == central.method &&
                 (own.flags & ZIP_ENCRYPTED) == (central.flags & ZIP_ENCRYPTED);
    if ((own.flags & ZIP_DATA_DESCRIPTOR) == 0) {
        agree = agree && own.crc == central.crc && own.compressed == central.compressed &&
                own.uncompressed == central.uncompressed;
    }
    std::uint64_t data_offset = local->data_offset;
    if (!agree || data_offset > directory.offset ||
        central.compressed > directory.offset - data_offset) {
        return ARCHIVE_DAMAGED;
    }
    std::uint64_t descriptor = 0;
    read = measure_zip_descriptor(stream, *local, data_offset + central.compressed, &descriptor);
    if (read != ZIP_READ) {
        return archive_status(read);
    }
    *span = {member.offset, data_offset + central.compressed + descriptor};
    return span->end <= directory.offset ? ARCHIVE_OPENED : ARCHIVE_DAMAGED;
}

// Whether any two members take some of the same bytes, as in an archive bomb that makes many
// entries of one member: unzip refuses those as overlapped, and so does this program.
static bool members_overlap(Span *spans, std::uint64_t count) {
    std::sort(spans, spans + count, [](const Span &a, const Span &b) { return a.start < b.start; });
    for (std::uint64_t i = 1; i < count; i++) {
        if (spans[i].start < spans[i - 1].end) {
            return true;
        }
    }
    return false;
}

// Whether the archive starts as the first part of a split archive does, with the signature
// of a split archive before its first local header.
static bool starts_as_first_part(std::FILE *stream) {
    unsigned char start[4] = {};
    return seek_stream(stream, 0) && std::fread(start, 1, sizeof start, stream) == sizeof start &&
           std::memcmp(start, "PK\x07\x08", sizeof start) == 0;
}

// Checks one member whose central header has been read: its local header, and, for a model,
// that it can be read and, into_archive, rewritten into a new archive. Counts the models.
static int check_member(std::FILE *stream, const char *name, bool into_archive,
                        const ZipMember &member, ZipLocal *local, Archive *archive, Span *span) {
    if (member.disk != 0) {
        return ARCHIVE_SPLIT;
    }
    int checked = check_local(stream, archive->directory, member, local, span);
    if (checked != ARCHIVE_OPENED || !is_model(member.entry)) {
        return checked;
    }
    if ((member.entry.flags & ZIP_ENCRYPTED) != 0) {
        return ARCHIVE_ENCRYPTED;
    }
    if (member.entry.method != ZIP_STORED && member.entry.method != ZIP_DEFLATED) {
        return ARCHIVE_UNKNOWN_METHOD;
    }
    // Its new local header is written before its sizes are known, with a ZIP64 field for
    // them when it is this long, beside the extra fields it has.
    if (into_archive && member.entry.uncompressed >= MAY_NEED_ZIP64 &&
        !zip_local_has_room_for_zip64(local->entry.extra_length)) {
        return ARCHIVE_HEADER_FULL;
    }
    archive->model_named_after_archive = named_after(member.entry, name);
    archive->models++;
    return ARCHIVE_OPENED;
}

// Reads and checks every member the directory lists, each into spans[i], and counts the
// models.
static int check_members(std::FILE *stream, const char *name, bool into_archive, Archive *archive,
                         Span *spans) {
    static ZipMember member;
    static ZipLocal local;
    const ZipDirectory &directory = archive->directory;
    std::uint64_t at = directory.offset;
    for (std::uint64_t i = 0; i < directory.entries; i++) {
        int read = read_zip_member(stream, directory, &at, &member);
        if (read != ZIP_READ) {
            return archive_status(read);
        }
        int checked = check_member(stream, name, into_archive, member, &local, archive, &spans[i]);
        if (checked != ARCHIVE_OPENED) {
            return checked;
        }
    }
    if (at != directory.offset + directory.size || members_overlap(spans, directory.entries)) {
        return ARCHIVE_DAMAGED;
    }
    return ARCHIVE_OPENED;
}

int open_archive(std::FILE *stream, const char *name, bool into_archive, Archive *archive) {
    archive->stream = stream;
    archive->models = 0;
    archive->model_named_after_archive = false;
    archive->damaged_member[0] = '\0';
    std::uint64_t size = 0;
    plain_file_size(stream, &size);
    ZipDirectory &directory = archive->directory;
    int read = read_zip_directory(stream, size, &directory);
    if (read == ZIP_DAMAGED && starts_as_first_part(stream)) {
        return ARCHIVE_SPLIT;
    }
    if (read != ZIP_READ) {
        return archive_status(read);
    }
    if (directory.split) {
        return ARCHIVE_SPLIT;
    }
    // Each entry takes a central header of its own, so a directory too short for the entries
    // it claims is damaged; room for their spans is made only once that is known.
    if (directory.entries > directory.size / ZIP_CENTRAL_SIZE) {
        return ARCHIVE_DAMAGED;
    }
    auto *spans = static_cast<Span *>(
        std::malloc(static_cast<std::size_t>(directory.entries + 1) * sizeof(Span)));
    if (spans == nullptr) {
        return ARCHIVE_OUT_OF_MEMORY;
    }
    int checked = check_members(stream, name, into_archive, archive, spans);
    std::free(spans);
    if (checked != ARCHIVE_OPENED) {
        return checked;
    }
    if (archive->models == 0) {
        return ARCHIVE_WITHOUT_MODEL;
    }
    archive->model_named_after_archive = archive->models == 1 && archive->model_named_after_archive;
    return ARCHIVE_OPENED;
}
