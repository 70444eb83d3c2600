// What kind of file an original is, told by its first bytes and, for a ZIP archive with bytes
// before it, by its end records: a model, a ZIP archive of models, a file compressed or
// archived another way, which must be unpacked first, or a file of another kind that holds no
// model (an image, a program, a document).
#pragma once

#include <cstdio>

constexpr int MODEL_IS_PLAIN = 0;
constexpr int MODEL_IS_ARCHIVE = 1; // a ZIP archive
constexpr int MODEL_IS_PACKED = 2;  // compressed or archived another way: to be unpacked first
constexpr int MODEL_IS_OTHER = 3;   // no model at all

// What original is. For a packed or other file, *looks_like names what it looks like, as in
// "It is a JPEG image". A file that starts as no ZIP archive is one when it ends with an end
// record (its comment the file's last bytes) that leads to its directory or names other parts
// of a split archive: a self-extracting archive, one whose first header is damaged, the last
// part of a split one. A file that matches no signature is plain, whatever its bytes; so
// is a file that cannot be read from its start again (a pipe). Leaves the stream at its start.
int model_kind(std::FILE *original, const char **looks_like);
