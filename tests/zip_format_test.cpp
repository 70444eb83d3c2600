// The ZIP record codec on records written here byte by byte: each kind of record read back
// field by field, its ZIP64 form, and a damaged field of each refused; and records the codec
// writes, past 4 GiB too, read back as they were written, a central header's ZIP64 field
// written again where it stood with what it held, a local header written before its sizes
// taking them afterwards, filled in or after the data, and Unicode path fields named anew.
#include "archive/zip_format.h"
#include "transcript.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace {

// A record's bytes, its fields appended least significant byte first.
struct Bytes {
    // A setter returns a reference to the object it was called on, so calls can be chained on a
    // temporary Bytes(). That temporary dies at the end of the full expression, so the result has
    // to be copied by then, as the builders below do by returning by value.
    std::string data;
    // Takes the low byte first and moves up by 8 bits a turn, so field(0x031e, 2) appends 1e 03.
    // Bits above the given length are dropped without a word: a value too large for its field is
    // cut, not refused. The length can be 8 at most, as a longer shift of a 64-bit value is
    // undefined.
    Bytes &field(std::uint64_t value, int length) {
        for (int i = 0; i < length; i++) {
            data += static_cast<char>(value >> (8 * i));
        }
        return *this;
    }
    Bytes &u16(std::uint64_t value) {
        return field(value, 2);
    }
    Bytes &u32(std::uint64_t value) {
        return field(value, 4);
    }
    Bytes &u64(std::uint64_t value) {
        return field(value, 8);
    }
    // Appends the bytes as they are, with no length before them; a builder writes the length in
    // its own field earlier in the record.
    Bytes &text(const std::string &text) {
        data += text;
        return *this;
    }
};

// All ones in a 32-bit size or offset field says that the real value is in the ZIP64 extra field.
// It is also the largest 32-bit value, so the tests below compare sizes with it to tell whether
// ZIP64 is needed.
constexpr std::uint64_t IN_ZIP64 = 0xFFFFFFFF;
// Its low 32 bits are 0x23456789, so a value cut to 32 bits anywhere on its way comes back
// different and is noticed.
constexpr std::uint64_t BEYOND_4_GIB = 0x123456789ULL;

// A central header: the fields in their order, a name, extra fields and a comment.
Bytes central(std::uint64_t compressed, std::uint64_t uncompressed, std::uint64_t offset,
              const std::string &name, const std::string &extra, std::uint64_t disk = 0,
              std::uint64_t signature = 0x02014b50) {
    // The fixed part is 46 bytes, followed by name, extra fields and the 4-byte comment, whose
    // length is written as a constant and has to change with the text "note". The name and extra
    // lengths come from the strings, so a case that needs a wrong length cuts the finished bytes
    // instead.
    return Bytes()
        .u32(signature)
        .u16(0x031e) // made by
        .u16(20)     // needed
        .u16(0x0808) // flags
        .u16(8)      // method
        .u16(0x6000) // time
        .u16(0x5a21) // date
        .u32(0xCAFE) // CRC
        .u32(compressed)
        .u32(uncompressed)
        .u16(name.size())
        .u16(extra.size())
        .u16(4) // comment length
        .u16(disk)
        .u16(1)          // internal attributes
        .u32(0x81a40000) // external attributes
        .u32(offset)
        .text(name)
        .text(extra)
        .text("note");
}

// A local header with a name and extra fields.
Bytes local(std::uint64_t compressed, std::uint64_t uncompressed, const std::string &name,
            const std::string &extra, std::uint64_t signature = 0x04034b50) {
    // The fixed part is 30 bytes, with the name and the extra fields right after it. The version
    // needed is 45 here and 20 in the central header, so each reader is checked against a figure
    // of its own.
    return Bytes()
        .u32(signature)
        .u16(45)
        .u16(0)
        .u16(8)
        .u16(0x6000)
        .u16(0x5a21)
        .u32(0xCAFE)
        .u32(compressed)
        .u32(uncompressed)
        .u16(name.size())
        .u16(extra.size())
        .text(name)
        .text(extra);
}

// An extra field of the given id holding data.
std::string extra_field(std::uint16_t id, const std::string &data) {
    // An id and a length of 2 bytes each come before the data, so a field is 4 bytes longer than
    // what it holds. The length doesn't count those 4.
    return Bytes().u16(id).u16(data.size()).text(data).data;
}

// The ZIP64 field, with 8 bytes for each value. Values carry no labels: a reader knows them by
// their order, uncompressed size, compressed size, then offset, skipping those whose ordinary
// field isn't all ones. The caller has to list them in that order.
std::string zip64_values(std::initializer_list<std::uint64_t> values) {
    Bytes bytes;
    for (std::uint64_t value : values) {
        bytes.u64(value);
    }
    return extra_field(0x0001, bytes.data);
}

// The length is given because the data has zero bytes in it, and a plain C string would end at the
// first. The whole field is 4 + 5 = 9 bytes, a figure the offsets expected below build on.
const std::string TIMESTAMP = extra_field(0x5455, std::string("\x01\x00\x00\x00\x40", 5));

// An end record for a directory of entries at offset, size long.
Bytes end_record(std::uint64_t entries, std::uint64_t size, std::uint64_t offset,
                 const std::string &comment, std::uint64_t disk = 0) {
    // 22 bytes and the comment. The disk number goes into both disk fields and the entry count
    // into both counts, so a disk other than 0 marks a part of a split archive.
    return Bytes()
        .u32(0x06054b50)
        .u16(disk)
        .u16(disk)
        .u16(entries)
        .u16(entries)
        .u32(size)
        .u32(offset)
        .u16(comment.size())
        .text(comment);
}

// A ZIP64 end record and its locator, for a directory of 64-bit figures, where_it_is in the
// archive.
Bytes zip64_end(std::uint64_t entries, std::uint64_t size, std::uint64_t offset,
                std::uint64_t where_it_is, std::uint64_t disks = 1) {
    // The end record is 56 bytes and its locator 20. The 44 is the record's own length without the
    // 12 bytes of signature and length field before the rest. where_it_is goes into the locator
    // alone, so a case can make it disagree with where the record really stands.
    return Bytes()
        .u32(0x06064b50)
        .u64(44)
        .u16(45)
        .u16(45)
        .u32(0)
        .u32(0)
        .u64(entries)
        .u64(entries)
        .u64(size)
        .u64(offset)
        .u32(0x07064b50)
        .u32(0)
        .u64(where_it_is)
        .u32(disks);
}

// The bytes as a file to read records from, gone with the object.
struct ArchiveFile {
    TestFolder folder;
    std::FILE *stream = nullptr;
    // The "w+b" mode lets the same stream be written and then read. C requires a flush or a seek
    // between the two, hence the fflush. If the file can't be opened, stream stays null, which
    // each test checks before reading.
    explicit ArchiveFile(const std::string &bytes) {
        stream = std::fopen((folder.work / "records.zip").string().c_str(), "w+b");
        if (stream != nullptr) {
            std::fwrite(bytes.data(), 1, bytes.size(), stream);
            std::fflush(stream);
        }
    }
    // The body of a destructor runs before the members are destroyed, so the stream is closed
    // while folder still exists.
    ~ArchiveFile() {
        if (stream != nullptr) {
            std::fclose(stream);
        }
    }
};

// The records read are large, so each test reads into these.
ZipDirectory directory;
// These keep their values from one test to the next, so a test assigns {} to a record before using
// it; otherwise a field the codec failed to set could pass with the value an earlier case left
// there.
ZipMember member;
ZipLocal local_header;

// A damaged archive has a null check: only the status is compared, and nothing is asked of the
// record's fields.
struct DirectoryCase {
    const char *what;
    std::string archive;
    ZipRead status;
    std::function<void(const ZipDirectory &)> check;
};

// GoogleTest finds this function by the type of its argument and uses it to show a case by its
// description; without it, a failure would print the raw bytes of the struct. The other case types
// below have theirs for the same reason.
void PrintTo(const DirectoryCase &directory_case, std::ostream *out) {
    *out << directory_case.what;
}

// 100 bytes before the end records, with a central header's signature at each of the places
// given, where a directory is looked for.
std::string before_end(std::initializer_list<std::size_t> directories) {
    // The signature replaces 4 bytes with 4, so the length stays 100 and whatever is appended
    // starts at offset 100. That holds for places up to 96; a later one would make the string
    // longer and shift each figure the cases expect.
    std::string bytes(100, 'x');
    for (std::size_t at : directories) {
        bytes.replace(at, 4, "PK\x01\x02");
    }
    return bytes;
}

// Filler with no central header in it. The two split cases are built on it and are still expected
// to be read, so a split archive isn't refused for having no header where its directory should be.
const std::string PADDING = before_end({});

// A ZIP64 locator alone, the ZIP64 end record it points to missing.
std::string locator_alone(std::uint64_t where_it_points) {
    // Dropping the first 56 bytes takes away the ZIP64 end record and leaves its 20-byte locator.
    return zip64_end(1, 10, 0, where_it_points).data.substr(56);
}

// Figures follow from the end records starting at 100. Among the damaged: 24 bytes hold the 22 of
// an end record and 2 of a 5-byte comment; a directory at 50, 60 long, would end at 110; one said
// to be at 10, or at 100 - 60 = 40 if it ended at the end record, has its only signature at 20.
// The two locator cases have a signature at 0, where their ordinary end record points, so it is
// the locator that has to get them refused.
const DirectoryCase DIRECTORY_CASES[] = {
    {"an end record with a comment", before_end({40}) + end_record(3, 60, 40, "hi").data,
     ZipRead::READ,
     [](const ZipDirectory &d) {
         EXPECT_EQ(d.entries, 3U);
         EXPECT_EQ(d.size, 60U);
         // The directory runs from 40 to 40 + 60 = 100, right up to the end record, so nothing
         // stands before the archive and the prefix is 0.
         EXPECT_EQ(d.offset, 40U);
         EXPECT_EQ(d.end, 100U);
         EXPECT_EQ(d.prefix, 0U);
         EXPECT_FALSE(d.split);
         // The end record at 100 is 22 bytes and its comment 2, which makes 124, the length of the
         // file.
         EXPECT_TRUE(d.ends_the_file);
         EXPECT_EQ(std::string(d.comment, d.comment_length), "hi");
     }},
    {"bytes after the end record's comment",
     before_end({40}) + end_record(1, 60, 40, "hi").data + "after", ZipRead::READ,
     [](const ZipDirectory &d) {
         EXPECT_EQ(d.offset, 40U);
         // The comment's length still says 2, so the five bytes of "after" belong to no record.
         // They don't make the archive damaged; they only clear this flag.
         EXPECT_FALSE(d.ends_the_file);
     }},
    {"a ZIP64 end record before it",
     before_end({10}) + zip64_end(70000, 90, 10, 100).data +
         end_record(0xFFFF, IN_ZIP64, IN_ZIP64, "").data,
     ZipRead::READ,
     [](const ZipDirectory &d) {
         // 70000 doesn't fit in 16 bits: the ordinary end record holds 0xFFFF there and all ones
         // for size and offset, so these three figures can only come from the ZIP64 record.
         EXPECT_EQ(d.entries, 70000U);
         EXPECT_EQ(d.size, 90U);
         EXPECT_EQ(d.offset, 10U);
         // Where the ZIP64 end record starts, not the ordinary one, which stands 76 bytes further
         // on.
         EXPECT_EQ(d.end, 100U);
         EXPECT_FALSE(d.split);
     }},
    // As a self-extracting program makes it: 25 bytes before the archive, left out of its
    // offsets, so the directory is found right before the end record.
    {"bytes before the archive", before_end({40}) + end_record(2, 60, 15, "").data, ZipRead::READ,
     [](const ZipDirectory &d) {
         // The directory is 60 long and ends at 100, so it starts at 40. The end record says 15,
         // and the difference, 25, is the prefix.
         EXPECT_EQ(d.offset, 40U);
         EXPECT_EQ(d.prefix, 25U);
     }},
    // zip -A corrects the offsets: the directory is where they say, with bytes before it too.
    {"bytes before the archive, the offsets corrected",
     before_end({15, 40}) + end_record(2, 60, 15, "").data, ZipRead::READ,
     [](const ZipDirectory &d) {
         // There is a signature at 15 and at 40, so both readings are possible; the place the end
         // record names has to win over the one right before it. The directory then ends at 75,
         // with 25 bytes left before the end record.
         EXPECT_EQ(d.offset, 15U);
         EXPECT_EQ(d.prefix, 0U);
     }},
    {"bytes before a ZIP64 archive",
     before_end({30}) + zip64_end(5, 70, 0, 20).data +
         end_record(0xFFFF, IN_ZIP64, IN_ZIP64, "").data,
     ZipRead::READ,
     [](const ZipDirectory &d) {
         EXPECT_EQ(d.entries, 5U);
         // 70 bytes ending at 100 start at 30, while the record says 0, so the prefix is 30.
         EXPECT_EQ(d.offset, 30U);
         // The locator says 20, but the ZIP64 end record stands at 100, so it has to be found
         // there in spite of the locator.
         EXPECT_EQ(d.end, 100U);
         EXPECT_EQ(d.prefix, 30U);
     }},
    {"an empty archive", end_record(0, 0, 0, "").data, ZipRead::READ,
     [](const ZipDirectory &d) { EXPECT_EQ(d.entries, 0U); }},
    {"a part of a split archive", PADDING + end_record(1, 10, 0, "", 2).data, ZipRead::READ,
     [](const ZipDirectory &d) { EXPECT_TRUE(d.split); }},
    {"a ZIP64 locator naming several disks",
     PADDING + zip64_end(1, 10, 0, 100, 3).data + end_record(1, 10, 0, "").data, ZipRead::READ,
     [](const ZipDirectory &d) { EXPECT_TRUE(d.split); }},
    {"damaged: no end record", PADDING, ZipRead::DAMAGED, nullptr},
    {"damaged: a comment running past the end",
     PADDING + end_record(1, 10, 0, "hello").data.substr(0, 24), ZipRead::DAMAGED, nullptr},
    {"damaged: a directory past the end record", PADDING + end_record(1, 60, 50, "").data,
     ZipRead::DAMAGED, nullptr},
    {"damaged: no central header where the end record says, nor right before it",
     before_end({20}) + end_record(1, 60, 10, "").data, ZipRead::DAMAGED, nullptr},
    {"damaged: a locator pointing past its end record",
     before_end({0}) + locator_alone(500) + end_record(1, 10, 0, "").data, ZipRead::DAMAGED,
     nullptr},
    {"damaged: a locator pointing at no ZIP64 end record",
     before_end({0}) + locator_alone(50) + end_record(1, 10, 0, "").data, ZipRead::DAMAGED,
     nullptr},
};

// An empty fixture: it ties the case type to TEST_P and gives the tests their name.
class DirectoryRecord : public testing::TestWithParam<DirectoryCase> {};

TEST_P(DirectoryRecord, IsReadFieldByField) {
    const DirectoryCase &c = GetParam();
    ArchiveFile file(c.archive);
    ASSERT_NE(file.stream, nullptr);
    directory = {};
    // An EXPECT, not an ASSERT, so the field checks still run after a wrong status and show what
    // was read.
    EXPECT_EQ(read_zip_directory(file.stream, c.archive.size(), &directory), c.status);
    if (c.check) {
        c.check(directory);
    }
}

INSTANTIATE_TEST_SUITE_P(ZipRecords, DirectoryRecord, testing::ValuesIn(DIRECTORY_CASES));

// The header is taken for a whole directory, so cutting it short also shortens the directory the
// reader is given.
struct MemberCase {
    const char *what;
    std::string header;
    ZipRead status;
    std::function<void(const ZipMember &)> check;
};

void PrintTo(const MemberCase &member_case, std::ostream *out) {
    *out << member_case.what;
}

// The damaged cases break one thing each. Two sizes marked as ZIP64 need 16 bytes of values and
// the field has 8; a header cut to 48 bytes has its fixed 46 and only 2 of the 5 bytes of its
// name.
const MemberCase MEMBER_CASES[] = {
    {"a central header", central(100, 250, 7, "models/chair.rwx", TIMESTAMP).data, ZipRead::READ,
     [](const ZipMember &m) {
         EXPECT_EQ(m.made_by, 0x031e);
         EXPECT_EQ(m.entry.needed, 20);
         EXPECT_EQ(m.entry.flags, 0x0808);
         EXPECT_EQ(m.entry.method, 8);
         EXPECT_EQ(m.entry.time, 0x6000);
         EXPECT_EQ(m.entry.date, 0x5a21);
         EXPECT_EQ(m.entry.crc, 0xCAFEU);
         EXPECT_EQ(m.entry.compressed, 100U);
         EXPECT_EQ(m.entry.uncompressed, 250U);
         EXPECT_EQ(std::string(m.entry.name, m.entry.name_length), "models/chair.rwx");
         EXPECT_EQ(std::string(reinterpret_cast<const char *>(m.entry.extra), m.entry.extra_length),
                   TIMESTAMP);
         EXPECT_EQ(std::string(m.comment, m.comment_length), "note");
         EXPECT_EQ(m.disk, 0U);
         EXPECT_EQ(m.internal_attributes, 1);
         EXPECT_EQ(m.external_attributes, 0x81a40000U);
         EXPECT_EQ(m.offset, 7U);
     }},
    {"ZIP64 sizes and offset, the field taken out of the extra ones",
     central(IN_ZIP64, IN_ZIP64, IN_ZIP64, "big.rwx",
             TIMESTAMP + zip64_values({BEYOND_4_GIB + 2, BEYOND_4_GIB + 1, BEYOND_4_GIB}))
         .data,
     ZipRead::READ,
     [](const ZipMember &m) {
         // The ZIP64 field gives the uncompressed size first, though the header itself has the
         // compressed one first. The three values differ by one, so a mix-up of any two shows.
         EXPECT_EQ(m.entry.uncompressed, BEYOND_4_GIB + 2);
         EXPECT_EQ(m.entry.compressed, BEYOND_4_GIB + 1);
         EXPECT_EQ(m.offset, BEYOND_4_GIB);
         EXPECT_EQ(std::string(reinterpret_cast<const char *>(m.entry.extra), m.entry.extra_length),
                   TIMESTAMP);
         // The codec remembers which values the field held and where among the other extra fields
         // it stood, here after the 9 bytes of the timestamp. Writing the header again depends on
         // both, since the field itself is no longer in extra.
         EXPECT_EQ(m.entry.zip64_holds,
                   ZIP64_HOLDS_UNCOMPRESSED | ZIP64_HOLDS_COMPRESSED | ZIP64_HOLDS_OFFSET);
         EXPECT_EQ(m.entry.zip64_at, TIMESTAMP.size());
     }},
    {"ZIP64 for the offset alone",
     central(10, 20, IN_ZIP64, "a.rwx", zip64_values({BEYOND_4_GIB})).data, ZipRead::READ,
     [](const ZipMember &m) {
         EXPECT_EQ(m.entry.compressed, 10U);
         EXPECT_EQ(m.offset, BEYOND_4_GIB);
         EXPECT_EQ(m.entry.zip64_holds, ZIP64_HOLDS_OFFSET);
         EXPECT_EQ(m.entry.zip64_at, 0U);
     }},
    {"a disk number in the ZIP64 field",
     central(10, 20, 0, "a.rwx", extra_field(0x0001, Bytes().u32(2).data), 0xFFFF).data,
     ZipRead::READ,
     [](const ZipMember &m) {
         // The header's 16-bit disk field is 0xFFFF, its own mark for a value kept in ZIP64, where
         // the disk number takes 4 bytes and not 8. With no other field marked, it is the first
         // value there.
         EXPECT_EQ(m.disk, 2U);
         EXPECT_EQ(m.entry.zip64_holds, ZIP64_HOLDS_DISK);
     }},
    {"damaged: a local header's signature", central(10, 20, 0, "a.rwx", "", 0, 0x04034b50).data,
     ZipRead::DAMAGED, nullptr},
    {"damaged: a ZIP64 size without its field", central(IN_ZIP64, 20, 0, "a.rwx", "").data,
     ZipRead::DAMAGED, nullptr},
    {"damaged: a ZIP64 field too short for its values",
     central(IN_ZIP64, IN_ZIP64, 0, "a.rwx", zip64_values({1})).data, ZipRead::DAMAGED, nullptr},
    {"damaged: a name running past the directory",
     central(10, 20, 0, "a.rwx", "").data.substr(0, 48), ZipRead::DAMAGED, nullptr},
};

class CentralHeader : public testing::TestWithParam<MemberCase> {};

TEST_P(CentralHeader, IsReadFieldByField) {
    const MemberCase &c = GetParam();
    ArchiveFile file(c.header);
    ASSERT_NE(file.stream, nullptr);
    directory = {};
    // Stands in for read_zip_directory: a directory at offset 0 that is exactly as long as the
    // header, so a length that reaches past the header also reaches past the directory.
    directory.size = c.header.size();
    std::uint64_t at = 0;
    member = {};
    EXPECT_EQ(read_zip_member(file.stream, directory, &at, &member), c.status);
    if (c.check) {
        c.check(member);
        // The reader moves at on to the next header, past name, extra fields and comment. For the
        // first case that is 46 + 16 + 9 + 4 = 75.
        EXPECT_EQ(at, c.header.size());
    }
}

INSTANTIATE_TEST_SUITE_P(ZipRecords, CentralHeader, testing::ValuesIn(MEMBER_CASES));

struct LocalCase {
    const char *what;
    std::string header;
    ZipRead status;
    std::function<void(const ZipLocal &)> check;
};

void PrintTo(const LocalCase &local_case, std::ostream *out) {
    *out << local_case.what;
}

// Local headers are read where the central header says, here after 5 bytes of something else.
const std::string BEFORE = "01234";

// In the damaged cases, two marked sizes need 16 bytes and their field has 8, and 32 bytes of
// header are the fixed 30 with 2 of the name's 5. The cut there ends the file itself, as no
// directory size bounds a local header.
const LocalCase LOCAL_CASES[] = {
    {"a local header", BEFORE + local(100, 250, "chair.rwx", TIMESTAMP).data, ZipRead::READ,
     [](const ZipLocal &l) {
         EXPECT_EQ(l.entry.needed, 45);
         EXPECT_EQ(l.entry.method, 8);
         EXPECT_EQ(l.entry.crc, 0xCAFEU);
         EXPECT_EQ(l.entry.compressed, 100U);
         EXPECT_EQ(l.entry.uncompressed, 250U);
         EXPECT_EQ(std::string(l.entry.name, l.entry.name_length), "chair.rwx");
         EXPECT_FALSE(l.zip64);
         // Counted from the start of the file: 5 bytes before the header, 30 fixed, 9 of name and
         // 9 of extra fields, so 53.
         EXPECT_EQ(l.data_offset, 5 + 30 + 9 + TIMESTAMP.size());
     }},
    {"ZIP64 sizes",
     BEFORE +
         local(IN_ZIP64, IN_ZIP64, "big.rwx", zip64_values({BEYOND_4_GIB + 1, BEYOND_4_GIB})).data,
     ZipRead::READ,
     [](const ZipLocal &l) {
         EXPECT_EQ(l.entry.uncompressed, BEYOND_4_GIB + 1);
         EXPECT_EQ(l.entry.compressed, BEYOND_4_GIB);
         EXPECT_TRUE(l.zip64);
         // The ZIP64 field was the only one, and it is taken out once its values are read.
         // data_offset still has to count it.
         EXPECT_EQ(l.entry.extra_length, 0U);
     }},
    {"damaged: a central header's signature", BEFORE + local(10, 20, "a.rwx", "", 0x02014b50).data,
     ZipRead::DAMAGED, nullptr},
    {"damaged: a ZIP64 field too short",
     BEFORE + local(IN_ZIP64, IN_ZIP64, "a.rwx", zip64_values({1})).data, ZipRead::DAMAGED,
     nullptr},
    {"damaged: cut short in its name", BEFORE + local(10, 20, "a.rwx", "").data.substr(0, 32),
     ZipRead::DAMAGED, nullptr},
};

class LocalHeader : public testing::TestWithParam<LocalCase> {};

TEST_P(LocalHeader, IsReadFieldByField) {
    const LocalCase &c = GetParam();
    ArchiveFile file(c.header);
    ASSERT_NE(file.stream, nullptr);
    member = {};
    member.offset = BEFORE.size();
    local_header = {};
    EXPECT_EQ(read_zip_local(file.stream, member.offset, &local_header), c.status);
    if (c.check) {
        c.check(local_header);
    }
}

INSTANTIATE_TEST_SUITE_P(ZipRecords, LocalHeader, testing::ValuesIn(LOCAL_CASES));

// Records the codec writes read back as written, with ZIP64 fields exactly where the figures
// need them.
TEST(ZipRecords, WrittenRecordsReadBackAsWritten) {
    // One size that fits in 32 bits and one that doesn't. Half of the larger is 0x91A2B3C4, which
    // does fit, so there the compressed size alone would not call for ZIP64.
    for (std::uint64_t size : {std::uint64_t{1000}, BEYOND_4_GIB}) {
        TestFolder folder;
        std::string path = (folder.work / "written.zip").string();
        std::FILE *out = std::fopen(path.c_str(), "w+b");
        ASSERT_NE(out, nullptr);
        member = {};
        member.made_by = 20;
        // The version needed is given as 20 for both sizes; the writer has to raise it to 45 where
        // it adds a ZIP64 field, as checked below.
        member.entry = {20, 0, 8, 1, 2, 3, size / 2, size, "x.rwx", 5, {}, 0, 0, 0};
        std::memcpy(member.entry.extra, TIMESTAMP.data(), TIMESTAMP.size());
        member.entry.extra_length = TIMESTAMP.size();
        // Not where the local header really is, which is 0: the offset is made large so that the
        // central header has to carry it in ZIP64 too.
        member.offset = size;
        std::uint64_t written = 0;
        // The false asks for no ZIP64 field, yet one is written when the size needs it. No data
        // follows the header, so the directory can start right after it.
        ASSERT_TRUE(write_zip_local(out, member.entry, member.entry.extra,
                                    member.entry.extra_length, false, &written));
        std::uint64_t directory_offset = written;
        ASSERT_TRUE(write_zip_central(out, member, &written));
        // Each writer adds its length to written, so the difference is the size of the directory,
        // taken before this call adds its own.
        ASSERT_TRUE(
            write_zip_end(out, 1, directory_offset, written - directory_offset, "c", 1, &written));
        std::fflush(out);

        directory = {};
        ASSERT_EQ(read_zip_directory(out, written, &directory), ZipRead::READ) << size;
        EXPECT_EQ(directory.entries, 1U);
        EXPECT_EQ(directory.offset, directory_offset);
        std::uint64_t at = directory.offset;
        // Static because the record is large for the stack, and so kept between the two rounds and
        // cleared in each. It is apart from member so that what was read can't be mistaken for
        // what was written.
        static ZipMember read_back;
        read_back = {};
        ASSERT_EQ(read_zip_member(out, directory, &at, &read_back), ZipRead::READ) << size;
        EXPECT_EQ(read_back.entry.compressed, size / 2);
        EXPECT_EQ(read_back.entry.uncompressed, size);
        EXPECT_EQ(read_back.offset, size);
        EXPECT_EQ(read_back.entry.needed, size > IN_ZIP64 ? 45 : 20);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(read_back.entry.extra),
                              read_back.entry.extra_length),
                  TIMESTAMP);
        // The offset read back was the made-up one; the local header is at the start of the file.
        read_back.offset = 0;
        local_header = {};
        ASSERT_EQ(read_zip_local(out, read_back.offset, &local_header), ZipRead::READ) << size;
        EXPECT_EQ(local_header.entry.compressed, size / 2);
        EXPECT_EQ(local_header.zip64, size > IN_ZIP64);
        std::fclose(out);
    }
}

// A local header written before its member's CRC and sizes are known takes them afterwards:
// filled into it, in its ZIP64 field when it was written with one, or in a data descriptor
// after the data; sizes past 4 GiB need that ZIP64 field.
struct LaterSizesCase {
    const char *what;
    bool zip64;
    bool descriptor;
    std::uint64_t size;
    bool fits;
};

void PrintTo(const LaterSizesCase &sizes_case, std::ostream *out) {
    *out << sizes_case.what;
}

// What decides is the ZIP64 field, not where the sizes go: without it both the header's fields and
// the descriptor's have 4 bytes for a size, and 0x123456789 has to be refused, not cut. With it, a
// small size is stored in 64 bits just as well.
const LaterSizesCase LATER_SIZES_CASES[] = {
    {"filled in", false, false, 1000, true},
    {"filled into a ZIP64 field", true, false, 1000, true},
    {"filled into a ZIP64 field, past 4 GiB", true, false, BEYOND_4_GIB, true},
    {"past 4 GiB without a ZIP64 field", false, false, BEYOND_4_GIB, false},
    {"in a descriptor", false, true, 1000, true},
    {"in a descriptor of 64-bit sizes", true, true, BEYOND_4_GIB, true},
    {"past 4 GiB in a descriptor without a ZIP64 field", false, true, BEYOND_4_GIB, false},
};

class LaterSizes : public testing::TestWithParam<LaterSizesCase> {};

TEST_P(LaterSizes, AreWhereReadersLookForThem) {
    const LaterSizesCase &c = GetParam();
    TestFolder folder;
    std::string path = (folder.work / "later.zip").string();
    std::FILE *out = std::fopen(path.c_str(), "w+b");
    ASSERT_NE(out, nullptr);
    member = {};
    // This flag tells a reader that the CRC and sizes come after the data, so it has to be in the
    // header before the descriptor is written.
    std::uint16_t flags = c.descriptor ? ZIP_DATA_DESCRIPTOR : 0;
    member.entry = {20, flags, 8, 1, 2, 0, 0, 0, "x.rwx", 5, {}, 0, 0, 0};
    std::uint64_t written = 0;
    // The extra fields are passed apart from the entry, whose own are empty: a local header may
    // have others than its central one.
    ASSERT_TRUE(write_zip_local(out, member.entry,
                                reinterpret_cast<const unsigned char *>(TIMESTAMP.data()),
                                TIMESTAMP.size(), c.zip64, &written));
    // Where the member's data would start. None is written, so a descriptor starts here too.
    std::uint64_t header_end = written;
    ZipEntry known = member.entry;
    known.crc = 0xCAFEF00D;
    known.uncompressed = c.size;
    known.compressed = c.size / 2;
    // A descriptor is appended and counted in written. Filling in goes back to the header at
    // offset 0 and changes bytes that are already there, so written stays as it was.
    bool taken = c.descriptor ? write_zip_descriptor(out, known, c.zip64, &written)
                              : fill_zip_local(out, 0, known, c.zip64);
    ASSERT_EQ(taken, c.fits);
    // For sizes that don't fit, the refusal is all there is to check, and the stream has to be
    // closed on this way out as well.
    if (!c.fits) {
        std::fclose(out);
        return;
    }
    std::fflush(out);
    local_header = {};
    ASSERT_EQ(read_zip_local(out, member.offset, &local_header), ZipRead::READ);
    EXPECT_EQ(local_header.zip64, c.zip64);
    // Filling in must not move the end of the header, or it would overwrite the start of the data.
    EXPECT_EQ(local_header.data_offset, header_end);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(local_header.entry.extra),
                          local_header.entry.extra_length),
              TIMESTAMP);
    if (!c.descriptor) {
        EXPECT_EQ(local_header.entry.crc, known.crc);
        EXPECT_EQ(local_header.entry.uncompressed, known.uncompressed);
        EXPECT_EQ(local_header.entry.compressed, known.compressed);
        EXPECT_EQ(written, header_end);
    } else {
        // A descriptor doesn't state its own length: the reader has to work out that it is 16
        // bytes with 4-byte sizes or 24 with 8-byte ones, and local_header.zip64 is what tells the
        // two apart here.
        std::uint64_t length = 0;
        ASSERT_EQ(measure_zip_descriptor(out, local_header, header_end, &length), ZipRead::READ);
        EXPECT_EQ(length, written - header_end);
        std::string record(static_cast<std::size_t>(length), '\0');
        ASSERT_EQ(std::fseek(out, static_cast<long>(header_end), SEEK_SET), 0);
        ASSERT_EQ(std::fread(record.data(), 1, record.size(), out), record.size());
        int size = c.zip64 ? 8 : 4;
        Bytes wanted = Bytes().u32(0x08074b50).u32(known.crc);
        // The compressed size comes first here, the other way round from the ZIP64 extra field.
        wanted.field(known.compressed, size).field(known.uncompressed, size);
        EXPECT_EQ(record, wanted.data);
    }
    std::fclose(out);
}

INSTANTIATE_TEST_SUITE_P(ZipRecords, LaterSizes, testing::ValuesIn(LATER_SIZES_CASES));

// A central header written again: its ZIP64 field where it stood among the extra fields,
// holding what it held and what the figures need, the fields those values leave marked.
struct CentralZip64Case {
    const char *what;
    // ZIP64_HOLDS_ bits for what the field held when the header was read, whether or not the
    // figures need it now.
    std::uint8_t holds;
    std::uint64_t size;
    std::uint64_t offset;
    std::string extra; // as written: the other fields and the ZIP64 one
    // The raw values expected in the header's own fields: the figure itself, or all ones where it
    // has moved to the ZIP64 field.
    std::uint64_t compressed_field, uncompressed_field, offset_field, disk_field;
};

void PrintTo(const CentralZip64Case &zip64_case, std::ostream *out) {
    *out << zip64_case.what;
}

const std::string OTHER_FIELD = extra_field(0xCAFE, "other");

// The compressed size is half of 1000. In the first case 1000 would fit in the header but stays in
// ZIP64 because it was there; in the second the offset joins it because it no longer fits. In the
// third, 500, 7 and disk 0 are all small and all stay, while the uncompressed size, which wasn't
// held, remains an ordinary field.
const CentralZip64Case CENTRAL_ZIP64_CASES[] = {
    {"kept in its place with what it held", ZIP64_HOLDS_UNCOMPRESSED, 1000, 7,
     TIMESTAMP + zip64_values({1000}) + OTHER_FIELD, 500, IN_ZIP64, 7, 0},
    {"with the offset it now needs too", ZIP64_HOLDS_UNCOMPRESSED, 1000, BEYOND_4_GIB,
     TIMESTAMP + zip64_values({1000, BEYOND_4_GIB}) + OTHER_FIELD, 500, IN_ZIP64, IN_ZIP64, 0},
    {"with the disk number it held", ZIP64_HOLDS_COMPRESSED | ZIP64_HOLDS_OFFSET | ZIP64_HOLDS_DISK,
     1000, 7, TIMESTAMP + extra_field(0x0001, Bytes().u64(500).u64(7).u32(0).data) + OTHER_FIELD,
     IN_ZIP64, 1000, IN_ZIP64, 0xFFFF},
    {"none, where it held nothing and nothing needs it", 0, 1000, 7, TIMESTAMP + OTHER_FIELD, 500,
     1000, 7, 0},
};

class CentralZip64Field : public testing::TestWithParam<CentralZip64Case> {};

TEST_P(CentralZip64Field, StaysWhereItStoodHoldingWhatItHeld) {
    const CentralZip64Case &c = GetParam();
    TestFolder folder;
    std::FILE *out = std::fopen((folder.work / "central.zip").string().c_str(), "w+b");
    ASSERT_NE(out, nullptr);
    member = {};
    member.entry = {45, 0, 8, 1, 2, 3, c.size / 2, c.size, "x.rwx", 5, {}, 0, c.holds, 0};
    // As after reading a header: extra holds the other fields only, and zip64_at, 9, is where
    // between them the ZIP64 field goes back in. With nothing held and nothing needed, as in the
    // last case, that place goes unused.
    std::string others = TIMESTAMP + OTHER_FIELD;
    std::memcpy(member.entry.extra, others.data(), others.size());
    member.entry.extra_length = others.size();
    member.entry.zip64_at = TIMESTAMP.size();
    member.offset = c.offset;
    std::uint64_t written = 0;
    ASSERT_TRUE(write_zip_central(out, member, &written));
    std::fflush(out);
    std::string header(static_cast<std::size_t>(written), '\0');
    std::rewind(out);
    ASSERT_EQ(std::fread(header.data(), 1, header.size(), out), header.size());
    Bytes wanted = Bytes().u32(c.compressed_field).u32(c.uncompressed_field);
    // Offsets into the fixed 46 bytes: the compressed size is at 20 and the uncompressed at 24,
    // the disk number at 34 and the local header's offset at 42. The name's 5 bytes follow at 46,
    // so the extra fields start at 51.
    EXPECT_EQ(header.substr(20, 8), wanted.data);
    EXPECT_EQ(header.substr(34, 2), Bytes().u16(c.disk_field).data);
    EXPECT_EQ(header.substr(42, 4), Bytes().u32(c.offset_field).data);
    EXPECT_EQ(header.substr(46 + 5, c.extra.size()), c.extra);

    // The comparison above covers only as many bytes as were expected. Reading the header back
    // also checks the lengths it states, and that the marked fields lead to the right values.
    directory = {};
    directory.size = written;
    std::uint64_t at = 0;
    static ZipMember read_back;
    read_back = {};
    ASSERT_EQ(read_zip_member(out, directory, &at, &read_back), ZipRead::READ);
    EXPECT_EQ(read_back.entry.uncompressed, c.size);
    EXPECT_EQ(read_back.entry.compressed, c.size / 2);
    EXPECT_EQ(read_back.offset, c.offset);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(read_back.entry.extra),
                          read_back.entry.extra_length),
              others);
    std::fclose(out);
}

INSTANTIATE_TEST_SUITE_P(ZipRecords, CentralZip64Field, testing::ValuesIn(CENTRAL_ZIP64_CASES));

// A local header takes a ZIP64 field of both sizes only beside at most 65 515 bytes of other
// extra fields, as its extra fields are at most 65 535 long.
TEST(ZipRecords, ALocalZip64FieldNeedsRoomBesideTheOtherFields) {
    static unsigned char extra[ZIP_FIELD_CAPACITY];
    // A ZIP64 field of two sizes takes 4 + 2 * 8 = 20 bytes, and 65535 - 20 = 65515. One byte more
    // leaves room for 19.
    for (std::size_t length : {std::size_t{65515}, std::size_t{65516}}) {
        TestFolder folder;
        std::FILE *out = std::fopen((folder.work / "local.zip").string().c_str(), "wb");
        ASSERT_NE(out, nullptr);
        member = {};
        member.entry = {20, 0, 8, 1, 2, 3, 0, 0, "x.rwx", 5, {}, 0, 0, 0};
        std::uint64_t written = 0;
        bool fits = length <= 65515;
        // The question and the writer have to agree at the limit, since a caller may ask first and
        // count on the answer.
        EXPECT_EQ(zip_local_has_room_for_zip64(length), fits) << length;
        EXPECT_EQ(write_zip_local(out, member.entry, extra, length, true, &written), fits)
            << length;
        std::fclose(out);
    }
}

// A renamed member's Unicode path fields name its new name: version 1, the CRC-32 of the name
// field and the name; the other fields, and where the ZIP64 field stood, as they were. One
// that would leave no room for a ZIP64 field is dropped.
struct UnicodePathCase {
    const char *what;
    std::string extra;
    std::size_t zip64_at;
    std::string named;
    std::size_t named_zip64_at;
};

void PrintTo(const UnicodePathCase &path_case, std::ostream *out) {
    *out << path_case.what;
}

// The Unicode path field of a header whose name field is name.
std::string unicode_path(const std::string &name, std::uint32_t crc) {
    // The data is 5 bytes and the name, and with its id and length the field is 9 bytes longer
    // than the name: 16 for the old name and 27 for the new one.
    return extra_field(0x7075, Bytes().field(1, 1).u32(crc).text(name).data);
}

// "old.rwx" and "m\xc3\xb6bel/gro\xc3\x9fer.rwx", and their CRC-32s.
const std::string OLD_NAME = "old.rwx";
// Split into pieces because a \x escape takes in every hex digit after it: the "be" of "bel" and
// the "e" of "er" would otherwise become part of the escapes before them.
const std::string NEW_NAME = "m\xc3\xb6"
                             "bel/gro\xc3\x9f"
                             "er.rwx";
const std::string OLD_PATH = unicode_path(OLD_NAME, 0xDA2E8FD2);
// The CRC is a literal, so the one the codec works out from the new name is compared with a figure
// that doesn't come from the codec.
const std::string NEW_PATH = unicode_path(NEW_NAME, 0x32464FA7);

// Extra fields that, with the new name's Unicode path field after them, leave room bytes.
std::string filler(std::size_t room) {
    // The 4 is the filler field's own id and length, so filler and new path field together take
    // exactly ZIP_FIELD_CAPACITY - room bytes.
    return extra_field(0xCAFE, std::string(ZIP_FIELD_CAPACITY - room - NEW_PATH.size() - 4, 'f'));
}

// A ZIP64 field with everything it can hold takes 4 + 3 * 8 + 4 = 32 bytes, so a room of 32 keeps
// the path field and 31 drops it. In the first case the field grows from 16 to 27 bytes and the
// ZIP64 place moves from 25 to 36; a place before the path field, 0 in the others, stays. The two
// bytes "xy" are too few for an id and a length.
const UnicodePathCase UNICODE_PATH_CASES[] = {
    {"named anew among the others, the ZIP64 field's place after it moved",
     TIMESTAMP + OLD_PATH + OTHER_FIELD, TIMESTAMP.size() + OLD_PATH.size(),
     TIMESTAMP + NEW_PATH + OTHER_FIELD, TIMESTAMP.size() + NEW_PATH.size()},
    {"bytes that are no whole field kept after it", OLD_PATH + "xy", 0, NEW_PATH + "xy", 0},
    {"dropped where it would leave no room for a ZIP64 field", filler(31) + OLD_PATH, 0, filler(31),
     0},
    {"named anew where it leaves room for a ZIP64 field", filler(32) + OLD_PATH, 0,
     filler(32) + NEW_PATH, 0},
};

class UnicodePath : public testing::TestWithParam<UnicodePathCase> {};

TEST_P(UnicodePath, NamesTheNewName) {
    const UnicodePathCase &c = GetParam();
    static ZipEntry entry;
    entry = {};
    // The entry has to carry its new name before the call, as name_unicode_paths is given nothing
    // else to take the name and its CRC from.
    std::memcpy(entry.name, NEW_NAME.data(), NEW_NAME.size());
    entry.name_length = NEW_NAME.size();
    std::memcpy(entry.extra, c.extra.data(), c.extra.size());
    entry.extra_length = c.extra.size();
    entry.zip64_at = c.zip64_at;
    name_unicode_paths(&entry);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(entry.extra), entry.extra_length),
              c.named);
    // If this place didn't follow the longer path field, the ZIP64 field would later be written
    // into the middle of another field.
    EXPECT_EQ(entry.zip64_at, c.named_zip64_at);
}

INSTANTIATE_TEST_SUITE_P(ZipRecords, UnicodePath, testing::ValuesIn(UNICODE_PATH_CASES));

} // namespace
