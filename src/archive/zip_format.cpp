#include "archive/zip_format.h"

#include "common/write_all.h"
#include "files/system.h"

#include <cstring>
#include <ctime>
#include <initializer_list>
#include <zlib.h>

namespace {

constexpr std::uint32_t LOCAL_SIGNATURE = 0x04034b50;
constexpr std::uint32_t CENTRAL_SIGNATURE = 0x02014b50;
constexpr std::uint32_t END_SIGNATURE = 0x06054b50;
constexpr std::uint32_t ZIP64_END_SIGNATURE = 0x06064b50;
constexpr std::uint32_t ZIP64_LOCATOR_SIGNATURE = 0x07064b50;
constexpr std::uint32_t DESCRIPTOR_SIGNATURE = 0x08074b50;
constexpr std::uint16_t ZIP64_FIELD = 0x0001;
constexpr std::uint16_t ZIP64_NEEDED = 45;

constexpr std::size_t LOCAL_SIZE = 30;
constexpr std::size_t END_SIZE = 22;
constexpr std::size_t ZIP64_END_SIZE = 56;
constexpr std::size_t ZIP64_LOCATOR_SIZE = 20;

// The longest ZIP64 field a header takes: its id and size, the two sizes and the offset, and
// the disk the member starts on.
constexpr std::size_t LONGEST_ZIP64_FIELD = 4 + 3 * 8 + 4;

// A 32-bit field holding this says its value is in the ZIP64 field.
constexpr std::uint32_t IN_ZIP64 = 0xFFFFFFFF;

/* ---- Fields in order, least significant byte first ---- */

// Reads a record's bytes, its fields taken one after the other. A field past the end reads as
// 0 and marks the cursor short, so a record cut short is seen once, after its last field.
struct FieldReader {
    const unsigned char *at;
    const unsigned char *end;
    bool short_of_bytes;
};

FieldReader field_reader(const unsigned char *bytes, std::size_t length) {
    return {bytes, bytes + length, false};
}

std::uint64_t take(FieldReader *fields, int bytes) {
    if (fields->end - fields->at < bytes) {
        fields->short_of_bytes = true;
        fields->at = fields->end;
        return 0;
    }
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; i--) {
        value = value << 8 | fields->at[i];
    }
    fields->at += bytes;
    return value;
}

std::uint16_t take16(FieldReader *fields) {
    return static_cast<std::uint16_t>(take(fields, 2));
}

std::uint32_t take32(FieldReader *fields) {
    return static_cast<std::uint32_t>(take(fields, 4));
}

std::uint64_t take64(FieldReader *fields) {
    return take(fields, 8);
}

// Writes a record's bytes where it stands, its fields put one after the other.
struct FieldWriter {
    unsigned char *at;
};

void put(FieldWriter *record, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; i++) {
        record->at[i] = static_cast<unsigned char>(value >> (8 * i));
    }
    record->at += bytes;
}

void put16(FieldWriter *record, std::uint64_t value) {
    put(record, value, 2);
}

void put32(FieldWriter *record, std::uint64_t value) {
    put(record, value, 4);
}

void put64(FieldWriter *record, std::uint64_t value) {
    put(record, value, 8);
}

// A size or offset as a 32-bit field holds it: itself, or the mark of the ZIP64 field.
std::uint64_t field32(std::uint64_t value) {
    return value >= IN_ZIP64 ? IN_ZIP64 : value;
}

/* ---- Reading ---- */

// Reads length more bytes where the stream is; ZipRead::DAMAGED when the archive ends first.
ZipRead read_next(std::FILE *archive, void *data, std::size_t length) {
    if (std::fread(data, 1, length, archive) != length) {
        return std::ferror(archive) ? ZipRead::UNREADABLE : ZipRead::DAMAGED;
    }
    return ZipRead::READ;
}

// Reads length bytes at offset.
ZipRead seek_and_read(std::FILE *archive, std::uint64_t offset, void *data, std::size_t length) {
    return seek_stream(archive, offset) ? read_next(archive, data, length) : ZipRead::UNREADABLE;
}

// One extra field among a header's: its id, and where its data starts among them and how
// long it is.
struct ExtraField {
    std::uint16_t id;
    std::size_t data;
    std::size_t size;
};

// Reads the extra field at *at among extra[0, length) into *field and moves *at past it; false
// when no whole field starts there.
bool next_extra_field(const unsigned char *extra, std::size_t length, std::size_t *at,
                      ExtraField *field) {
    if (length - *at < 4) {
        return false;
    }
    FieldReader header = field_reader(extra + *at, 4);
    field->id = take16(&header);
    field->size = take16(&header);
    field->data = *at + 4;
    if (field->size > length - field->data) {
        return false;
    }
    *at = field->data + field->size;
    return true;
}

// A header's ZIP64 field, as far as its values are taken: a copy of its first bytes, since the
// extra fields it stood among close up over it.
struct Zip64Field {
    unsigned char data[LONGEST_ZIP64_FIELD - 4];
    FieldReader reader; // over data; empty for a header without one
};

// Takes the ZIP64 field out of the entry's extra fields, the first length bytes of extra, into
// *zip64, noting as zip64_at how long the fields kept before it are; the others close up in
// place, in their order.
void split_extra(ZipEntry *entry, std::size_t length, Zip64Field *zip64) {
    unsigned char *extra = entry->extra;
    zip64->reader = field_reader(nullptr, 0);
    entry->zip64_at = 0;
    std::size_t kept = 0;
    std::size_t at = 0;
    ExtraField field = {};
    bool found = false;
    while (next_extra_field(extra, length, &at, &field)) {
        if (field.id == ZIP64_FIELD && !found) {
            std::size_t taken = field.size < sizeof zip64->data ? field.size : sizeof zip64->data;
            std::memcpy(zip64->data, extra + field.data, taken);
            zip64->reader = field_reader(zip64->data, taken);
            entry->zip64_at = kept;
            found = true;
        } else {
            // A field kept never moves past where it was, so what is still to be read stays.
            std::memmove(extra + kept, extra + field.data - 4, 4 + field.size);
            kept += 4 + field.size;
        }
    }
    // What is left is no whole field: it is kept as it is.
    std::memmove(extra + kept, extra + at, length - at);
    entry->extra_length = kept + length - at;
}

// Takes the next 64-bit value of a ZIP64 field for a value whose 32-bit field says it is there,
// noting it among what the field holds.
bool take_zip64(FieldReader *zip64, std::uint64_t *value, std::uint8_t held, ZipEntry *entry) {
    if (*value != IN_ZIP64) {
        return true;
    }
    entry->zip64_holds |= held;
    *value = take64(zip64);
    return !zip64->short_of_bytes;
}

// Takes the fields that local and central headers share, from the version needed to the
// length of the extra fields.
void take_entry(FieldReader *fields, ZipEntry *entry, std::size_t *extra_length) {
    entry->needed = take16(fields);
    entry->flags = take16(fields);
    entry->method = take16(fields);
    entry->time = take16(fields);
    entry->date = take16(fields);
    entry->crc = take32(fields);
    entry->compressed = take32(fields);
    entry->uncompressed = take32(fields);
    entry->name_length = take16(fields);
    *extra_length = take16(fields);
}

// Reads an entry's name and extra fields where the stream is: the name terminated, the ZIP64
// field in *zip64 and the other fields kept in the entry.
ZipRead read_name_and_extra(std::FILE *archive, ZipEntry *entry, std::size_t extra_length,
                            Zip64Field *zip64) {
    ZipRead read = read_next(archive, entry->name, entry->name_length);
    if (read == ZipRead::READ) {
        read = read_next(archive, entry->extra, extra_length);
    }
    entry->name[entry->name_length] = '\0';
    entry->zip64_holds = 0;
    split_extra(entry, extra_length, zip64);
    return read;
}

// Finds the end record in the archive's last bytes: the last one whose comment fits before
// the archive's end. Returns its place in tail, or length when there is none.
std::size_t find_end_record(const unsigned char *tail, std::size_t length) {
    std::size_t at = length >= END_SIZE ? length - END_SIZE + 1 : 0;
    while (at > 0) {
        at--;
        FieldReader end = field_reader(tail + at, length - at);
        if (take32(&end) == END_SIGNATURE) {
            end.at += 16;
            std::size_t comment_length = take16(&end);
            if (at + END_SIZE + comment_length <= length) {
                return at;
            }
        }
    }
    return length;
}

// Whether a record of the given signature starts at offset and its signature ends by limit.
bool signature_at(std::FILE *archive, std::uint64_t offset, std::uint64_t limit,
                  std::uint32_t signature) {
    unsigned char bytes[4];
    if (offset > limit || limit - offset < sizeof bytes ||
        seek_and_read(archive, offset, bytes, sizeof bytes) != ZipRead::READ) {
        return false;
    }
    FieldReader fields = field_reader(bytes, sizeof bytes);
    return take32(&fields) == signature;
}

// Reads the ZIP64 end record that the locator at locator_at points to: where it says, or right
// before the locator, where it is written, when bytes before the archive moved it.
ZipRead read_zip64_end(std::FILE *archive, std::uint64_t locator_at, FieldReader *locator,
                       ZipDirectory *directory) {
    std::uint32_t end_disk = take32(locator);
    std::uint64_t zip64_end = take64(locator);
    std::uint32_t disks = take32(locator);
    directory->split = directory->split || end_disk != 0 || disks > 1;
    if (!signature_at(archive, zip64_end, locator_at, ZIP64_END_SIGNATURE)) {
        zip64_end = locator_at - ZIP64_END_SIZE;
    }
    unsigned char bytes[ZIP64_END_SIZE];
    if (locator_at < ZIP64_END_SIZE || zip64_end > locator_at - ZIP64_END_SIZE) {
        return ZipRead::DAMAGED;
    }
    ZipRead read = seek_and_read(archive, zip64_end, bytes, sizeof bytes);
    if (read != ZipRead::READ) {
        return read;
    }
    FieldReader record = field_reader(bytes, sizeof bytes);
    if (take32(&record) != ZIP64_END_SIGNATURE) {
        return ZipRead::DAMAGED;
    }
    record.at += 12; // its size and the versions
    std::uint32_t disk = take32(&record);
    std::uint32_t directory_disk = take32(&record);
    directory->split = directory->split || disk != 0 || directory_disk != 0;
    take64(&record); // the entries on this disk
    directory->entries = take64(&record);
    directory->size = take64(&record);
    directory->offset = take64(&record);
    directory->end = zip64_end;
    return ZipRead::READ;
}

// Finds the first central header: where the end records say, or right before them when the
// offsets leave out bytes before the archive, whose number is then the prefix.
ZipRead find_directory(std::FILE *archive, ZipDirectory *directory) {
    std::uint64_t end = directory->end;
    if (directory->offset > end || directory->size > end - directory->offset) {
        return ZipRead::DAMAGED;
    }
    std::uint64_t moved = end - directory->size;
    if (directory->entries == 0 ||
        signature_at(archive, directory->offset, end, CENTRAL_SIGNATURE)) {
        return ZipRead::READ;
    }
    if (moved > directory->offset && signature_at(archive, moved, end, CENTRAL_SIGNATURE)) {
        directory->prefix = moved - directory->offset;
        directory->offset = moved;
        return ZipRead::READ;
    }
    return ZipRead::DAMAGED;
}

} // namespace

ZipRead read_zip_directory(std::FILE *archive, std::uint64_t size, ZipDirectory *directory) {
    static unsigned char tail[END_SIZE + ZIP_FIELD_CAPACITY + ZIP64_LOCATOR_SIZE];
    std::size_t length = size < sizeof tail ? static_cast<std::size_t>(size) : sizeof tail;
    std::uint64_t tail_start = size - length;
    ZipRead read = seek_and_read(archive, tail_start, tail, length);
    if (read != ZipRead::READ) {
        return read;
    }
    std::size_t at = find_end_record(tail, length);
    if (at == length) {
        return ZipRead::DAMAGED;
    }
    FieldReader end = field_reader(tail + at + 4, END_SIZE - 4);
    std::uint16_t disk = take16(&end);
    std::uint16_t directory_disk = take16(&end);
    std::uint16_t disk_entries = take16(&end);
    directory->entries = take16(&end);
    directory->split = disk != 0 || directory_disk != 0 || disk_entries != directory->entries;
    directory->size = take32(&end);
    directory->offset = take32(&end);
    directory->comment_length = take16(&end);
    directory->end = tail_start + at;
    directory->prefix = 0;
    directory->ends_the_file = at + END_SIZE + directory->comment_length == length;
    std::memcpy(directory->comment, tail + at + END_SIZE, directory->comment_length);
    if (at >= ZIP64_LOCATOR_SIZE) {
        FieldReader locator = field_reader(tail + at - ZIP64_LOCATOR_SIZE, ZIP64_LOCATOR_SIZE);
        if (take32(&locator) == ZIP64_LOCATOR_SIGNATURE &&
            (read = read_zip64_end(archive, directory->end - ZIP64_LOCATOR_SIZE, &locator,
                                   directory)) != ZipRead::READ) {
            return read;
        }
    }
    // A part of a split archive holds a directory that may start in another part.
    return directory->split ? ZipRead::READ : find_directory(archive, directory);
}

ZipRead read_zip_member(std::FILE *archive, const ZipDirectory &directory, std::uint64_t *at,
                        ZipMember *member) {
    std::uint64_t directory_end = directory.offset + directory.size;
    unsigned char header[ZIP_CENTRAL_SIZE];
    if (*at + ZIP_CENTRAL_SIZE > directory_end) {
        return ZipRead::DAMAGED;
    }
    ZipRead read = seek_and_read(archive, *at, header, sizeof header);
    if (read != ZipRead::READ) {
        return read;
    }
    FieldReader fields = field_reader(header, sizeof header);
    if (take32(&fields) != CENTRAL_SIGNATURE) {
        return ZipRead::DAMAGED;
    }
    member->made_by = take16(&fields);
    std::size_t extra_length = 0;
    take_entry(&fields, &member->entry, &extra_length);
    member->comment_length = take16(&fields);
    member->disk = take16(&fields);
    member->internal_attributes = take16(&fields);
    member->external_attributes = take32(&fields);
    member->offset = take32(&fields);
    std::uint64_t next =
        *at + ZIP_CENTRAL_SIZE + member->entry.name_length + extra_length + member->comment_length;
    if (next > directory_end) {
        return ZipRead::DAMAGED;
    }
    Zip64Field zip64 = {};
    if ((read = read_name_and_extra(archive, &member->entry, extra_length, &zip64)) !=
            ZipRead::READ ||
        (read = read_next(archive, member->comment, member->comment_length)) != ZipRead::READ) {
        return read;
    }
    ZipEntry *entry = &member->entry;
    if (!take_zip64(&zip64.reader, &entry->uncompressed, ZIP64_HOLDS_UNCOMPRESSED, entry) ||
        !take_zip64(&zip64.reader, &entry->compressed, ZIP64_HOLDS_COMPRESSED, entry) ||
        !take_zip64(&zip64.reader, &member->offset, ZIP64_HOLDS_OFFSET, entry)) {
        return ZipRead::DAMAGED;
    }
    if (member->disk == 0xFFFF) {
        entry->zip64_holds |= ZIP64_HOLDS_DISK;
        std::uint32_t disk = take32(&zip64.reader);
        member->disk = zip64.reader.short_of_bytes ? 1 : disk;
    }
    member->offset += directory.prefix;
    *at = next;
    return ZipRead::READ;
}

ZipRead read_zip_local(std::FILE *archive, std::uint64_t offset, ZipLocal *local) {
    unsigned char header[LOCAL_SIZE];
    ZipRead read = seek_and_read(archive, offset, header, sizeof header);
    if (read != ZipRead::READ) {
        return read;
    }
    FieldReader fields = field_reader(header, sizeof header);
    if (take32(&fields) != LOCAL_SIGNATURE) {
        return ZipRead::DAMAGED;
    }
    std::size_t extra_length = 0;
    take_entry(&fields, &local->entry, &extra_length);
    Zip64Field zip64 = {};
    read = read_name_and_extra(archive, &local->entry, extra_length, &zip64);
    if (read != ZipRead::READ) {
        return read;
    }
    local->zip64 = zip64.reader.at != nullptr;
    ZipEntry *entry = &local->entry;
    if (!take_zip64(&zip64.reader, &entry->uncompressed, ZIP64_HOLDS_UNCOMPRESSED, entry) ||
        !take_zip64(&zip64.reader, &entry->compressed, ZIP64_HOLDS_COMPRESSED, entry)) {
        return ZipRead::DAMAGED;
    }
    local->data_offset = offset + LOCAL_SIZE + local->entry.name_length + extra_length;
    return ZipRead::READ;
}

ZipRead measure_zip_descriptor(std::FILE *archive, const ZipLocal &local, std::uint64_t data_end,
                               std::uint64_t *length) {
    *length = 0;
    if ((local.entry.flags & ZIP_DATA_DESCRIPTOR) == 0) {
        return ZipRead::READ;
    }
    unsigned char signature[4];
    ZipRead read = seek_and_read(archive, data_end, signature, sizeof signature);
    if (read != ZipRead::READ) {
        return read;
    }
    FieldReader fields = field_reader(signature, sizeof signature);
    std::uint64_t sizes = local.zip64 ? 16 : 8;
    *length = (take32(&fields) == DESCRIPTOR_SIGNATURE ? 4 : 0) + 4 + sizes;
    return ZipRead::READ;
}

/* ---- Writing ---- */

namespace {

bool write_bytes(std::FILE *out, const void *data, std::size_t length, std::uint64_t *written) {
    if (length > 0 && !write_all(out, static_cast<const char *>(data), length)) {
        return false;
    }
    *written += length;
    return true;
}

// A local header's ZIP64 field: its id and size, and the two sizes.
constexpr std::size_t LOCAL_ZIP64_FIELD = 4 + 2 * 8;

// Writes into field a ZIP64 field holding the values of uncompressed size, compressed size
// and offset that holds names, in that order, and a disk number of 0 when it names one.
// Returns its length.
std::size_t zip64_field(std::uint8_t holds, std::uint64_t uncompressed, std::uint64_t compressed,
                        std::uint64_t offset, unsigned char *field) {
    FieldWriter record = {field + 4};
    const std::uint8_t held[] = {ZIP64_HOLDS_UNCOMPRESSED, ZIP64_HOLDS_COMPRESSED,
                                 ZIP64_HOLDS_OFFSET};
    const std::uint64_t values[] = {uncompressed, compressed, offset};
    for (std::size_t i = 0; i < 3; i++) {
        if ((holds & held[i]) != 0) {
            put64(&record, values[i]);
        }
    }
    if ((holds & ZIP64_HOLDS_DISK) != 0) {
        put32(&record, 0);
    }
    std::size_t size = static_cast<std::size_t>(record.at - field) - 4;
    record = {field};
    put16(&record, ZIP64_FIELD);
    put16(&record, size);
    return 4 + size;
}

// Puts the fields that local and central headers share, from the version needed to the
// length of the extra fields; zip64 says whether the header has a ZIP64 field, and holds
// which sizes it holds in place of their own fields.
void put_entry(FieldWriter *record, const ZipEntry &entry, bool zip64, std::uint8_t holds,
               std::size_t extra_length) {
    put16(record, zip64 && entry.needed < ZIP64_NEEDED ? ZIP64_NEEDED : entry.needed);
    put16(record, entry.flags);
    put16(record, entry.method);
    put16(record, entry.time);
    put16(record, entry.date);
    put32(record, entry.crc);
    put32(record, (holds & ZIP64_HOLDS_COMPRESSED) != 0 ? IN_ZIP64 : entry.compressed);
    put32(record, (holds & ZIP64_HOLDS_UNCOMPRESSED) != 0 ? IN_ZIP64 : entry.uncompressed);
    put16(record, entry.name_length);
    put16(record, extra_length);
}

// Whether a size is too large for a 32-bit field.
bool needs_zip64(const ZipEntry &entry) {
    return entry.compressed >= IN_ZIP64 || entry.uncompressed >= IN_ZIP64;
}

// The sizes of a local header or descriptor with a ZIP64 field, as its 32-bit fields hold them:
// in the ZIP64 field alone.
ZipEntry sizes_in_zip64(ZipEntry entry) {
    entry.compressed = IN_ZIP64;
    entry.uncompressed = IN_ZIP64;
    return entry;
}

} // namespace

bool zip_local_has_room_for_zip64(std::size_t extra_length) {
    return extra_length + LOCAL_ZIP64_FIELD <= ZIP_FIELD_CAPACITY;
}

bool write_zip_local(std::FILE *out, const ZipEntry &entry, const unsigned char *extra,
                     std::size_t extra_length, bool zip64, std::uint64_t *written) {
    zip64 = zip64 || needs_zip64(entry);
    // A local ZIP64 field holds both sizes.
    std::uint8_t holds = zip64 ? ZIP64_HOLDS_UNCOMPRESSED | ZIP64_HOLDS_COMPRESSED : 0;
    unsigned char field[LOCAL_ZIP64_FIELD];
    std::size_t field_length = 0;
    if (zip64) {
        if (!zip_local_has_room_for_zip64(extra_length)) {
            return false;
        }
        field_length = zip64_field(holds, entry.uncompressed, entry.compressed, 0, field);
    }
    unsigned char header[LOCAL_SIZE];
    FieldWriter record = {header};
    put32(&record, LOCAL_SIGNATURE);
    put_entry(&record, entry, zip64, holds, extra_length + field_length);
    return write_bytes(out, header, sizeof header, written) &&
           write_bytes(out, entry.name, entry.name_length, written) &&
           write_bytes(out, field, field_length, written) &&
           write_bytes(out, extra, extra_length, written);
}

bool fill_zip_local(std::FILE *out, std::uint64_t offset, const ZipEntry &entry, bool zip64) {
    if (!zip64 && needs_zip64(entry)) {
        return false;
    }
    ZipEntry held = zip64 ? sizes_in_zip64(entry) : entry;
    unsigned char sizes[12];
    FieldWriter record = {sizes};
    put32(&record, held.crc);
    put32(&record, held.compressed);
    put32(&record, held.uncompressed);
    // The CRC and sizes come 14 bytes into the header; a ZIP64 field, first of the extra
    // fields, holds its two sizes after its own 4 bytes.
    std::uint64_t unused = 0;
    bool filled = seek_stream(out, offset + 14) && write_bytes(out, sizes, sizeof sizes, &unused);
    if (filled && zip64) {
        unsigned char wide[16];
        record = {wide};
        put64(&record, entry.uncompressed);
        put64(&record, entry.compressed);
        filled = seek_stream(out, offset + LOCAL_SIZE + entry.name_length + 4) &&
                 write_bytes(out, wide, sizeof wide, &unused);
    }
    return filled;
}

bool write_zip_descriptor(std::FILE *out, const ZipEntry &entry, bool zip64,
                          std::uint64_t *written) {
    if (!zip64 && needs_zip64(entry)) {
        return false;
    }
    unsigned char bytes[24];
    FieldWriter record = {bytes};
    put32(&record, DESCRIPTOR_SIGNATURE);
    put32(&record, entry.crc);
    int size = zip64 ? 8 : 4;
    put(&record, entry.compressed, size);
    put(&record, entry.uncompressed, size);
    return write_bytes(out, bytes, static_cast<std::size_t>(record.at - bytes), written);
}

bool write_zip_central(std::FILE *out, const ZipMember &member, std::uint64_t *written) {
    const ZipEntry &entry = member.entry;
    // The ZIP64 field holds what it held, and the values too large for their own fields.
    std::uint8_t holds = entry.zip64_holds;
    holds |= entry.uncompressed >= IN_ZIP64 ? ZIP64_HOLDS_UNCOMPRESSED : 0;
    holds |= entry.compressed >= IN_ZIP64 ? ZIP64_HOLDS_COMPRESSED : 0;
    holds |= member.offset >= IN_ZIP64 ? ZIP64_HOLDS_OFFSET : 0;
    unsigned char field[LONGEST_ZIP64_FIELD];
    std::size_t field_length =
        holds != 0 ? zip64_field(holds, entry.uncompressed, entry.compressed, member.offset, field)
                   : 0;
    if (entry.extra_length + field_length > ZIP_FIELD_CAPACITY) {
        return false;
    }
    std::size_t before = entry.zip64_at < entry.extra_length ? entry.zip64_at : entry.extra_length;
    unsigned char header[ZIP_CENTRAL_SIZE];
    FieldWriter record = {header};
    put32(&record, CENTRAL_SIGNATURE);
    put16(&record, member.made_by);
    put_entry(&record, entry, holds != 0, holds, entry.extra_length + field_length);
    put16(&record, member.comment_length);
    put16(&record, (holds & ZIP64_HOLDS_DISK) != 0 ? 0xFFFF : 0);
    put16(&record, member.internal_attributes);
    put32(&record, member.external_attributes);
    put32(&record, (holds & ZIP64_HOLDS_OFFSET) != 0 ? IN_ZIP64 : member.offset);
    return write_bytes(out, header, sizeof header, written) &&
           write_bytes(out, entry.name, entry.name_length, written) &&
           write_bytes(out, entry.extra, before, written) &&
           write_bytes(out, field, field_length, written) &&
           write_bytes(out, entry.extra + before, entry.extra_length - before, written) &&
           write_bytes(out, member.comment, member.comment_length, written);
}

bool write_zip_end(std::FILE *out, std::uint64_t entries, std::uint64_t directory_offset,
                   std::uint64_t directory_size, const char *comment, std::size_t comment_length,
                   std::uint64_t *written) {
    bool zip64 = entries >= 0xFFFF || directory_offset >= IN_ZIP64 || directory_size >= IN_ZIP64;
    if (zip64) {
        std::uint64_t zip64_end = *written;
        unsigned char bytes[ZIP64_END_SIZE + ZIP64_LOCATOR_SIZE];
        FieldWriter record = {bytes};
        put32(&record, ZIP64_END_SIGNATURE);
        put64(&record, ZIP64_END_SIZE - 12);
        put16(&record, ZIP64_NEEDED);
        put16(&record, ZIP64_NEEDED);
        put32(&record, 0);
        put32(&record, 0);
        put64(&record, entries);
        put64(&record, entries);
        put64(&record, directory_size);
        put64(&record, directory_offset);
        put32(&record, ZIP64_LOCATOR_SIGNATURE);
        put32(&record, 0);
        put64(&record, zip64_end);
        put32(&record, 1);
        if (!write_bytes(out, bytes, sizeof bytes, written)) {
            return false;
        }
    }
    std::uint64_t counted = entries >= 0xFFFF ? 0xFFFF : entries;
    unsigned char bytes[END_SIZE];
    FieldWriter record = {bytes};
    put32(&record, END_SIGNATURE);
    put16(&record, 0);
    put16(&record, 0);
    put16(&record, counted);
    put16(&record, counted);
    put32(&record, field32(directory_size));
    put32(&record, field32(directory_offset));
    put16(&record, comment_length);
    return write_bytes(out, bytes, sizeof bytes, written) &&
           write_bytes(out, comment, comment_length, written);
}

ZipTime zip_time_now() {
    std::tm local = local_time_now();
    std::int64_t seconds = std::time(nullptr);
    int year = local.tm_year + 1900 < 1980 ? 1980 : local.tm_year + 1900;
    return {
        static_cast<std::uint16_t>(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2),
        static_cast<std::uint16_t>((year - 1980) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday),
        seconds};
}

/* ---- Extra fields of a rewritten member ---- */

namespace {

constexpr std::uint16_t EXTENDED_TIMESTAMP_FIELD = 0x5455;
constexpr std::uint16_t NTFS_FIELD = 0x000a;
constexpr std::uint16_t NTFS_TIMES = 0x0001;
constexpr std::uint16_t UNICODE_PATH_FIELD = 0x7075;

// NTFS counts tenths of microseconds from 1601, which is this many seconds before 1970.
constexpr std::int64_t NTFS_TICKS_PER_SECOND = 10000000;
constexpr std::int64_t NTFS_SECONDS_BEFORE_1970 = 11644473600;

// Sets the times of an extended timestamp: its flags say which of the three it holds, in their
// order; a central header's field holds only the first, whatever its flags.
void stamp_extended_timestamp(unsigned char *data, std::size_t size, std::int64_t seconds) {
    std::size_t place = 1;
    for (int time = 0; time < 3 && size > 0; time++) {
        if ((data[0] >> time & 1) != 0 && size - place >= 4) {
            FieldWriter record = {data + place};
            put32(&record, static_cast<std::uint32_t>(seconds));
            place += 4;
        }
    }
}

// Sets the times of an NTFS field: after 4 reserved bytes come attributes, each a tag, a size
// and its data; the times attribute holds the three times.
void stamp_ntfs_times(unsigned char *data, std::size_t size, std::int64_t seconds) {
    std::uint64_t ticks = static_cast<std::uint64_t>(seconds + NTFS_SECONDS_BEFORE_1970) *
                          static_cast<std::uint64_t>(NTFS_TICKS_PER_SECOND);
    std::size_t place = 4;
    while (size >= place && size - place >= 4) {
        FieldReader attribute = field_reader(data + place, 4);
        std::uint16_t tag = take16(&attribute);
        std::size_t attribute_size = take16(&attribute);
        if (attribute_size > size - place - 4) {
            return;
        }
        FieldWriter record = {data + place + 4};
        for (std::size_t time = 0; tag == NTFS_TIMES && time < 3 && 8 * time + 8 <= attribute_size;
             time++) {
            put64(&record, ticks);
        }
        place += 4 + attribute_size;
    }
}

} // namespace

void stamp_zip_times(unsigned char *extra, std::size_t length, const ZipTime &when) {
    std::size_t at = 0;
    ExtraField field = {};
    while (next_extra_field(extra, length, &at, &field)) {
        if (field.id == EXTENDED_TIMESTAMP_FIELD) {
            stamp_extended_timestamp(extra + field.data, field.size, when.seconds);
        } else if (field.id == NTFS_FIELD) {
            stamp_ntfs_times(extra + field.data, field.size, when.seconds);
        }
    }
}

void name_unicode_paths(ZipEntry *entry) {
    static unsigned char renamed[ZIP_FIELD_CAPACITY];
    std::size_t length = 0;
    std::size_t zip64_at = entry->zip64_at;
    std::size_t at = 0;
    std::size_t field_start = 0;
    std::size_t field_size = 1 + 4 + entry->name_length;
    auto crc = static_cast<std::uint32_t>(crc32(crc32(0, nullptr, 0),
                                                reinterpret_cast<const Bytef *>(entry->name),
                                                static_cast<uInt>(entry->name_length)));
    ExtraField field = {};
    while (next_extra_field(entry->extra, entry->extra_length, &at, &field)) {
        if (field_start == entry->zip64_at) {
            zip64_at = length;
        }
        field_start = at;
        if (field.id != UNICODE_PATH_FIELD) {
            std::memcpy(renamed + length, entry->extra + field.data - 4, 4 + field.size);
            length += 4 + field.size;
            continue;
        }
        // The fields after this one are as long as they are yet.
        std::size_t rest = entry->extra_length - at;
        if (length + 4 + field_size + rest + LONGEST_ZIP64_FIELD <= ZIP_FIELD_CAPACITY) {
            FieldWriter record = {renamed + length};
            put16(&record, UNICODE_PATH_FIELD);
            put16(&record, field_size);
            put(&record, 1, 1); // the version of the field
            put32(&record, crc);
            std::memcpy(record.at, entry->name, entry->name_length);
            length += 4 + field_size;
        }
    }
    if (field_start == entry->zip64_at) {
        zip64_at = length;
    }
    // What is left is no whole field: it is kept as it is.
    std::memcpy(renamed + length, entry->extra + field_start, entry->extra_length - field_start);
    length += entry->extra_length - field_start;
    std::memcpy(entry->extra, renamed, length);
    entry->extra_length = length;
    entry->zip64_at = zip64_at;
}
