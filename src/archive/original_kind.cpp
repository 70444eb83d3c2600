#include "archive/original_kind.h"

#include "files/system.h"

#include <cstdint>
#include <cstring>

// A kind of file, by the bytes it starts with.
struct Signature {
    const char *bytes;
    std::size_t length;
    int kind;
};

const Signature SIGNATURES[] = {
    {"PK\x03\x04", 4, MODEL_IS_ARCHIVE},
    {"PK\x05\x06", 4, MODEL_IS_ARCHIVE},  // an empty archive
    {"PK\x07\x08", 4, MODEL_IS_ARCHIVE},  // the first part of a split one
    {"\x1F\x8B", 2, MODEL_IS_COMPRESSED}, // gzip
    {"BZh", 3, MODEL_IS_COMPRESSED},      // bzip2
    {"\xFD"
     "7zXZ\x00",
     6, MODEL_IS_COMPRESSED},                       // xz
    {"7z\xBC\xAF\x27\x1C", 6, MODEL_IS_COMPRESSED}, // 7z
    {"Rar!\x1A\x07", 6, MODEL_IS_COMPRESSED},       // RAR
};

int model_kind(std::FILE *original) {
    std::uint64_t size = 0;
    if (!plain_file_size(original, &size)) {
        return MODEL_IS_PLAIN;
    }
    unsigned char start[6] = {};
    std::size_t got = std::fread(start, 1, sizeof start, original);
    std::rewind(original);
    for (const Signature &signature : SIGNATURES) {
        if (got >= signature.length && std::memcmp(start, signature.bytes, signature.length) == 0) {
            return signature.kind;
        }
    }
    return MODEL_IS_PLAIN;
}
