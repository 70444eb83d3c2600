// Zipped models, as world object paths serve them: an archive is rescaled member by member,
// each .rwx member by the rewriter exactly as the model unpacked would be, every other member
// copied as it is stored. A model member streams from the original archive through the
// rewriter into the new one, inflated and deflated on the way, so memory stays flat whatever
// its size and no file but the new one is written. A run opens the archive (which checks every
// member) before the factors are asked, and then rewrites it in one of the three ways below.
#pragma once

#include "archive/member_data.h"
#include "archive/new_member_data.h"
#include "archive/zip_format.h"
#include "rewrite/rewrite.h"

#include <cstddef>
#include <cstdio>

// What opening an archive found. (clang-format 14 takes the attribute of these enumerations for
// an initialiser's start, so they are laid out by hand.)
// clang-format off
enum class [[nodiscard]] ArchiveOpening {
    OPENED,
    DAMAGED,        // no end record, bad signatures, offsets or sizes past the end, local and
                    // central headers that disagree, members that take the same bytes
    UNREADABLE,
    WITHOUT_MODEL,
    ENCRYPTED,      // a model member needs a password
    UNKNOWN_METHOD, // a model member neither stored nor deflated
    SPLIT,
    OUT_OF_MEMORY,  // no room for the index of the members
    HEADER_FULL,    // a model to go into a new archive is long enough for its new local header
                    // to take a ZIP64 field, and its extra fields leave no room for one
};
// clang-format on

// How rewriting an archive, or reading its model, ended: as the rewriter ends, or with a model
// member found damaged. It holds every way a rewrite can stop, so the driver reports a plain
// model's rewrite through it too (as_archive_rewrite).
// clang-format off
enum class [[nodiscard]] ArchiveRewrite {
    REWRITTEN,
    READ_FAILED,
    WRITE_FAILED,
    OUT_OF_MEMORY,
    NUMBER_UNUSABLE,
    MEMBER_DAMAGED, // its CRC, inflated data or length disagree with its header; the member is
                    // then named in the archive
};
// clang-format on

// How the rewriter ended, as a rewrite of a member, or of a plain model, ends.
ArchiveRewrite as_archive_rewrite(RewriteStatus rewritten);

// What a rewritten member's headers, local and central alike, say of it anew.
struct Renewal {
    ZipTime when;
    std::uint64_t compressed;
    std::uint64_t uncompressed;
    std::uint32_t crc;
    std::uint16_t flags;
};

// What the index of an archive keeps of a member, read from its central and local headers
// once, as it is checked: all that copying it, or reading and rewriting it, needs, and what it
// became in a new archive. Its central header is read again only to be written anew.
struct IndexedMember {
    std::uint64_t local_at; // where its local header starts
    std::uint64_t data_at;  // where its data starts
    std::uint64_t end;      // where its data, and the descriptor after it, end
    std::uint64_t new_at;   // where its local header starts in the new archive
    // The central header's sizes, CRC, version needed, flags and method, which a rewritten
    // model's local header takes and its reader checks the data by.
    std::uint64_t compressed;
    std::uint64_t uncompressed;
    std::uint32_t crc;
    std::uint16_t needed;
    std::uint16_t flags;
    std::uint16_t method;
    bool model;
    Renewal renewal; // a model's, once it is rewritten
};

// The headers of the member being worked on and its reader and writer, one member at a time,
// and the name a model takes in a new archive, decided once. About 500 KB: it lives in the
// caller's static storage.
struct MemberWork {
    ZipMember member;
    ZipLocal local;
    MemberReader reader;
    MemberWriter writer;
    bool renames; // the model rewritten takes new_name
    char new_name[ZIP_FIELD_CAPACITY + 1];
    std::size_t new_name_length;
    RewriteOutcome outcome; // what the rewriter found in the last model it rewrote
};

// An opened archive. The record lives in static storage, zeroed before it is first opened;
// opening it again reuses what the last opening kept.
struct Archive {
    std::FILE *stream;
    ZipDirectory directory;
    std::size_t models;                          // .rwx members, in any case
    bool model_named_after_archive;              // its one model has the archive's own stem
    IndexedMember *members;                      // from malloc: the directory's entries, in order
    char damaged_member[ZIP_FIELD_CAPACITY + 1]; // named when a rewrite found one damaged
    MemberWork work;
};

// Reads the directory of the archive stream reads and checks every member against its local
// header, into *archive, whose index of the members it makes: bytes before the archive (a
// self-extracting program) are passed over, and no two members may take the same bytes. name
// is the archive's own, for members named after it; into_archive says the models are to be
// rewritten into a new archive, whose headers must take what rewriting adds to them. Returns
// OPENED or what stands in the way.
ArchiveOpening open_archive(std::FILE *stream, const char *name, bool into_archive,
                            Archive *archive);

// Each of the three ways takes the original, the new model's stream and name, and the
// rewriter's settings, and returns how it ended.

// The opened archive into a new archive, its directory read once more: its members in their order,
// the models rewritten (stored ones stored, deflated ones deflated anew, with new CRC, sizes and
// time) and the others copied as they are, the archive's comment kept. A single model named after
// the archive is named after output_name in the new one. Each rewritten member's local header is
// written before its data and filled in after it, where output is a file; written directly to a
// pipe or a device, the member's CRC and sizes follow its data in a data descriptor. A local header
// takes a ZIP64 field for sizes that may need it when its model is long enough to grow past 4 GiB
// (see MOST_GROWTH), or of a length not known beforehand.
ArchiveRewrite rewrite_archive(Archive *original, std::FILE *output, const char *output_name,
                               RewriteSettings settings);

// The opened archive's single model, rewritten, into output as a plain model.
ArchiveRewrite unpack_model(Archive *original, std::FILE *output, const char *output_name,
                            RewriteSettings settings);

// A plain model, rewritten, into output as an archive holding it alone, deflated and named
// after output_name. The model is read from a file, or through functions, as a pipe's is.
// work holds the member's headers, writer and name meanwhile.
ArchiveRewrite pack_model(const ModelInput &original, std::FILE *output, const char *output_name,
                          RewriteSettings settings, MemberWork *work);

// Opens the opened archive's model (its first, when it holds several) to be read straight
// from the archive, inflated on the way, as *model, which can go back to any offset of it, as
// the measuring pass asks. Returns REWRITTEN or what stands in the way; close_only_model must
// follow either way.
ArchiveRewrite open_only_model(Archive *original, ModelInput *model);

// Ends the reading open_only_model began. Returns what reading found: REWRITTEN, READ_FAILED,
// OUT_OF_MEMORY, or MEMBER_DAMAGED, the member then named in the archive.
ArchiveRewrite close_only_model(Archive *original);
