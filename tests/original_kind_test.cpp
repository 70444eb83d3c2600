// What an original is, told by its first bytes: a table of files a few bytes long, one for
// each signature of a file that is no model, the ZIP archives (one found by its end record
// alone), and models and other bytes that look like none of them; then whole runs on some of
// them, refused at the open with a hint naming what the file is; and the stamp of an open
// original that tells, at the end of reading it, whether it is still the file that was opened.
#include "archive/original_kind.h"
#include "files/system.h"
#include "transcript.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#ifndef _WIN32
#include <thread>
#include <unistd.h>
#endif

namespace {

using namespace says;

// Bytes with NULs in them, from a literal.
template <std::size_t N> std::string bytes(const char (&literal)[N]) {
    return std::string(literal, N - 1);
}

std::string u32(std::uint32_t value) {
    std::string field;
    for (int i = 0; i < 4; i++) {
        field += static_cast<char>(value >> (8 * i));
    }
    return field;
}

// A tar header: a name, and the magic at 257 that POSIX or GNU tar writes.
std::string tar_header(const std::string &magic) {
    std::string header(512, '\0');
    header.replace(0, 9, "chair.rwx");
    header.replace(257, magic.size(), magic);
    return header;
}

const std::string POSIX_TAR = tar_header(bytes("ustar\0\x30\x30"));

// A BMP file of the given size whose header says it: a 40-byte bitmap header and its pixels
// after it.
std::string bmp(std::uint32_t size, std::uint32_t said_size) {
    std::string file = "BM" + u32(said_size) + u32(0) + u32(54) + u32(40);
    file.resize(size, '\x7F');
    return file;
}

// A Windows program's start: the DOS header pointing at the "PE" header right after it.
const std::string WINDOWS_PROGRAM = "MZ" + std::string(58, '\x90') + u32(64) + bytes("PE\0\0L\x01");

// A central header's signature and 42 bytes, then an end record for a directory of that one
// entry at offset 0: found right before the end record when bytes come before it.
const std::string DIRECTORY = "PK\x01\x02" + std::string(42, '\0') + bytes("PK\x05\x06\0\0\0\0") +
                              bytes("\x01\0\x01\0") + u32(46) + u32(0) + bytes("\0\0");

const std::string MODEL = "modelbegin\nclumpbegin\nvertex 1 2 3\nclumpend\nmodelend\n";

// The original as its kind was judged, for the model to be read from.
JudgedOriginal judged;

struct KindCase {
    const char *what;
    std::string start;
    int kind;
    std::string looks_like;
};

void PrintTo(const KindCase &kind_case, std::ostream *out) {
    *out << kind_case.what;
}

const KindCase KIND_CASES[] = {
    {"a model", MODEL, MODEL_IS_PLAIN, ""},
    {"an empty model", "", MODEL_IS_PLAIN, ""},
    {"a model with a NUL byte inside", bytes("modelbegin\n#\0\nmodelend\n"), MODEL_IS_PLAIN, ""},
    {"a model starting with BM", "BM the bench model\n" + MODEL, MODEL_IS_PLAIN, ""},
    {"a BMP header that gives another size", bmp(100, 101), MODEL_IS_PLAIN, ""},
    {"MZ with no PE header", "MZ model\n" + MODEL, MODEL_IS_PLAIN, ""},
    {"ustar elsewhere than at 257", "ustar\n" + MODEL, MODEL_IS_PLAIN, ""},
    {"random bytes", bytes("\x93\x11\xE4\x02\xB7\x5C\x00\x81\xFE\x33\x6A\x0D"), MODEL_IS_PLAIN, ""},
    {"an end record that leads to no directory", MODEL + DIRECTORY.substr(46), MODEL_IS_PLAIN, ""},
    {"a directory and end record with bytes after them", MODEL + DIRECTORY + "\n", MODEL_IS_PLAIN,
     ""},
    // As this program holds the signatures it looks for: an end record naming other disks,
    // but inside the program, its comment short of the file's end.
    {"a program holding an end record's bytes",
     bytes("\x7F\x45LF\x02\x01\x01") + bytes("PK\x05\x06\x01\0\x01\0") + std::string(12, '\0') +
         bytes("\x02\0") + "a comment and more",
     MODEL_IS_OTHER, "a Linux program"},
    {"a ZIP archive", bytes("PK\x03\x04\x14\0\0\0"), MODEL_IS_ARCHIVE, ""},
    {"an empty ZIP archive", bytes("PK\x05\x06") + std::string(18, '\0'), MODEL_IS_ARCHIVE, ""},
    {"the first part of a split ZIP archive", bytes("PK\x07\x08PK\x03\x04"), MODEL_IS_ARCHIVE, ""},
    {"a ZIP archive after other bytes", MODEL + DIRECTORY, MODEL_IS_ARCHIVE, ""},
    {"a ZIP archive after a JPEG image", bytes("\xFF\xD8\xFF\xE0") + DIRECTORY, MODEL_IS_ARCHIVE,
     ""},
    {"gzip", bytes("\x1F\x8B\x08\0"), MODEL_IS_PACKED, "a file compressed with gzip"},
    {"bzip2", "BZh91AY&SY", MODEL_IS_PACKED, "a file compressed with bzip2"},
    {"xz", bytes("\xFD\x37zXZ\0\0\x04"), MODEL_IS_PACKED, "a file compressed with xz"},
    {"zstd", bytes("\x28\xB5\x2F\xFD\x24\x05"), MODEL_IS_PACKED, "a file compressed with zstd"},
    {"lz4", bytes("\x04\x22\x4D\x18\x64\x40"), MODEL_IS_PACKED, "a file compressed with lz4"},
    {"lzip", bytes("LZIP\x01\x0C"), MODEL_IS_PACKED, "a file compressed with lzip"},
    {"compress", bytes("\x1F\x9D\x90"), MODEL_IS_PACKED, "a file compressed with compress (.Z)"},
    {"POSIX tar", POSIX_TAR, MODEL_IS_PACKED, "a tar archive"},
    {"GNU tar", tar_header(bytes("ustar  \0")), MODEL_IS_PACKED, "a tar archive"},
    {"7z", bytes("7z\xBC\xAF\x27\x1C\0\x04"), MODEL_IS_PACKED, "a 7z archive"},
    {"RAR", bytes("Rar!\x1A\x07\x01\0"), MODEL_IS_PACKED, "a RAR archive"},
    {"cab", bytes("MSCF\0\0\0\0\x40\0\0\0"), MODEL_IS_PACKED, "a cabinet (.cab) archive"},
    {"JPEG", bytes("\xFF\xD8\xFF\xE0\0\x10JFIF"), MODEL_IS_OTHER, "a JPEG image"},
    {"PNG", bytes("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR"), MODEL_IS_OTHER, "a PNG image"},
    {"GIF87a", "GIF87a\x01", MODEL_IS_OTHER, "a GIF image"},
    {"GIF89a", "GIF89a\x01", MODEL_IS_OTHER, "a GIF image"},
    {"TIFF, Intel order", bytes("II*\0\x08\0\0\0"), MODEL_IS_OTHER, "a TIFF image"},
    {"TIFF, Motorola order", bytes("MM\0*\0\0\0\x08"), MODEL_IS_OTHER, "a TIFF image"},
    {"DDS", bytes("DDS \x7C\0\0\0\x07\x10\0\0"), MODEL_IS_OTHER, "a DDS image"},
    {"BMP", bmp(100, 100), MODEL_IS_OTHER, "a BMP image"},
    {"a Windows program", WINDOWS_PROGRAM, MODEL_IS_OTHER, "a Windows program"},
    {"ELF", bytes("\x7F\x45LF\x02\x01\x01"), MODEL_IS_OTHER, "a Linux program"},
    {"PDF", "%PDF-1.7\n", MODEL_IS_OTHER, "a PDF document"},
};

class OriginalKind : public testing::TestWithParam<KindCase> {};

// Told as a plain file, which is left at its start for the model to be read from.
TEST_P(OriginalKind, IsToldByItsBytes) {
    const KindCase &c = GetParam();
    TestFolder folder;
    folder.write("original", c.start);
    std::FILE *original = std::fopen((folder.work / "original").string().c_str(), "rb");
    ASSERT_NE(original, nullptr);
    const char *looks_like = nullptr;
    EXPECT_EQ(model_kind(original, &judged, &looks_like), c.kind);
    EXPECT_EQ(looks_like != nullptr ? looks_like : "", c.looks_like);
    EXPECT_EQ(std::ftell(original), 0L);
    std::fclose(original);
}

#ifndef _WIN32
// Told through a pipe by the same signatures, from its first bytes alone: a ZIP archive by its
// first bytes as one the run refuses, one told by its end as what its start is, and a BMP
// header by the size it gives. The model then read is every byte that came, those judged
// first.
TEST_P(OriginalKind, IsToldThroughAPipeByItsFirstBytes) {
    const KindCase &c = GetParam();
    int kind = c.kind;
    std::string looks_like = c.looks_like;
    if (kind == MODEL_IS_ARCHIVE) {
        kind = c.start.starts_with("PK")         ? MODEL_IS_PIPED_ARCHIVE
               : c.start.starts_with("\xFF\xD8") ? MODEL_IS_OTHER
                                                 : MODEL_IS_PLAIN;
        looks_like = kind == MODEL_IS_OTHER ? "a JPEG image" : "";
    } else if (c.start == bmp(100, 101)) {
        kind = MODEL_IS_OTHER;
        looks_like = "a BMP image";
    }
    std::string sent = c.start + std::string(300000, '#');
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::thread writer([&] {
        EXPECT_EQ(write(ends[1], sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
        close(ends[1]);
    });
    std::FILE *original = fdopen(ends[0], "rb");
    ASSERT_NE(original, nullptr);
    const char *said = nullptr;
    EXPECT_EQ(model_kind(original, &judged, &said), kind);
    EXPECT_EQ(said != nullptr ? said : "", looks_like);
    ModelInput model = original_model(&judged);
    std::string read;
    static char block[65536];
    std::size_t got = 0;
    do {
        got = read_model(model, block, sizeof block);
        ASSERT_NE(got, SIZE_MAX);
        read.append(block, got);
    } while (got == sizeof block);
    writer.join();
    std::fclose(original);
    EXPECT_EQ(read, sent);
}
#endif

INSTANTIATE_TEST_SUITE_P(Signatures, OriginalKind, testing::ValuesIn(KIND_CASES));

struct RefusalCase {
    const char *what;
    std::string original;
    std::string hint;
};

void PrintTo(const RefusalCase &refusal_case, std::ostream *out) {
    *out << refusal_case.what;
}

const RefusalCase REFUSAL_CASES[] = {
    {"a tar archive", POSIX_TAR, "It is a tar archive, not a model; unpack it first and retry\n"},
    {"a JPEG image", bytes("\xFF\xD8\xFF\xE0\0\x10JFIF"),
     "It is a JPEG image, not a model; check the file name and retry\n"},
    {"a Windows program", WINDOWS_PROGRAM,
     "It is a Windows program, not a model; check the file name and retry\n"},
};

class NotAModel : public testing::TestWithParam<RefusalCase> {};

// Refused before the factors are asked, with no new model and no run log made.
TEST_P(NotAModel, IsRefusedAtTheOpenSayingWhatItIs) {
    const RefusalCase &c = GetParam();
    TestFolder folder;
    folder.write("chair.rwx", c.original);
    Transcript run = run_quendivar(folder, "chair.rwx\ny\nnew.rwx\ny\n2\n2\n2\n");
    EXPECT_EQ(run.printed, as_text(names_accepted("chair.rwx", "new.rwx") +
                                   failure("Unable to open ", "chair.rwx", c.hint)));
    EXPECT_EQ(run.status, 1);
    EXPECT_FALSE(folder.exists("new.rwx"));
    EXPECT_FALSE(folder.exists("QuendivarLog.txt"));
    EXPECT_EQ(folder.read("chair.rwx"), c.original);
}

INSTANTIATE_TEST_SUITE_P(Signatures, NotAModel, testing::ValuesIn(REFUSAL_CASES));

// The stamp of an open original: the same however often it is taken while nothing changes the
// file, and another once the file is cut, grown or written over in place. The file is dated an
// hour back first, so that a write in the same tick of the clock still moves its time.
TEST(FileStamp, TellsAChangedFileFromTheOneOpened) {
    enum Change { UNCHANGED, CUT, GROWN, WRITTEN_OVER_IN_PLACE };
    for (Change change : {UNCHANGED, CUT, GROWN, WRITTEN_OVER_IN_PLACE}) {
        SCOPED_TRACE(change);
        TestFolder folder;
        folder.write("original", MODEL);
        std::filesystem::path path = folder.work / "original";
        std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) -
                                                   std::chrono::hours(1));
        std::FILE *original = std::fopen(path.string().c_str(), "rb");
        ASSERT_NE(original, nullptr);
        FileStamp opened = file_stamp(original);
        EXPECT_TRUE(opened.plain);
        EXPECT_EQ(opened.size, MODEL.size());
        static char read[4096];
        EXPECT_EQ(std::fread(read, 1, sizeof read, original), MODEL.size());
        if (change == CUT) {
            std::filesystem::resize_file(path, MODEL.size() / 2);
        } else if (change != UNCHANGED) {
            std::FILE *writing = std::fopen(path.string().c_str(), change == GROWN ? "ab" : "r+b");
            ASSERT_NE(writing, nullptr);
            std::fputc('#', writing);
            std::fclose(writing);
        }
        FileStamp now = file_stamp(original);
        std::fclose(original);
        EXPECT_TRUE(now.plain);
        EXPECT_EQ(now.size != opened.size, change == CUT || change == GROWN);
        EXPECT_EQ(now.modified != opened.modified, change != UNCHANGED);
        EXPECT_EQ(now.changed != opened.changed, change != UNCHANGED);
        EXPECT_EQ(now.links, opened.links);
    }
}

} // namespace
