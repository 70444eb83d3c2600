// Zipped models on arbitrary bytes: the input is the original, written to a file in a folder
// of this process's own. Checks that no input crashes the archive code or overruns it; that an
// archive opened is rewritten into a new archive, and its one model unpacked, or refused with
// a status a run can report; that every new archive opens again with the same number of
// models, and that its one model there is what unpacking it makes; and that the one model,
// measured as it is read from the archive, going back to its prototypes, measures as the same
// model in a file does; and that once the archive is emptied, no way of reading it comes back
// as done. The rewriter works in small blocks, as in the driver's target, so that
// the new members are deflated in many blocks; for one input in eight (by its length) three
// threads rewrite and deflate them, from the first block.
#include "archive/archive.h"
#include "archive/original_kind.h"
#include "measure/measure.h"
#include "rewrite/rewrite.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

fs::path folder;
fs::path started_in;

void check(bool holds) {
    if (!holds) {
        std::abort();
    }
}

void remove_folder() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

void make_folder() {
    started_in = fs::current_path();
    folder = fs::temp_directory_path() / ("quendivar-archive-fuzz-" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::atexit(remove_folder);
}

// The folder is the working one while an input runs, where the run's files of its own go;
// between inputs the fuzzer is back where it started, so relative corpus folders load.
void change_folder(const fs::path &to) {
    check(chdir(to.c_str()) == 0);
}

// Small blocks and lines, so that small inputs reach every path of the rewriter, by one thread
// or three, at factors that stretch and mirror.
constexpr RewriteSettings SMALL = {4096, 16384, 1, 0, false, {2.0F, -1.0F, 0.5F}};
constexpr RewriteSettings SMALL_BY_THREADS = {4096, 16384, 3, 0, false, {2.0F, -1.0F, 0.5F}};

bool reportable(ArchiveRewrite status) {
    return status == ArchiveRewrite::REWRITTEN || status == ArchiveRewrite::READ_FAILED ||
           status == ArchiveRewrite::NUMBER_UNUSABLE || status == ArchiveRewrite::MEMBER_DAMAGED;
}

// An original as its kind was judged.
JudgedOriginal judged;

// Opens the archive name into *archive; returns its stream and the models opened, 0 when it is
// refused.
std::FILE *open_archive_file(const char *name, Archive *archive, std::size_t *models) {
    std::FILE *stream = std::fopen(name, "rb");
    check(stream != nullptr);
    *models = 0;
    const char *looks_like = nullptr;
    if (model_kind(stream, &judged, &looks_like) == MODEL_IS_ARCHIVE &&
        open_archive(stream, name, true, archive) == ArchiveOpening::OPENED) {
        *models = archive->models;
    }
    return stream;
}

// The archive opened, and the new one opened again; their directories are large.
Archive original;
Archive reopened;

// The whole of what model reads, into name; false when reading fails.
bool read_into(const ModelInput &model, const char *name) {
    std::FILE *out = std::fopen(name, "wb");
    check(out != nullptr);
    static char piece[65536];
    std::size_t got = 0;
    while ((got = read_model(model, piece, sizeof piece)) != SIZE_MAX) {
        check(std::fwrite(piece, 1, got, out) == got);
        if (got < sizeof piece) {
            break;
        }
    }
    check(std::fclose(out) == 0);
    return got != SIZE_MAX;
}

std::string file_content(const char *name) {
    std::FILE *in = std::fopen(name, "rb");
    check(in != nullptr);
    std::string content;
    static char piece[65536];
    std::size_t got = 0;
    while ((got = std::fread(piece, 1, sizeof piece, in)) > 0) {
        content.append(piece, got);
    }
    std::fclose(in);
    return content;
}

// The one model of the archive opened as archive, read from it into name; false when it
// cannot be read whole.
bool unpack_into(Archive *archive, const char *name) {
    ModelInput model = {};
    bool read =
        open_only_model(archive, &model) == ArchiveRewrite::REWRITTEN && read_into(model, name);
    return close_only_model(archive) == ArchiveRewrite::REWRITTEN && read;
}

// The one model measured as it is read from the archive, and read whole into a file first:
// the same status, and the same box when measured.
void check_measuring(Archive *archive) {
    if (!unpack_into(archive, "unpacked.rwx")) {
        return;
    }
    std::FILE *unpacked = std::fopen("unpacked.rwx", "rb");
    check(unpacked != nullptr);
    Box in_file;
    MeasureStatus measured_in_file = measure_model(unpacked, &in_file, 1);
    std::fclose(unpacked);
    ModelInput model = {};
    Box in_archive;
    check(open_only_model(archive, &model) == ArchiveRewrite::REWRITTEN);
    MeasureStatus measured_in_archive = measure_model(model, &in_archive, 1);
    check(close_only_model(archive) == ArchiveRewrite::REWRITTEN);
    check(measured_in_archive == measured_in_file);
    check(measured_in_file != MeasureStatus::MEASURED ||
          std::memcmp(&in_file, &in_archive, sizeof in_file) == 0);
}

// The archive emptied once it is opened, as another program may empty it while the factors are
// asked: every way of reading it fails with a status a run can report, none comes back as done.
void check_emptied(Archive *archive, RewriteSettings settings) {
    fs::resize_file("chair.zip", 0);
    // What the stream read ahead is dropped, so that every read meets the emptied file.
    check(std::fflush(archive->stream) == 0);
    std::FILE *out = std::fopen("emptied.zip", "wb");
    check(out != nullptr);
    ArchiveRewrite rewritten = rewrite_archive(archive, out, "emptied.zip", settings);
    check(rewritten != ArchiveRewrite::REWRITTEN && reportable(rewritten) && std::fclose(out) == 0);
    if (archive->models != 1) {
        return;
    }
    out = std::fopen("emptied.rwx", "wb");
    check(out != nullptr);
    ArchiveRewrite unpacked = unpack_model(archive, out, "emptied.rwx", settings);
    check(unpacked != ArchiveRewrite::REWRITTEN && reportable(unpacked) && std::fclose(out) == 0);
    check(!unpack_into(archive, "emptied.rwx"));
}

} // namespace

extern "C" {

int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (folder.empty()) {
        make_folder();
    }
    change_folder(folder);
    std::FILE *written = std::fopen("chair.zip", "wb");
    check(written != nullptr);
    check(std::fwrite(data, 1, size, written) == size);
    check(std::fclose(written) == 0);

    RewriteSettings settings = size % 8 == 7 ? SMALL_BY_THREADS : SMALL;
    std::size_t models = 0;
    std::FILE *stream = open_archive_file("chair.zip", &original, &models);
    if (models > 0) {
        std::FILE *out = std::fopen("big.zip", "wb");
        check(out != nullptr);
        ArchiveRewrite status = rewrite_archive(&original, out, "big.zip", settings);
        check(reportable(status) && std::fclose(out) == 0);
        std::FILE *rewritten = nullptr;
        if (status == ArchiveRewrite::REWRITTEN) {
            std::size_t again = 0;
            rewritten = open_archive_file("big.zip", &reopened, &again);
            check(again == models);
        }
        // The directory read anew, as a run opens it once.
        std::rewind(stream);
        check(open_archive(stream, "chair.zip", true, &original) == ArchiveOpening::OPENED);
        if (models == 1) {
            std::FILE *model = std::fopen("big.rwx", "wb");
            check(model != nullptr);
            ArchiveRewrite unpacked = unpack_model(&original, model, "big.rwx", settings);
            check(reportable(unpacked) && std::fclose(model) == 0);
            check(rewritten == nullptr || unpacked != ArchiveRewrite::REWRITTEN ||
                  (unpack_into(&reopened, "again.rwx") &&
                   file_content("again.rwx") == file_content("big.rwx")));
            check_measuring(&original);
        }
        if (rewritten != nullptr) {
            std::fclose(rewritten);
        }
        check_emptied(&original, settings);
    }
    std::fclose(stream);
    change_folder(started_in);
    return 0;
}
}
