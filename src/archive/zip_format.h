// The ZIP container: its records read from and written to streams, ZIP64 included. Offsets
// and sizes are 64-bit throughout; the 32-bit fields of a record are its ZIP64 field's where
// they hold 0xFFFFFFFF. Names, extra fields and comments are at most 65535 bytes, so each
// record fits the fixed buffers here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr std::size_t ZIP_FIELD_CAPACITY = 65535;

// The fixed part of a central header: a directory of n entries is at least n times as long.
constexpr std::size_t ZIP_CENTRAL_SIZE = 46;

// General-purpose flags.
constexpr std::uint16_t ZIP_ENCRYPTED = 1 << 0;
constexpr std::uint16_t ZIP_DATA_DESCRIPTOR = 1 << 3;
constexpr std::uint16_t ZIP_UTF8_NAME = 1 << 11;

constexpr std::uint16_t ZIP_STORED = 0;
constexpr std::uint16_t ZIP_DEFLATED = 8;

// The values a header's ZIP64 field holds: each one whose own field says it is there.
constexpr std::uint8_t ZIP64_HOLDS_UNCOMPRESSED = 1 << 0;
constexpr std::uint8_t ZIP64_HOLDS_COMPRESSED = 1 << 1;
constexpr std::uint8_t ZIP64_HOLDS_OFFSET = 1 << 2;
constexpr std::uint8_t ZIP64_HOLDS_DISK = 1 << 3;

// What a member's local and central headers both say of it, in the order both hold it, the
// ZIP64 field folded into the sizes and left out of extra.
struct ZipEntry {
    std::uint16_t needed;
    std::uint16_t flags;
    std::uint16_t method;
    std::uint16_t time;
    std::uint16_t date;
    std::uint32_t crc;
    std::uint64_t compressed;
    std::uint64_t uncompressed;
    char name[ZIP_FIELD_CAPACITY + 1];
    std::size_t name_length;
    unsigned char extra[ZIP_FIELD_CAPACITY];
    std::size_t extra_length;
    // What the header's ZIP64 field held (ZIP64_HOLDS_*; none without one) and where it stood:
    // after the first zip64_at bytes of extra. A central header written again holds those
    // values in a ZIP64 field there, with any its figures need, so that no field is lost.
    std::uint8_t zip64_holds;
    std::size_t zip64_at;
};

// What the central directory says of a member, its ZIP64 field folded into the offset too.
struct ZipMember {
    std::uint16_t made_by;
    ZipEntry entry;
    std::uint32_t disk;
    std::uint16_t internal_attributes;
    std::uint32_t external_attributes;
    std::uint64_t offset; // of its local header
    char comment[ZIP_FIELD_CAPACITY];
    std::size_t comment_length;
};

// What a member's local header says; the data follows it at data_offset.
struct ZipLocal {
    ZipEntry entry;
    bool zip64; // it has a ZIP64 field, so a data descriptor after it has 64-bit sizes
    std::uint64_t data_offset;
};

// The end of the central directory, from the end record or the ZIP64 one. Offsets here and in
// the members read are places in the file: an archive with bytes before it (a self-extracting
// program's) whose offsets leave them out has them added.
struct ZipDirectory {
    std::uint64_t entries;
    std::uint64_t size;
    std::uint64_t offset;
    std::uint64_t end;    // where the end records start: the directory must end before
    std::uint64_t prefix; // the bytes before the archive its offsets leave out
    bool split;           // the archive names more than one disk
    bool ends_the_file;   // the end record's comment ends where the file does, as zippers write
    char comment[ZIP_FIELD_CAPACITY];
    std::size_t comment_length;
};

// What reading a record found.
// clang-format off
enum class [[nodiscard]] ZipRead {
    READ,
    DAMAGED, // not the record expected there, or one that does not fit
    UNREADABLE,
};
// clang-format on

// Reads the end records of an archive of the given size, in its last 64 KiB and 22 bytes, as
// unzip does: the last end record whose comment fits, and the ZIP64 one its locator points to
// (or, with bytes before the archive, the one right before the locator). The directory is
// where they say or, when no central header starts there, right before the end records, its
// offsets then corrected by the bytes before it. DAMAGED when there is no end record, or
// no central header at either place (a directory of no entries is looked for nowhere); an
// archive that names more than one disk is read as far as its end records, split.
ZipRead read_zip_directory(std::FILE *archive, std::uint64_t size, ZipDirectory *directory);

// Reads the central header at *at, within the directory, and moves *at past it.
ZipRead read_zip_member(std::FILE *archive, const ZipDirectory &directory, std::uint64_t *at,
                        ZipMember *member);

// Reads the local header at offset, where the central header of its member says it is.
ZipRead read_zip_local(std::FILE *archive, std::uint64_t offset, ZipLocal *local);

// How long the data descriptor after a member's data is: 0 without one, else with or without
// its signature and with 32- or 64-bit sizes. Reads it at the data's end.
ZipRead measure_zip_descriptor(std::FILE *archive, const ZipLocal &local, std::uint64_t data_end,
                               std::uint64_t *length);

// Whether a local header whose other extra fields are extra_length long has room for a ZIP64
// field of both sizes too, as a header written before its sizes are known may need.
bool zip_local_has_room_for_zip64(std::size_t extra_length);

// Writes records, adding to *written the bytes written. False when a write fails. A local
// header holds the entry's fields with the extra fields given (the local header's own, which
// may differ from the central one's), and a ZIP64 field where its sizes need one or zip64
// asks for one, as a header written before its sizes are known may (its sizes are then in
// the ZIP64 field alone), first of its extra fields.
bool write_zip_local(std::FILE *out, const ZipEntry &entry, const unsigned char *extra,
                     std::size_t extra_length, bool zip64, std::uint64_t *written);

// Fills the CRC and sizes of the entry into the local header written at offset, with a ZIP64
// field when zip64 says it was written with one, the stream left at no particular offset.
// False when a write fails, or when sizes too large for their fields have no ZIP64 field to
// go to.
bool fill_zip_local(std::FILE *out, std::uint64_t offset, const ZipEntry &entry, bool zip64);

// Writes the data descriptor that follows a member's data when its local header could not
// give its CRC and sizes: with its signature, and 64-bit sizes when the header has a ZIP64
// field. False when a write fails, or when sizes too large for 32 bits have no ZIP64 field.
bool write_zip_descriptor(std::FILE *out, const ZipEntry &entry, bool zip64,
                          std::uint64_t *written);

// Writes a member's central header, its ZIP64 field holding what the entry says it held and
// whatever is too large for its own field (the sizes, the offset), where the entry says it
// stood (first, for a header that had none). The member is on the archive's one disk.
bool write_zip_central(std::FILE *out, const ZipMember &member, std::uint64_t *written);
bool write_zip_end(std::FILE *out, std::uint64_t entries, std::uint64_t directory_offset,
                   std::uint64_t directory_size, const char *comment, std::size_t comment_length,
                   std::uint64_t *written);

// Now, as ZIP records hold it: the local date and time of the headers, and the seconds since
// 1970 (UTC) of the extra fields that hold times.
struct ZipTime {
    std::uint16_t time;
    std::uint16_t date;
    std::int64_t seconds;
};

ZipTime zip_time_now();

// Sets every time the extra fields give a member, in an extended timestamp (0x5455: changed,
// read, made) or an NTFS time (0x000a: the same three), to when.
void stamp_zip_times(unsigned char *extra, std::size_t length, const ZipTime &when);

// Rewrites every Info-ZIP Unicode path field (0x7075) among the entry's extra fields for the
// entry's name, which is in UTF-8: version 1, the CRC-32 of the name field and the name, as a
// reader that takes the name from the field checks it against the name field. A field that
// would leave the extra fields no room for the largest ZIP64 field a header takes is dropped
// instead: the name field, marked as UTF-8 where it is not ASCII, names the member alone.
void name_unicode_paths(ZipEntry *entry);
