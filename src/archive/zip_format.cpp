#include "archive/zip_format.h"

#include "rewrite/output.h"

#include <cstring>
#include <ctime>
#include <initializer_list>

constexpr std::uint32_t LOCAL_SIGNATURE = 0x04034b50;
constexpr std::uint32_t CENTRAL_SIGNATURE = 0x02014b50;
constexpr std::uint32_t END_SIGNATURE = 0x06054b50;
constexpr std::uint32_t ZIP64_END_SIGNATURE = 0x06064b50;
constexpr std::uint32_t ZIP64_LOCATOR_SIGNATURE = 0x07064b50;
constexpr std::uint32_t DESCRIPTOR_SIGNATURE = 0x08074b50;
constexpr std::uint16_t ZIP64_FIELD = 0x0001;
constexpr std::uint16_t ZIP64_NEEDED = 45;

constexpr std::size_t LOCAL_SIZE = 30;
constexpr std::size_t CENTRAL_SIZE = 46;
constexpr std::size_t END_SIZE = 22;
constexpr std::size_t ZIP64_END_SIZE = 56;
constexpr std::size_t ZIP64_LOCATOR_SIZE = 20;

// A 32-bit field holding this says its value is in the ZIP64 field.
constexpr std::uint32_t IN_ZIP64 = 0xFFFFFFFF;

/* ---- Numbers in records, least significant byte first ---- */

static std::uint16_t get16(const unsigned char *p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

static std::uint32_t get32(const unsigned char *p) {
    return static_cast<std::uint32_t>(get16(p)) | static_cast<std::uint32_t>(get16(p + 2)) << 16;
}

static std::uint64_t get64(const unsigned char *p) {
    return static_cast<std::uint64_t>(get32(p)) | static_cast<std::uint64_t>(get32(p + 4)) << 32;
}

static void put16(unsigned char *p, std::uint64_t value) {
    p[0] = static_cast<unsigned char>(value);
    p[1] = static_cast<unsigned char>(value >> 8);
}

static void put32(unsigned char *p, std::uint64_t value) {
    put16(p, value);
    put16(p + 2, value >> 16);
}

static void put64(unsigned char *p, std::uint64_t value) {
    put32(p, value);
    put32(p + 4, value >> 32);
}

// A size or offset as a 32-bit field holds it: itself, or the mark of the ZIP64 field.
static std::uint64_t field32(std::uint64_t value) {
    return value >= IN_ZIP64 ? IN_ZIP64 : value;
}

/* ---- Reading ---- */

bool zip_seek(std::FILE *stream, std::uint64_t offset) {
#ifdef _WIN32
    return _fseeki64(stream, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
    return fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

// Reads length bytes at offset; ZIP_DAMAGED when the archive ends first.
static int read_at(std::FILE *archive, std::uint64_t offset, void *data, std::size_t length) {
    if (!zip_seek(archive, offset)) {
        return ZIP_UNREADABLE;
    }
    if (std::fread(data, 1, length, archive) != length) {
        return std::ferror(archive) ? ZIP_UNREADABLE : ZIP_DAMAGED;
    }
    return ZIP_READ;
}

// Reads length more bytes where the stream is.
static int read_on(std::FILE *archive, void *data, std::size_t length) {
    if (std::fread(data, 1, length, archive) != length) {
        return std::ferror(archive) ? ZIP_UNREADABLE : ZIP_DAMAGED;
    }
    return ZIP_READ;
}

// Splits extra fields into the ZIP64 field, returned through *zip64 (nullptr for none), and
// the others, copied to kept.
static void split_extra(const unsigned char *extra, std::size_t length, const unsigned char **zip64,
                        std::size_t *zip64_length, unsigned char *kept, std::size_t *kept_length) {
    *zip64 = nullptr;
    *zip64_length = 0;
    *kept_length = 0;
    std::size_t at = 0;
    while (at + 4 <= length) {
        std::uint16_t id = get16(extra + at);
        std::size_t size = get16(extra + at + 2);
        if (at + 4 + size > length) {
            break;
        }
        if (id == ZIP64_FIELD && *zip64 == nullptr) {
            *zip64 = extra + at + 4;
            *zip64_length = size;
        } else {
            std::memcpy(kept + *kept_length, extra + at, 4 + size);
            *kept_length += 4 + size;
        }
        at += 4 + size;
    }
    // What is left is no whole field: it is kept as it is.
    std::memcpy(kept + *kept_length, extra + at, length - at);
    *kept_length += length - at;
}

// Takes the next 64-bit value of a ZIP64 field for a value whose 32-bit field says it is there.
static bool take_zip64(const unsigned char *zip64, std::size_t length, std::size_t *at,
                       std::uint64_t *value) {
    if (*value != IN_ZIP64) {
        return true;
    }
    if (zip64 == nullptr || *at + 8 > length) {
        return false;
    }
    *value = get64(zip64 + *at);
    *at += 8;
    return true;
}

// A record's ZIP64 field, split from its other extra fields.
struct Zip64Field {
    const unsigned char *values; // nullptr when the record has none
    std::size_t length;
};

// Reads a record's name and extra fields where the stream is: the name terminated, the ZIP64
// field in *zip64 and the other fields copied to kept.
static int read_name_and_extra(std::FILE *archive, char *name, std::size_t name_length,
                               std::size_t extra_length, Zip64Field *zip64, unsigned char *kept,
                               std::size_t *kept_length) {
    static unsigned char extra[ZIP_FIELD_CAPACITY];
    int read = read_on(archive, name, name_length);
    if (read == ZIP_READ) {
        read = read_on(archive, extra, extra_length);
    }
    name[name_length] = '\0';
    split_extra(extra, extra_length, &zip64->values, &zip64->length, kept, kept_length);
    return read;
}

int read_zip_directory(std::FILE *archive, std::uint64_t size, ZipDirectory *directory) {
    static unsigned char tail[END_SIZE + ZIP_FIELD_CAPACITY + ZIP64_LOCATOR_SIZE];
    std::size_t length = size < sizeof tail ? static_cast<std::size_t>(size) : sizeof tail;
    std::uint64_t tail_start = size - length;
    int read = read_at(archive, tail_start, tail, length);
    if (read != ZIP_READ) {
        return read;
    }
    // The end record is the last one whose comment fits before the archive's end.
    std::size_t at = length >= END_SIZE ? length - END_SIZE + 1 : 0;
    bool found = false;
    while (at > 0 && !found) {
        at--;
        found =
            get32(tail + at) == END_SIGNATURE && at + END_SIZE + get16(tail + at + 20) <= length;
    }
    if (!found) {
        return ZIP_DAMAGED;
    }
    const unsigned char *end = tail + at;
    directory->split =
        get16(end + 4) != 0 || get16(end + 6) != 0 || get16(end + 8) != get16(end + 10);
    directory->entries = get16(end + 10);
    directory->size = get32(end + 12);
    directory->offset = get32(end + 16);
    directory->end = tail_start + at;
    directory->comment_length = get16(end + 20);
    std::memcpy(directory->comment, end + END_SIZE, directory->comment_length);
    if (at >= ZIP64_LOCATOR_SIZE && get32(end - ZIP64_LOCATOR_SIZE) == ZIP64_LOCATOR_SIGNATURE) {
        const unsigned char *locator = end - ZIP64_LOCATOR_SIZE;
        directory->split = directory->split || get32(locator + 4) != 0 || get32(locator + 16) > 1;
        std::uint64_t zip64_end = get64(locator + 8);
        unsigned char record[ZIP64_END_SIZE];
        if (zip64_end + ZIP64_END_SIZE > directory->end) {
            return ZIP_DAMAGED;
        }
        read = read_at(archive, zip64_end, record, sizeof record);
        if (read != ZIP_READ) {
            return read;
        }
        if (get32(record) != ZIP64_END_SIGNATURE) {
            return ZIP_DAMAGED;
        }
        directory->split = directory->split || get32(record + 16) != 0 || get32(record + 20) != 0;
        directory->entries = get64(record + 32);
        directory->size = get64(record + 40);
        directory->offset = get64(record + 48);
        directory->end = zip64_end;
    }
    if (directory->offset > directory->end ||
        directory->size > directory->end - directory->offset) {
        return ZIP_DAMAGED;
    }
    return ZIP_READ;
}

int read_zip_member(std::FILE *archive, const ZipDirectory &directory, std::uint64_t *at,
                    ZipMember *member) {
    std::uint64_t directory_end = directory.offset + directory.size;
    unsigned char header[CENTRAL_SIZE];
    if (*at + CENTRAL_SIZE > directory_end) {
        return ZIP_DAMAGED;
    }
    int read = read_at(archive, *at, header, sizeof header);
    if (read != ZIP_READ) {
        return read;
    }
    if (get32(header) != CENTRAL_SIGNATURE) {
        return ZIP_DAMAGED;
    }
    member->made_by = get16(header + 4);
    member->needed = get16(header + 6);
    member->flags = get16(header + 8);
    member->method = get16(header + 10);
    member->time = get16(header + 12);
    member->date = get16(header + 14);
    member->crc = get32(header + 16);
    member->compressed = get32(header + 20);
    member->uncompressed = get32(header + 24);
    member->name_length = get16(header + 28);
    std::size_t extra_length = get16(header + 30);
    member->comment_length = get16(header + 32);
    member->disk = get16(header + 34);
    member->internal_attributes = get16(header + 36);
    member->external_attributes = get32(header + 38);
    member->offset = get32(header + 42);
    std::uint64_t next =
        *at + CENTRAL_SIZE + member->name_length + extra_length + member->comment_length;
    if (next > directory_end) {
        return ZIP_DAMAGED;
    }
    Zip64Field zip64 = {};
    if ((read = read_name_and_extra(archive, member->name, member->name_length, extra_length,
                                    &zip64, member->extra, &member->extra_length)) != ZIP_READ ||
        (read = read_on(archive, member->comment, member->comment_length)) != ZIP_READ) {
        return read;
    }
    std::size_t taken = 0;
    if (!take_zip64(zip64.values, zip64.length, &taken, &member->uncompressed) ||
        !take_zip64(zip64.values, zip64.length, &taken, &member->compressed) ||
        !take_zip64(zip64.values, zip64.length, &taken, &member->offset)) {
        return ZIP_DAMAGED;
    }
    if (member->disk == 0xFFFF) {
        member->disk = taken + 4 <= zip64.length ? get32(zip64.values + taken) : 1;
    }
    *at = next;
    return ZIP_READ;
}

int read_zip_local(std::FILE *archive, const ZipMember &member, ZipLocal *local) {
    unsigned char header[LOCAL_SIZE];
    int read = read_at(archive, member.offset, header, sizeof header);
    if (read != ZIP_READ) {
        return read;
    }
    if (get32(header) != LOCAL_SIGNATURE) {
        return ZIP_DAMAGED;
    }
    local->needed = get16(header + 4);
    local->flags = get16(header + 6);
    local->method = get16(header + 8);
    local->crc = get32(header + 14);
    local->compressed = get32(header + 18);
    local->uncompressed = get32(header + 22);
    local->name_length = get16(header + 26);
    std::size_t extra_length = get16(header + 28);
    Zip64Field zip64 = {};
    read = read_name_and_extra(archive, local->name, local->name_length, extra_length, &zip64,
                               local->extra, &local->extra_length);
    if (read != ZIP_READ) {
        return read;
    }
    local->zip64 = zip64.values != nullptr;
    std::size_t taken = 0;
    if (!take_zip64(zip64.values, zip64.length, &taken, &local->uncompressed) ||
        !take_zip64(zip64.values, zip64.length, &taken, &local->compressed)) {
        return ZIP_DAMAGED;
    }
    local->data_offset = member.offset + LOCAL_SIZE + local->name_length + extra_length;
    return ZIP_READ;
}

int measure_zip_descriptor(std::FILE *archive, const ZipLocal &local, std::uint64_t data_end,
                           std::uint64_t *length) {
    *length = 0;
    if ((local.flags & ZIP_DATA_DESCRIPTOR) == 0) {
        return ZIP_READ;
    }
    unsigned char signature[4];
    int read = read_at(archive, data_end, signature, sizeof signature);
    if (read != ZIP_READ) {
        return read;
    }
    std::uint64_t sizes = local.zip64 ? 16 : 8;
    *length = (get32(signature) == DESCRIPTOR_SIGNATURE ? 4 : 0) + 4 + sizes;
    return ZIP_READ;
}

/* ---- Writing ---- */

static bool put(std::FILE *out, const void *data, std::size_t length, std::uint64_t *written) {
    if (length > 0 && !write_all(out, static_cast<const char *>(data), length)) {
        return false;
    }
    *written += length;
    return true;
}

// Writes a ZIP64 field holding values, and the count of them, into field; returns its length.
static std::size_t zip64_field(const std::uint64_t *values, std::size_t count,
                               unsigned char *field) {
    put16(field, ZIP64_FIELD);
    put16(field + 2, 8 * count);
    for (std::size_t i = 0; i < count; i++) {
        put64(field + 4 + 8 * i, values[i]);
    }
    return 4 + 8 * count;
}

bool write_zip_local(std::FILE *out, const ZipMember &member, const unsigned char *extra,
                     std::size_t extra_length, std::uint64_t *written) {
    bool zip64 = member.compressed >= IN_ZIP64 || member.uncompressed >= IN_ZIP64;
    unsigned char field[4 + 16];
    std::size_t field_length = 0;
    if (zip64) {
        // A local ZIP64 field holds both sizes.
        const std::uint64_t sizes[] = {member.uncompressed, member.compressed};
        field_length = zip64_field(sizes, 2, field);
    }
    if (extra_length + field_length > ZIP_FIELD_CAPACITY) {
        return false;
    }
    unsigned char header[LOCAL_SIZE];
    put32(header, LOCAL_SIGNATURE);
    put16(header + 4, zip64 && member.needed < ZIP64_NEEDED ? ZIP64_NEEDED : member.needed);
    put16(header + 6, member.flags);
    put16(header + 8, member.method);
    put16(header + 10, member.time);
    put16(header + 12, member.date);
    put32(header + 14, member.crc);
    put32(header + 18, field32(member.compressed));
    put32(header + 22, field32(member.uncompressed));
    put16(header + 26, member.name_length);
    put16(header + 28, extra_length + field_length);
    return put(out, header, sizeof header, written) &&
           put(out, member.name, member.name_length, written) &&
           put(out, field, field_length, written) && put(out, extra, extra_length, written);
}

bool write_zip_central(std::FILE *out, const ZipMember &member, std::uint64_t *written) {
    // The ZIP64 field holds, in this order, just the values too large for their own fields.
    std::uint64_t large[3];
    std::size_t count = 0;
    for (std::uint64_t value : {member.uncompressed, member.compressed, member.offset}) {
        if (value >= IN_ZIP64) {
            large[count++] = value;
        }
    }
    unsigned char field[4 + 24];
    std::size_t field_length = count > 0 ? zip64_field(large, count, field) : 0;
    if (member.extra_length + field_length > ZIP_FIELD_CAPACITY) {
        return false;
    }
    unsigned char header[CENTRAL_SIZE];
    put32(header, CENTRAL_SIGNATURE);
    put16(header + 4, member.made_by);
    put16(header + 6, count > 0 && member.needed < ZIP64_NEEDED ? ZIP64_NEEDED : member.needed);
    put16(header + 8, member.flags);
    put16(header + 10, member.method);
    put16(header + 12, member.time);
    put16(header + 14, member.date);
    put32(header + 16, member.crc);
    put32(header + 20, field32(member.compressed));
    put32(header + 24, field32(member.uncompressed));
    put16(header + 28, member.name_length);
    put16(header + 30, member.extra_length + field_length);
    put16(header + 32, member.comment_length);
    put16(header + 34, 0);
    put16(header + 36, member.internal_attributes);
    put32(header + 38, member.external_attributes);
    put32(header + 42, field32(member.offset));
    return put(out, header, sizeof header, written) &&
           put(out, member.name, member.name_length, written) &&
           put(out, field, field_length, written) &&
           put(out, member.extra, member.extra_length, written) &&
           put(out, member.comment, member.comment_length, written);
}

bool write_zip_end(std::FILE *out, std::uint64_t entries, std::uint64_t directory_offset,
                   std::uint64_t directory_size, const char *comment, std::size_t comment_length,
                   std::uint64_t *written) {
    bool zip64 = entries >= 0xFFFF || directory_offset >= IN_ZIP64 || directory_size >= IN_ZIP64;
    if (zip64) {
        std::uint64_t zip64_end = *written;
        unsigned char record[ZIP64_END_SIZE + ZIP64_LOCATOR_SIZE];
        put32(record, ZIP64_END_SIGNATURE);
        put64(record + 4, ZIP64_END_SIZE - 12);
        put16(record + 12, ZIP64_NEEDED);
        put16(record + 14, ZIP64_NEEDED);
        put32(record + 16, 0);
        put32(record + 20, 0);
        put64(record + 24, entries);
        put64(record + 32, entries);
        put64(record + 40, directory_size);
        put64(record + 48, directory_offset);
        unsigned char *locator = record + ZIP64_END_SIZE;
        put32(locator, ZIP64_LOCATOR_SIGNATURE);
        put32(locator + 4, 0);
        put64(locator + 8, zip64_end);
        put32(locator + 16, 1);
        if (!put(out, record, sizeof record, written)) {
            return false;
        }
    }
    std::uint64_t counted = entries >= 0xFFFF ? 0xFFFF : entries;
    unsigned char end[END_SIZE];
    put32(end, END_SIGNATURE);
    put16(end + 4, 0);
    put16(end + 6, 0);
    put16(end + 8, counted);
    put16(end + 10, counted);
    put32(end + 12, field32(directory_size));
    put32(end + 16, field32(directory_offset));
    put16(end + 20, comment_length);
    return put(out, end, sizeof end, written) && put(out, comment, comment_length, written);
}

void zip_time_now(std::uint16_t *time, std::uint16_t *date) {
    std::time_t now = std::time(nullptr);
    std::tm local = {};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    int year = local.tm_year + 1900 < 1980 ? 1980 : local.tm_year + 1900;
    *time = static_cast<std::uint16_t>(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2);
    *date =
        static_cast<std::uint16_t>((year - 1980) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
}
