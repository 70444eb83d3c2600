#include "run/driver.h"

#include "archive/archive.h"
#include "archive/member_names.h"
#include "archive/original_kind.h"
#include "dialogs/console.h"
#include "dialogs/file_names.h"
#include "dialogs/scale_factors.h"
#include "files/named_files.h"
#include "files/new_model.h"
#include "files/system.h"
#include "measure/measure.h"
#include "rewrite/rewrite.h"
#include "run/failure.h"
#include "run/rewrite_model.h"
#include "run/run_log.h"
#include "run/run_state.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr char READ_HINT[] = "Check that it is a model file that can be read and retry\n";
constexpr char MEMORY_HINT[] =
    "There is not enough free memory to copy it; close other programs and retry\n";
constexpr char WRITE_HINT[] = "Check that the disk is not full and retry\n";
constexpr char PACKED_HINT[] = "It is %s, not a model; unpack it first and retry\n";
constexpr char OTHER_FILE_HINT[] = "It is %s, not a model; check the file name and retry\n";
constexpr char WRITE_BESIDE_HINT[] =
    "The new model is written beside the file it replaces until it is whole, so the disk needs "
    "room for both; free some room and retry\n";
constexpr char NAME_TAKEN_HINT[] =
    "It stopped being a file that can be replaced while the run went on; check what has taken "
    "its name and retry\n";
constexpr char RECORD_HINT[] = "The new model was written in full; only the record of this run "
                               "is missing. Check that the disk is not full\n";
constexpr char SEVERAL_MODELS_HINT[] =
    "The archive holds several models and one .rwx file holds one; name the new file .zip and "
    "retry\n";
constexpr char CHANGED_HINT[] =
    "It changed while the run went on; wait until nothing writes to it and retry\n";
constexpr char PIPED_ARCHIVE_HINT[] =
    "It is a ZIP archive coming through a pipe, and an archive is read from its end; give the "
    "archive's own file name and retry\n";
constexpr char QUOTA_HINT[] = "The disk quota of this user is used up; free some room in it and "
                              "retry\n";

// The hint for a file that could not be opened, by the cause the system gave, or otherwise.
const char *open_hint(const char *otherwise) {
    switch (failure_cause()) {
    case CAUSE_OWN_FILES:
        return "This program has as many files open as it may; raise the limit of open files "
               "and retry\n";
    case CAUSE_SYSTEM_FILES:
        return "The system has as many files open as it can; close other programs and retry\n";
    case CAUSE_DISK_FULL:
        return WRITE_HINT;
    case CAUSE_QUOTA:
        return QUOTA_HINT;
    case CAUSE_OWNER_ONLY:
        return "It belongs to another user, and its folder lets only a file's owner replace it; "
               "choose another name and retry\n";
    case CAUSE_SHARED_LINK:
        return "It is a link another user made in a folder open to everyone, which is not "
               "followed; choose another name and retry\n";
    default:
        return otherwise;
    }
}

// The hint for a new model that could not be written whole: a quota used up; a disk without
// room for it beside the file it replaces, where it would have fitted alone; a full disk.
const char *write_hint() {
    if (failure_cause() == CAUSE_QUOTA) {
        return QUOTA_HINT;
    }
    return new_model_replaces_a_file() && new_model_fits_alone(run_state.unread_rest)
               ? WRITE_BESIDE_HINT
               : WRITE_HINT;
}

// Why an archive cannot be rescaled, as the hint of its failure report.
const char *archive_hint(ArchiveOpening opened) {
    switch (opened) {
    case ArchiveOpening::WITHOUT_MODEL:
        return "It is a ZIP archive with no .rwx model in it; check the file and retry\n";
    case ArchiveOpening::ENCRYPTED:
        return "Its model is protected by a password; unpack it with its password first and "
               "retry\n";
    case ArchiveOpening::UNKNOWN_METHOD:
        return "Its model is compressed in a way this program cannot read; unpack it first and "
               "retry\n";
    case ArchiveOpening::SPLIT:
        return "It is one part of a split ZIP archive; join the parts into one archive and "
               "retry\n";
    case ArchiveOpening::UNREADABLE:
        return READ_HINT;
    case ArchiveOpening::OUT_OF_MEMORY:
        return MEMORY_HINT;
    case ArchiveOpening::HEADER_FULL:
        return "It is a ZIP archive this program cannot rewrite: its model is 128 MiB or more "
               "and its header has no room left for the sizes of a model that long; name the "
               "new file .rwx, or zip the model again, and retry\n";
    default:
        return "It is a damaged ZIP archive; get it again and retry\n";
    }
}

// The original as the run opened it: read as it was then, and measured once, the first time
// an answer of the factor dialog asks for a size. Owned by run_steps, which hands it to the
// dialog as the context of its size answers.
struct Original {
    std::FILE *input;
    FileStamp opened; // the stamp when it was opened
    int kind;
    JudgedOriginal *judged; // its first bytes, as its kind was judged
    Archive *archive;
    bool measured;
    int found; // EXTENT_FOUND once measured, or why the original has no extent
    Box box;
};

// What the original is, refusing at the open what cannot be rescaled: a file packed another
// way or no model at all, an archive that cannot be, or a single new model for several. The
// original is judged into *judged, and an archive opened into *archive.
int judge_original(std::FILE *input, JudgedOriginal *judged, Archive *archive) {
    const char *looks_like = nullptr;
    int kind = model_kind(input, judged, &looks_like);
    if (kind == MODEL_IS_PIPED_ARCHIVE) {
        fail_open(run_state.input_name, PIPED_ARCHIVE_HINT);
    }
    if (kind == MODEL_IS_PACKED || kind == MODEL_IS_OTHER) {
        static char hint[sizeof OTHER_FILE_HINT + 64];
        std::snprintf(hint, sizeof hint, kind == MODEL_IS_PACKED ? PACKED_HINT : OTHER_FILE_HINT,
                      looks_like);
        fail_open(run_state.input_name, hint);
    }
    if (kind == MODEL_IS_ARCHIVE) {
        ArchiveOpening opened = open_archive(
            input, run_state.input_name, !has_extension(run_state.output_name, ".rwx"), archive);
        if (opened != ArchiveOpening::OPENED) {
            fail_open(run_state.input_name, archive_hint(opened));
        }
        if (has_extension(run_state.output_name, ".rwx") && archive->models != 1) {
            fail_open(run_state.output_name, SEVERAL_MODELS_HINT);
        }
    }
    return kind;
}

// Rewrites the original into the new model: a plain model, an archive, an archive's one model
// unpacked, or a plain model packed as the new file's name asks. Returns how it ended, a plain
// model's as the archive's statuses say it; what the rewriter found is kept in the record.
ArchiveRewrite rewrite_original(const Original &original, std::FILE *output) {
    const char *output_name = run_state.output_name;
    if (original.kind != MODEL_IS_ARCHIVE && !has_extension(output_name, ".zip")) {
        return as_archive_rewrite(
            rewrite_model(original_model(original.judged), new_model_stream(output)));
    }
    RewriteSettings settings = run_settings();
    Archive *archive = original.archive;
    archive->work.outcome = {RewriteStatus::REWRITTEN, 0, false, 0};
    ArchiveRewrite status = ArchiveRewrite::REWRITTEN;
    if (original.kind != MODEL_IS_ARCHIVE) {
        status = pack_model(original_model(original.judged), output, output_name, settings,
                            &archive->work);
    } else if (has_extension(output_name, ".rwx")) {
        status = unpack_model(archive, output, output_name, settings);
    } else {
        status = rewrite_archive(archive, output, output_name, settings);
    }
    keep_outcome(archive->work.outcome);
    return status;
}

// Ends the run when the original is not the file the run opened any longer: cut, emptied,
// grown or written over since, so that what was read of it is not its model. A file taken
// from its name meanwhile (removed, or another renamed over it) is still read whole through
// what was opened, and a link gone or added changes only its change time.
void check_original_unchanged(const Original &original) {
    const FileStamp &opened = original.opened;
    FileStamp now = file_stamp(original.input);
    bool same_links = now.links == opened.links;
    if (opened.plain && (!now.plain || now.size != opened.size || now.modified != opened.modified ||
                         (same_links && now.changed != opened.changed))) {
        fail_file("Unable to read ", run_state.input_name, CHANGED_HINT);
    }
}

// What a measuring status means for a size answer.
int extent_after_measuring(MeasureStatus measured) {
    switch (measured) {
    case MeasureStatus::MEASURED:
        return EXTENT_FOUND;
    case MeasureStatus::OUT_OF_MEMORY:
        return EXTENT_OUT_OF_MEMORY;
    case MeasureStatus::TOO_INVOLVED:
        return EXTENT_TOO_INVOLVED;
    case MeasureStatus::TOO_MANY_POINTS:
        return EXTENT_TOO_MANY_POINTS;
    default:
        return EXTENT_UNREADABLE;
    }
}

// What reading an archive's model means for a size answer: it stops the measuring too.
int extent_after_reading(ArchiveRewrite read) {
    if (read == ArchiveRewrite::REWRITTEN) {
        return EXTENT_FOUND;
    }
    return read == ArchiveRewrite::OUT_OF_MEMORY ? EXTENT_OUT_OF_MEMORY : EXTENT_UNREADABLE;
}

// Measures the original: a plain model read from its start and then left there again for the
// rewrite, or an archive's one model read from the archive. A pipe cannot be read twice and
// several models have no one extent, so neither is measured. Returns EXTENT_FOUND, or why
// the original has no extent.
int measure_original(Original *original) {
    if (original->kind == MODEL_IS_ARCHIVE) {
        if (original->archive->models != 1) {
            return EXTENT_OF_SEVERAL_MODELS;
        }
        ModelInput model = {};
        int found = extent_after_reading(open_only_model(original->archive, &model));
        if (found == EXTENT_FOUND) {
            found = extent_after_measuring(measure_model(model, &original->box));
        }
        int closed = extent_after_reading(close_only_model(original->archive));
        check_original_unchanged(*original);
        return closed != EXTENT_FOUND ? closed : found;
    }
    std::uint64_t size = 0;
    if (!plain_file_size(original->input, &size)) {
        return EXTENT_FROM_PIPE;
    }
    MeasureStatus measured = measure_model(original->input, &original->box);
    check_original_unchanged(*original);
    if (!seek_stream(original->input, 0)) {
        fail_file("Unable to read ", run_state.input_name, READ_HINT);
    }
    return extent_after_measuring(measured);
}

// The original's extent along axis, for the factor dialog, whose context is the Original: a
// positive finite number, or none when the model is flat that way or has no points (the box
// is then empty, its extent minus infinite), or when a coordinate is beyond single precision.
int original_extent(void *context, int axis, double *extent) {
    auto *original = static_cast<Original *>(context);
    if (!original->measured) {
        original->measured = true;
        original->found = measure_original(original);
    }
    if (original->found != EXTENT_FOUND) {
        return original->found;
    }
    *extent = extent_along(original->box, axis);
    if (std::isfinite(*extent) && *extent > 0) {
        return EXTENT_FOUND;
    }
    return *extent == 0 || *extent == -INFINITY ? EXTENT_NONE : EXTENT_UNBOUNDED;
}

// How a rewrite that stopped is reported: the action, on the original or the new model, and
// the hint, which may take the damaged member's name (%s) or the line that stopped it (%zu;
// held_hint when the original holds the number already).
struct RewriteReport {
    ArchiveRewrite status;
    const char *action;
    bool on_new_model;
    const char *hint;
    const char *held_hint;
};

// Every rewrite that stopped before the new model was whole, by its status; a failed write
// is the new model's that could not be kept, reported as keeping it is.
constexpr RewriteReport REWRITE_REPORTS[] = {
    {ArchiveRewrite::READ_FAILED, "Unable to read ", false, READ_HINT, nullptr},
    {ArchiveRewrite::OUT_OF_MEMORY, "Unable to read ", false, MEMORY_HINT, nullptr},
    {ArchiveRewrite::MEMBER_DAMAGED, "Unable to read ", false,
     "Its model %s is damaged; get the archive again and retry\n", nullptr},
    {ArchiveRewrite::NUMBER_UNUSABLE, "Unable to write ", true,
     "Line %zu of the original comes out as a number too large for a model; use smaller "
     "factors and retry\n",
     "Line %zu of the original holds a number no model can hold; mend that line and retry\n"},
};

// Ends the run with the report of a rewrite that stopped before the new model was whole;
// returns for one that did not.
void report_stopped_rewrite(ArchiveRewrite rewritten, const Archive &archive) {
    for (const RewriteReport &report : REWRITE_REPORTS) {
        if (report.status != rewritten) {
            continue;
        }
        // A member's name, or a line number, fills the hint; the hints take under 256 bytes.
        static char hint[256 + sizeof archive.damaged_member];
        if (rewritten == ArchiveRewrite::MEMBER_DAMAGED) {
            std::snprintf(hint, sizeof hint, report.hint, archive.damaged_member);
        } else {
            std::snprintf(hint, sizeof hint,
                          run_state.unusable_held && report.held_hint != nullptr ? report.held_hint
                                                                                 : report.hint,
                          run_state.unusable_line);
        }
        fail_file(report.action, report.on_new_model ? run_state.output_name : run_state.input_name,
                  hint);
    }
}

} // namespace

int run_steps() {
    if (ask_file_names() == NAMES_REJECTED) {
        // The program's own text, byte for byte: answer files and batch scripts match it.
        print("Try once more\n");
        if (ask_file_names() == NAMES_REJECTED) {
            fail_names();
        }
    }

    // The new model is created last, so a run that cannot open the original or the run log
    // has emptied or replaced no file.
    // Models are read and written as bytes, so every byte is copied as it is, on Windows too.
    std::FILE *input = open_named_file(run_state.input_name, "rb");
    if (input == nullptr) {
        fail_open(run_state.input_name, open_hint(MODEL_FILE_HINT));
    }
    if (is_directory(input)) {
        fail_open(run_state.input_name, MODEL_FILE_HINT);
    }
    FileStamp opened = file_stamp(input);
    // An archive's directory: its comment and a damaged member's name take 128 KiB.
    static Archive archive;
    static JudgedOriginal judged;
    int kind = judge_original(input, &judged, &archive);
    int log_opened = open_run_log();
    if (log_opened == RUN_LOG_FAILED) {
        fail_open(RUN_LOG_NAME, open_hint(RUN_LOG_HINT));
    }
    if (log_opened != RUN_LOG_DONE) {
        fail_open(RUN_LOG_NAME, run_log_hint(log_opened));
    }
    // Opened here so that a name that can never be written is refused before the factors are
    // asked; an existing file of that name is left as it is until the new model is whole.
    const char *refusing_folder = nullptr;
    std::FILE *output = open_new_model(run_state.output_name, &refusing_folder);
    if (output == nullptr && refusing_folder != nullptr) {
        fail_folder(run_state.output_name, refusing_folder);
    }
    if (output == nullptr) {
        fail_open(run_state.output_name, open_hint(MODEL_FILE_HINT));
    }

    Original original = {input, opened, kind, &judged, &archive, false, EXTENT_FOUND, {}};
    ask_scale_factors({original_extent, &original});

    // Every failure from here on ends the run with any file of the new model's name as it was.
    ArchiveRewrite rewritten = rewrite_original(original, output);
    check_original_unchanged(original);
    report_stopped_rewrite(rewritten, archive);
    // The new model must be whole and under its name before the run is recorded as done.
    int kept =
        rewritten == ArchiveRewrite::WRITE_FAILED ? NEW_MODEL_FAILED : keep_new_model(output);
    if (kept == NEW_MODEL_NAME_TAKEN) {
        fail_file("Unable to write ", run_state.output_name, NAME_TAKEN_HINT);
    }
    if (kept == NEW_MODEL_FAILED) {
        fail_file("Unable to write ", run_state.output_name, write_hint());
    }
    if (append_run_log() == RUN_LOG_FAILED) {
        fail_file("Unable to write ", RUN_LOG_NAME, RECORD_HINT);
    }
    std::fclose(input);
    return EXIT_SUCCESS;
}
