#include "archive/archive.h"

#include "archive/member_names.h"
#include "files/system.h"

#include <cstdint>
#include <cstring>

static int archive_status(int read) {
    return read == ZIP_UNREADABLE ? ARCHIVE_UNREADABLE : ARCHIVE_DAMAGED;
}

// Whether the member's local header, read into *local, says what its central one does, and its
// data and descriptor lie before the directory.
static int check_local(std::FILE *stream, const ZipDirectory &directory, const ZipMember &member,
                       ZipLocal *local) {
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
    return data_offset + central.compressed + descriptor <= directory.offset ? ARCHIVE_OPENED
                                                                             : ARCHIVE_DAMAGED;
}

// Checks one member whose central header has been read: its local header, and, for a model,
// that it can be read. Counts the models.
static int check_member(std::FILE *stream, const char *name, const ZipMember &member,
                        ZipLocal *local, Archive *archive) {
    if (member.disk != 0) {
        return ARCHIVE_SPLIT;
    }
    int checked = check_local(stream, archive->directory, member, local);
    if (checked != ARCHIVE_OPENED || !is_model(member.entry)) {
        return checked;
    }
    if ((member.entry.flags & ZIP_ENCRYPTED) != 0) {
        return ARCHIVE_ENCRYPTED;
    }
    if (member.entry.method != ZIP_STORED && member.entry.method != ZIP_DEFLATED) {
        return ARCHIVE_UNKNOWN_METHOD;
    }
    archive->model_named_after_archive = named_after(member.entry, name);
    archive->models++;
    return ARCHIVE_OPENED;
}

int open_archive(std::FILE *stream, const char *name, Archive *archive) {
    static ZipMember member;
    static ZipLocal local;
    archive->stream = stream;
    archive->models = 0;
    archive->model_named_after_archive = false;
    archive->damaged_member[0] = '\0';
    std::uint64_t size = 0;
    plain_file_size(stream, &size);
    ZipDirectory &directory = archive->directory;
    int read = read_zip_directory(stream, size, &directory);
    if (read != ZIP_READ) {
        return archive_status(read);
    }
    if (directory.split) {
        return ARCHIVE_SPLIT;
    }
    std::uint64_t at = directory.offset;
    for (std::uint64_t i = 0; i < directory.entries; i++) {
        read = read_zip_member(stream, directory, &at, &member);
        if (read != ZIP_READ) {
            return archive_status(read);
        }
        int checked = check_member(stream, name, member, &local, archive);
        if (checked != ARCHIVE_OPENED) {
            return checked;
        }
    }
    if (at != directory.offset + directory.size) {
        return ARCHIVE_DAMAGED;
    }
    if (archive->models == 0) {
        return ARCHIVE_WITHOUT_MODEL;
    }
    archive->model_named_after_archive = archive->models == 1 && archive->model_named_after_archive;
    return ARCHIVE_OPENED;
}
