// Zipped models, as world object paths serve them: an archive is rescaled member by member,
// each .rwx member by the rewriter exactly as the model unpacked would be, every other member
// copied as it is stored. A model member streams from the original archive through the
// rewriter into the new one, inflated and deflated on the way, so memory stays flat whatever
// its size and no file but the new one is written. A run opens the archive (which checks every
// member) before the factors are asked, and then rewrites it in one of the three ways below.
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
constexpr int ARCHIVE_HEADER_FULL = 8;   // a model to go into a new archive is long enough
                                         // for its new local header to take a ZIP64 field,
                                         // and its extra fields leave no room for one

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
// named after it; into_archive says the models are to be rewritten into a new archive, whose
// headers must take what rewriting adds to them. Returns ARCHIVE_OPENED or what stands in the
// way.
int open_archive(std::FILE *stream, const char *name, bool into_archive, Archive *archive);

// Each of the three ways takes the original, the new model's stream and name, and the
// rewriter's settings (the factors among them), returns a status of the rewriter's, as a
// number, or ARCHIVE_MEMBER_DAMAGED, and leaves in *outcome what the rewriter found in the
// last model it rewrote.

// The opened archive into a new archive: its members in their order, the models rewritten
// (stored ones stored, deflated ones deflated anew, with new CRC, sizes and time) and the
// others copied as they are, the archive's comment kept. A single model named after the
// archive is named after output_name in the new one. Each rewritten member's local header is
// written before its data and filled in after it, where output is a file; written directly to
// a pipe or a device, the member's CRC and sizes follow its data in a data descriptor. A local
// header takes a ZIP64 field for sizes that may need it when its model is long enough to grow
// past 4 GiB (see MOST_GROWTH), or of a length not known beforehand.
int rewrite_archive(Archive *original, std::FILE *output, const char *output_name,
                    RewriteSettings settings, RewriteOutcome *outcome);

// The opened archive's single model, rewritten, into output as a plain model.
int unpack_model(Archive *original, std::FILE *output, const char *output_name,
                 RewriteSettings settings, RewriteOutcome *outcome);

// A plain model, rewritten, into output as an archive holding it alone, deflated and named
// after output_name. The model is read from a file, or through functions, as a pipe's is.
int pack_model(const ModelInput &original, std::FILE *output, const char *output_name,
               RewriteSettings settings, RewriteOutcome *outcome);

// Opens the opened archive's model (its first, when it holds several) to be read straight
// from the archive, inflated on the way, as *model, which can go back to any offset of it, as
// the measuring pass asks. Returns REWRITE_DONE or what stands in the way; close_only_model
// must follow either way.
int open_only_model(Archive *original, ModelInput *model);

// Ends the reading open_only_model began. Returns what reading found: REWRITE_DONE, a failure
// of the rewriter's, or ARCHIVE_MEMBER_DAMAGED, the member then named in the archive.
int close_only_model(Archive *original);
