// Zipped models on arbitrary bytes: the input is the original, written to a file in a folder
// of this process's own. Checks that no input crashes the archive code or overruns it; that an
// archive opened is rewritten into a new archive, and its one model unpacked, or refused with
// a status a run can report; and that every new archive opens again with the same number of
// models. The rewriter works in small blocks, as in the driver's target.
#include "archive/archive.h"
#include "archive/original_kind.h"
#include "rewrite/rewrite.h"
#include "run/run_state.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

// Small blocks and lines, so that small inputs reach every path of the rewriter.
constexpr RewriteSettings SMALL = {4096, 16384, 1, 0, false};

bool reportable(int status) {
    return status == REWRITE_DONE || status == REWRITE_READ_FAILED ||
           status == REWRITE_NUMBER_UNUSABLE || status == ARCHIVE_MEMBER_DAMAGED;
}

// Opens the archive name into *archive; returns its stream and the models opened, 0 when it is
// refused.
std::FILE *open_archive_file(const char *name, Archive *archive, std::size_t *models) {
    std::FILE *stream = std::fopen(name, "rb");
    check(stream != nullptr);
    *models = 0;
    const char *looks_like = nullptr;
    if (model_kind(stream, &looks_like) == MODEL_IS_ARCHIVE &&
        open_archive(stream, name, archive) == ARCHIVE_OPENED) {
        *models = archive->models;
    }
    return stream;
}

// The archive opened, and the new one opened again; their directories are large.
Archive original;
Archive reopened;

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
    run_state.x_factor = 2.0F;
    run_state.y_factor = -1.0F;
    run_state.z_factor = 0.5F;

    std::size_t models = 0;
    std::FILE *stream = open_archive_file("chair.zip", &original, &models);
    if (models > 0) {
        std::FILE *out = std::fopen("big.zip", "wb");
        check(out != nullptr);
        int status = rewrite_archive(&original, out, "big.zip", SMALL);
        check(reportable(status) && std::fclose(out) == 0);
        if (status == REWRITE_DONE) {
            std::size_t again = 0;
            std::fclose(open_archive_file("big.zip", &reopened, &again));
            check(again == models);
        }
        // The directory read anew, as a run opens it once.
        std::rewind(stream);
        check(open_archive(stream, "chair.zip", &original) == ARCHIVE_OPENED);
        if (models == 1) {
            std::FILE *model = std::fopen("big.rwx", "wb");
            check(model != nullptr);
            check(reportable(unpack_model(&original, model, "big.rwx", SMALL)));
            std::fclose(model);
        }
    }
    std::fclose(stream);
    change_folder(started_in);
    return 0;
}
}
