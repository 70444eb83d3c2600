// What kind of file an original is, told by its first bytes: a model, a ZIP archive of models,
// or a file compressed another way, which must be unpacked first.
#pragma once

#include <cstdio>

constexpr int MODEL_IS_PLAIN = 0;
constexpr int MODEL_IS_ARCHIVE = 1;    // a ZIP archive
constexpr int MODEL_IS_COMPRESSED = 2; // gzip, bzip2, xz, 7z or RAR: to be unpacked first

// What original is; a file that cannot be read from its start again (a pipe) is taken as
// plain. Leaves the stream at its start.
int model_kind(std::FILE *original);
