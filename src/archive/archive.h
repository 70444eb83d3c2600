// Zipped models, as world object paths serve them: an archive is rescaled member by member,
// each .rwx member by the rewriter exactly as the model unpacked would be, every other member
// copied as it is stored. Members are worked through in files of the run's own, so memory stays
// flat whatever their sizes. A run opens the archive (which checks every member) before the
// factors are asked, and then rewrites it in one of three ways below.
#pragma once

#include "rewrite/rewrite.h"

#include <cstddef>
#include <cstdio>

constexpr int MODEL_IS_PLAIN = 0;
constexpr int MODEL_IS_ARCHIVE = 1;    // a ZIP archive
constexpr int MODEL_IS_COMPRESSED = 2; // gzip, bzip2, xz, 7z or RAR: to be unpacked first

// What an original is, by its first bytes; a file that cannot be read from its start again (a
// pipe) is taken as plain. Leaves the stream at its start.
int model_kind(std::FILE *original);

constexpr int ARCHIVE_OPENED = 0;
constexpr int ARCHIVE_DAMAGED = 1; // no end record, bad signatures, offsets or sizes past the
                                   // end, local and central headers that disagree
constexpr int ARCHIVE_UNREADABLE = 2;
constexpr int ARCHIVE_WITHOUT_MODEL = 3;
constexpr int ARCHIVE_ENCRYPTED = 4;      // a model member needs a password
constexpr int ARCHIVE_UNKNOWN_METHOD = 5; // a model member neither stored nor deflated
constexpr int ARCHIVE_SPLIT = 6;

// Reads the archive's directory and checks every member against its local header. name is
// the archive's own, for members named after it.
int open_archive(std::FILE *archive, const char *name);

// How many models (.rwx members, in any case) the opened archive holds.
std::size_t archive_models();

// A model member found damaged while it was unpacked: its CRC, its inflated data or its length
// disagreed with its header. damaged_member() names it.
constexpr int REWRITE_MEMBER_DAMAGED = 5;
const char *damaged_member();

// Each returns a status of rewrite_model, or REWRITE_MEMBER_DAMAGED.

// The opened archive into a new archive: its members in their order, the models rewritten
// (stored ones stored, deflated ones deflated anew, with new CRC, sizes and time) and the
// others copied as they are, the archive's comment kept. A single model named after the archive
// is named after output_name in the new one.
int rewrite_archive(std::FILE *archive, std::FILE *output, const char *output_name);

// The opened archive's single model, rewritten with the settings, into output as a plain model.
int unpack_model(std::FILE *archive, std::FILE *output, RewriteSettings settings);

// A plain model, rewritten, into output as an archive holding it alone, deflated and named
// after output_name.
int pack_model(std::FILE *original, std::FILE *output, const char *output_name);

// Whether name ends in the extension given in lower case, in any case.
bool has_extension(const char *name, const char *extension);
