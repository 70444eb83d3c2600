// What kind of file an original is, told by its first bytes and, for a ZIP archive with bytes
// before it, by its end records: a model, a ZIP archive of models, a file compressed or
// archived another way, which must be unpacked first, or a file of another kind that holds no
// model (an image, a program, a document).
#pragma once

#include "rewrite/rewrite.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr int MODEL_IS_PLAIN = 0;
constexpr int MODEL_IS_ARCHIVE = 1; // a ZIP archive
constexpr int MODEL_IS_PACKED = 2;  // compressed or archived another way: to be unpacked first
constexpr int MODEL_IS_OTHER = 3;   // no model at all
// A ZIP archive through a pipe: an archive is read from its end, which a pipe cannot reach.
constexpr int MODEL_IS_PIPED_ARCHIVE = 4;

// An original's first bytes, enough for every signature: a Windows program's header is found
// through an offset in its first 64 bytes, which linkers keep within the first few hundred.
constexpr std::size_t START_LENGTH = 4096;

// An original as model_kind judged it: its first bytes and its size, which some signatures
// check against (a pipe has no size to check), and, for a pipe, how much of those bytes its
// model has been given since. The caller keeps it from model_kind to original_model.
struct JudgedOriginal {
    std::FILE *stream;
    bool piped;
    unsigned char bytes[START_LENGTH];
    std::size_t length;
    std::uint64_t size;
    std::size_t given;
};

// What original is, judged into *judged. For a packed or other file, *looks_like names what it
// looks like, as in "It is a JPEG image". A file that starts as no ZIP archive is one when it ends
// with an end record (its comment the file's last bytes) that leads to its directory or names other
// parts of a split archive: a self-extracting archive, one whose first header is damaged, the last
// part of a split one. A file that matches no signature is plain, whatever its bytes. Leaves
// the stream at its start. A pipe, which cannot go back, is read only as far as the
// signatures reach and judged by those bytes alone, where a file's size or end would be
// looked at too; its model is then read through original_model.
int model_kind(std::FILE *original, JudgedOriginal *judged, const char **looks_like);

// The model that the original model_kind judged holds, from its start: the stream itself for
// a file, and for a pipe the bytes model_kind read of it and then the rest of it (read in
// order; it cannot go back).
ModelInput original_model(JudgedOriginal *judged);
