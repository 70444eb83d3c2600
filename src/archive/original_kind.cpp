#include "archive/original_kind.h"

#include "archive/zip_format.h"
#include "files/system.h"

#include <cstdint>
#include <cstring>

namespace {

std::uint32_t u32_at(const JudgedOriginal &start, std::size_t offset) {
    const unsigned char *at = start.bytes + offset;
    return static_cast<std::uint32_t>(at[0] | at[1] << 8 | at[2] << 16) |
           static_cast<std::uint32_t>(at[3]) << 24;
}

// A BMP image's header agrees with its file: the size it gives is the file's, its reserved
// field is empty, its bitmap header one of the known sizes and its pixels after that and
// within the file. A text model starting with "BM" is none of that.
bool bmp_is_consistent(const JudgedOriginal &start) {
    if (start.length < 18) {
        return false;
    }
    std::uint32_t pixels = u32_at(start, 10);
    std::uint32_t header = u32_at(start, 14);
    bool known_header = header == 12 || header == 40 || header == 52 || header == 56 ||
                        header == 64 || header == 108 || header == 124;
    // Through a pipe the size the header gives is all there is to go by.
    std::uint64_t size = start.piped ? u32_at(start, 2) : start.size;
    return u32_at(start, 2) == size && u32_at(start, 6) == 0 && known_header &&
           pixels >= 14 + header && pixels <= size;
}

// A Windows program's DOS header points to its "PE" header.
bool pe_header_follows(const JudgedOriginal &start) {
    if (start.length < 64) {
        return false;
    }
    std::uint32_t pe = u32_at(start, 60);
    return pe <= start.length - 4 && std::memcmp(start.bytes + pe, "PE\0\0", 4) == 0;
}

// A kind of file, by the bytes it has at an offset, and, for a signature too short to tell it
// alone, a check of what follows.
struct Signature {
    std::size_t offset;
    const char *bytes;
    std::size_t length;
    int kind;
    const char *looks_like;
    bool (*holds)(const JudgedOriginal &start);
};

// Each with its length spelled out, as some hold NUL bytes.
constexpr Signature SIGNATURES[] = {
    {0, "PK\x03\x04", 4, MODEL_IS_ARCHIVE, nullptr, nullptr},
    {0, "PK\x05\x06", 4, MODEL_IS_ARCHIVE, nullptr, nullptr}, // an empty archive
    {0, "PK\x07\x08", 4, MODEL_IS_ARCHIVE, nullptr, nullptr}, // the first part of a split one
    {0, "\x1F\x8B", 2, MODEL_IS_PACKED, "a file compressed with gzip", nullptr},
    {0, "BZh", 3, MODEL_IS_PACKED, "a file compressed with bzip2", nullptr},
    {0, "\xFD\x37zXZ\x00", 6, MODEL_IS_PACKED, "a file compressed with xz", nullptr},
    {0, "\x28\xB5\x2F\xFD", 4, MODEL_IS_PACKED, "a file compressed with zstd", nullptr},
    {0, "\x04\x22\x4D\x18", 4, MODEL_IS_PACKED, "a file compressed with lz4", nullptr},
    {0, "LZIP\x01", 5, MODEL_IS_PACKED, "a file compressed with lzip", nullptr},
    {0, "\x1F\x9D", 2, MODEL_IS_PACKED, "a file compressed with compress (.Z)", nullptr},
    {257, "ustar\0", 6, MODEL_IS_PACKED, "a tar archive", nullptr},   // POSIX
    {257, "ustar  \0", 8, MODEL_IS_PACKED, "a tar archive", nullptr}, // GNU
    {0, "7z\xBC\xAF\x27\x1C", 6, MODEL_IS_PACKED, "a 7z archive", nullptr},
    {0, "Rar!\x1A\x07", 6, MODEL_IS_PACKED, "a RAR archive", nullptr},
    {0, "MSCF\0\0\0\0", 8, MODEL_IS_PACKED, "a cabinet (.cab) archive", nullptr},
    {0, "\xFF\xD8\xFF", 3, MODEL_IS_OTHER, "a JPEG image", nullptr},
    {0, "\x89PNG\r\n\x1A\n", 8, MODEL_IS_OTHER, "a PNG image", nullptr},
    {0, "GIF87a", 6, MODEL_IS_OTHER, "a GIF image", nullptr},
    {0, "GIF89a", 6, MODEL_IS_OTHER, "a GIF image", nullptr},
    {0, "II*\0", 4, MODEL_IS_OTHER, "a TIFF image", nullptr},
    {0, "MM\0*", 4, MODEL_IS_OTHER, "a TIFF image", nullptr},
    {0, "DDS \x7C\0\0\0", 8, MODEL_IS_OTHER, "a DDS image", nullptr},
    {0, "BM", 2, MODEL_IS_OTHER, "a BMP image", bmp_is_consistent},
    {0, "MZ", 2, MODEL_IS_OTHER, "a Windows program", pe_header_follows},
    {0, "\x7F\x45LF", 4, MODEL_IS_OTHER, "a Linux program", nullptr},
    {0, "%PDF-", 5, MODEL_IS_OTHER, "a PDF document", nullptr},
};

// How far into a file the signatures reach: as much as is read of a pipe, which is read no
// further than its judging needs before the factors are asked.
constexpr std::size_t signatures_reach() {
    std::size_t reach = 0;
    for (const Signature &signature : SIGNATURES) {
        reach = signature.offset + signature.length > reach ? signature.offset + signature.length
                                                            : reach;
    }
    return reach;
}

// The signature the original's start matches, or nullptr.
const Signature *matching_signature(const JudgedOriginal &start) {
    for (const Signature &signature : SIGNATURES) {
        if (start.length >= signature.offset + signature.length &&
            std::memcmp(start.bytes + signature.offset, signature.bytes, signature.length) == 0 &&
            (signature.holds == nullptr || signature.holds(start))) {
            return &signature;
        }
    }
    return nullptr;
}

// Whether the original ends as a ZIP archive does: with an end record whose comment ends the
// file, which leads to its directory or names other parts. Programs and other files may hold
// the bytes of an end record's signature (this program does), but seldom so.
bool ends_as_archive(std::FILE *original, std::uint64_t size) {
    static ZipDirectory directory;
    return read_zip_directory(original, size, &directory) == ZipRead::READ &&
           directory.ends_the_file;
}

// What a pipe is, by its first bytes alone, as it has no end to look at: a ZIP archive is
// told so that it is refused rather than read as a model.
int piped_kind(JudgedOriginal *judged, const char **looks_like) {
    judged->piped = true;
    judged->given = 0;
    judged->length = std::fread(judged->bytes, 1, signatures_reach(), judged->stream);
    const Signature *signature = matching_signature(*judged);
    if (signature == nullptr) {
        return MODEL_IS_PLAIN;
    }
    if (signature->kind == MODEL_IS_ARCHIVE) {
        return MODEL_IS_PIPED_ARCHIVE;
    }
    *looks_like = signature->looks_like;
    return signature->kind;
}

} // namespace

int model_kind(std::FILE *original, JudgedOriginal *judged, const char **looks_like) {
    *looks_like = nullptr;
    judged->stream = original;
    judged->piped = false;
    if (!plain_file_size(original, &judged->size)) {
        return piped_kind(judged, looks_like);
    }
    judged->length = std::fread(judged->bytes, 1, sizeof judged->bytes, original);
    const Signature *signature = matching_signature(*judged);
    int kind = MODEL_IS_PLAIN;
    if (signature != nullptr && signature->kind == MODEL_IS_ARCHIVE) {
        kind = MODEL_IS_ARCHIVE;
    } else if (ends_as_archive(original, judged->size)) {
        kind = MODEL_IS_ARCHIVE;
    } else if (signature != nullptr) {
        kind = signature->kind;
        *looks_like = signature->looks_like;
    }
    // What was read ahead is dropped (as POSIX has fflush do for a file being read; Windows
    // drops it at any seek), so that the model is read afresh, as it is then, when rewritten.
    std::fflush(original);
    std::rewind(original);
    return kind;
}

namespace {

// Reads the piped model: the start judged first, then the pipe on from there.
std::size_t read_piped(void *source, char *buffer, std::size_t length) {
    auto *judged = static_cast<JudgedOriginal *>(source);
    std::size_t kept = judged->length - judged->given;
    kept = kept < length ? kept : length;
    std::memcpy(buffer, judged->bytes + judged->given, kept);
    judged->given += kept;
    std::FILE *pipe = judged->stream;
    std::size_t got = kept < length ? std::fread(buffer + kept, 1, length - kept, pipe) : 0;
    return got < length - kept && std::ferror(pipe) ? SIZE_MAX : kept + got;
}

bool seek_piped(void *, std::uint64_t) {
    return false;
}

} // namespace

ModelInput original_model(JudgedOriginal *judged) {
    return judged->piped ? ModelInput{nullptr, read_piped, seek_piped, judged, 0}
                         : model_stream(judged->stream);
}
