#include "archive/archive.h"

#include "archive/member_names.h"
#include "archive/new_member_data.h"
#include "files/system.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// The bytes of the archive one member takes: its local header, data and descriptor.
struct Span {
    std::uint64_t start;
    std::uint64_t end;
};

ArchiveOpening archive_status(ZipRead read) {
    return read == ZipRead::UNREADABLE ? ArchiveOpening::UNREADABLE : ArchiveOpening::DAMAGED;
}

// Whether the member's local header, read into *local, says what its central one does, and its
// data and descriptor lie before the directory; *indexed is given where they are.
ArchiveOpening check_local(std::FILE *stream, const ZipDirectory &directory,
                           const ZipMember &member, ZipLocal *local, IndexedMember *indexed) {
    ZipRead read = read_zip_local(stream, member.offset, local);
    if (read != ZipRead::READ) {
        return archive_status(read);
    }
    const ZipEntry &central = member.entry;
    const ZipEntry &local_entry = local->entry;
    bool agree = local_entry.name_length == central.name_length &&
                 std::memcmp(local_entry.name, central.name, central.name_length) == 0 &&
                 local_entry.method == central.method &&
                 (local_entry.flags & ZIP_ENCRYPTED) == (central.flags & ZIP_ENCRYPTED);
    if ((local_entry.flags & ZIP_DATA_DESCRIPTOR) == 0) {
        agree = agree && local_entry.crc == central.crc &&
                local_entry.compressed == central.compressed &&
                local_entry.uncompressed == central.uncompressed;
    }
    std::uint64_t data_offset = local->data_offset;
    if (!agree || data_offset > directory.offset ||
        central.compressed > directory.offset - data_offset) {
        return ArchiveOpening::DAMAGED;
    }
    std::uint64_t descriptor = 0;
    read = measure_zip_descriptor(stream, *local, data_offset + central.compressed, &descriptor);
    if (read != ZipRead::READ) {
        return archive_status(read);
    }
    indexed->local_at = member.offset;
    indexed->data_at = data_offset;
    indexed->end = data_offset + central.compressed + descriptor;
    return indexed->end <= directory.offset ? ArchiveOpening::OPENED : ArchiveOpening::DAMAGED;
}

// Whether any two members take some of the same bytes, as in an archive bomb that makes many
// entries of one member: unzip refuses those as overlapped, and so does this program.
bool members_overlap(Span *spans, std::uint64_t count) {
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
bool starts_as_first_part(std::FILE *stream) {
    unsigned char start[4] = {};
    return seek_stream(stream, 0) && std::fread(start, 1, sizeof start, stream) == sizeof start &&
           std::memcmp(start, "PK\x07\x08", sizeof start) == 0;
}

// Checks one member whose central header has been read: its local header, and, for a model,
// that it can be read and, into_archive, rewritten into a new archive. Counts the models and
// indexes the member.
ArchiveOpening check_member(std::FILE *stream, const char *name, bool into_archive,
                            const ZipMember &member, ZipLocal *local, Archive *archive,
                            IndexedMember *indexed) {
    if (member.disk != 0) {
        return ArchiveOpening::SPLIT;
    }
    const ZipEntry &entry = member.entry;
    *indexed = {};
    indexed->needed = entry.needed;
    indexed->flags = entry.flags;
    indexed->method = entry.method;
    indexed->crc = entry.crc;
    indexed->compressed = entry.compressed;
    indexed->uncompressed = entry.uncompressed;
    indexed->model = is_model(entry);
    ArchiveOpening checked = check_local(stream, archive->directory, member, local, indexed);
    if (checked != ArchiveOpening::OPENED || !indexed->model) {
        return checked;
    }
    if ((entry.flags & ZIP_ENCRYPTED) != 0) {
        return ArchiveOpening::ENCRYPTED;
    }
    if (entry.method != ZIP_STORED && entry.method != ZIP_DEFLATED) {
        return ArchiveOpening::UNKNOWN_METHOD;
    }
    // Its new local header is written before its sizes are known, with a ZIP64 field for
    // them when it is this long, beside the extra fields it has.
    if (into_archive && entry.uncompressed >= MAY_NEED_ZIP64 &&
        !zip_local_has_room_for_zip64(local->entry.extra_length)) {
        return ArchiveOpening::HEADER_FULL;
    }
    archive->model_named_after_archive = named_after(entry, name);
    archive->models++;
    return ArchiveOpening::OPENED;
}

// Reads and checks every member the directory lists, each into the index and its bytes into
// spans[i], and counts the models: the one reading of the directory before it is written anew.
ArchiveOpening check_members(std::FILE *stream, const char *name, bool into_archive,
                             Archive *archive, Span *spans) {
    ZipMember &member = archive->work.member;
    ZipLocal &local = archive->work.local;
    const ZipDirectory &directory = archive->directory;
    std::uint64_t at = directory.offset;
    for (std::uint64_t i = 0; i < directory.entries; i++) {
        ZipRead read = read_zip_member(stream, directory, &at, &member);
        if (read != ZipRead::READ) {
            return archive_status(read);
        }
        IndexedMember *indexed = &archive->members[i];
        ArchiveOpening checked =
            check_member(stream, name, into_archive, member, &local, archive, indexed);
        if (checked != ArchiveOpening::OPENED) {
            return checked;
        }
        spans[i] = {indexed->local_at, indexed->end};
    }
    if (at != directory.offset + directory.size || members_overlap(spans, directory.entries)) {
        return ArchiveOpening::DAMAGED;
    }
    return ArchiveOpening::OPENED;
}

// Makes room for the index of the directory's entries, and for their spans while they are
// checked; the index of an earlier opening of the record is given back first.
bool make_index(Archive *archive, Span **spans) {
    std::free(archive->members);
    auto entries = static_cast<std::size_t>(archive->directory.entries) + 1;
    archive->members = static_cast<IndexedMember *>(std::malloc(entries * sizeof(IndexedMember)));
    *spans = static_cast<Span *>(std::malloc(entries * sizeof(Span)));
    return archive->members != nullptr && *spans != nullptr;
}

} // namespace

ArchiveOpening open_archive(std::FILE *stream, const char *name, bool into_archive,
                            Archive *archive) {
    archive->stream = stream;
    archive->models = 0;
    archive->model_named_after_archive = false;
    archive->damaged_member[0] = '\0';
    std::uint64_t size = 0;
    plain_file_size(stream, &size);
    ZipDirectory &directory = archive->directory;
    ZipRead read = read_zip_directory(stream, size, &directory);
    if (read == ZipRead::DAMAGED && starts_as_first_part(stream)) {
        return ArchiveOpening::SPLIT;
    }
    if (read != ZipRead::READ) {
        return archive_status(read);
    }
    if (directory.split) {
        return ArchiveOpening::SPLIT;
    }
    // Each entry takes a central header of its own, so a directory too short for the entries
    // it claims is damaged; room for their index is made only once that is known.
    if (directory.entries > directory.size / ZIP_CENTRAL_SIZE) {
        return ArchiveOpening::DAMAGED;
    }
    Span *spans = nullptr;
    ArchiveOpening checked = make_index(archive, &spans)
                                 ? check_members(stream, name, into_archive, archive, spans)
                                 : ArchiveOpening::OUT_OF_MEMORY;
    std::free(spans);
    if (checked != ArchiveOpening::OPENED) {
        return checked;
    }
    if (archive->models == 0) {
        return ArchiveOpening::WITHOUT_MODEL;
    }
    archive->model_named_after_archive = archive->models == 1 && archive->model_named_after_archive;
    return ArchiveOpening::OPENED;
}
