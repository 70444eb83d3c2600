// Zipped models, as world object paths serve them: an archive is rescaled member by member,
// each .rwx member by the rewriter exactly as the model unpacked would be, every other member
// copied as it is stored. Members are worked through in files of the run's own, so memory stays
// flat whatever their sizes. A run opens the archive (which checks every member) before the
// factors are asked, and then rewrites it in one of the three ways below.
#pragma once

#include "archive/zip_format.h"
#include "rewrite/rewrite.h"

#include <cstddef>
#include <cstdio>

// What opening an archive found.
constexpr int ARCHIVE_OPENED = 0;
constexpr int ARCHIVE_DAMAGED = 1; // no end record, bad signatures, offsets or sizes past the
                                   // end, local and central headers that disagree, members
                                   // that take the same bytes
constexpr int ARCHIVE_UNREADABLE = 2;
constexpr int ARCHIVE_WITHOUT_MODEL = 3;
constexpr int ARCHIVE_ENCRYPTED = 4;      // a model member needs a password
constexpr int ARCHIVE_UNKNOWN_METHOD = 5; // a model member neither stored nor deflated
constexpr int ARCHIVE_SPLIT = 6;
constexpr int ARCHIVE_OUT_OF_MEMORY = 7; // no room for what the checks keep of each member

// Besides the rewriter's statuses, all below it, a rewritten archive may end with this one: a
// model member found damaged while it was unpacked, its CRC, its inflated data or its length
// disagreeing with its header.
constexpr int ARCHIVE_MEMBER_DAMAGED = 16;

// An opened archive.
struct Archive {
    std::FILE *stream;
    ZipDirectory directory;
    std::size_t models;                          // .rwx members, in any case
    bool model_named_after_archive;              // its one model has the archive's own stem
    char damaged_member[ZIP_FIELD_CAPACITY + 1]; // named when a rewrite found one damaged
};

// Reads the directory of the archive stream reads and checks every member against its local
// header, into *archive: bytes before the archive (a self-extracting program) are passed
// over, and no two members may take the same bytes. name is the archive's own, for members
// named after it. Returns ARCHIVE_OPENED or what stands in the way.
int open_archive(std::FILE *stream, const char *name, Archive *archive);

// Each of the three ways takes the original, the new model's stream and name, and the
// rewriter's settings, and returns a status of rewrite_model or ARCHIVE_MEMBER_DAMAGED.

// The opened archive into a new archive: its members in their order, the models rewritten
// (stored ones stored, deflated ones deflated anew, with new CRC, sizes and time) and the
// others copied as they are, the archive's comment kept. A single model named after the
// archive is named after output_name in the new one.
int rewrite_archive(Archive *original, std::FILE *output, const char *output_name,
                    RewriteSettings settings);

// The opened archive's single model, rewritten, into output as a plain model.
int unpack_model(Archive *original, std::FILE *output, const char *output_name,
                 RewriteSettings settings);

// A plain model, rewritten, into output as an archive holding it alone, deflated and named
// after output_name.
int pack_model(std::FILE *original, std::FILE *output, const char *output_name,
               RewriteSettings settings);

// The opened archive's model (its first, when it holds several) unpacked into a file of the
// run's own, read from its start, in *unpacked, for it to be read before it is rewritten.
// Returns a status of rewrite_model or ARCHIVE_MEMBER_DAMAGED; *unpacked is the caller's to
// close when it is REWRITE_DONE, and nullptr otherwise.
int unpack_only_model(Archive *original, std::FILE **unpacked);
