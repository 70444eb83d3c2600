// Zipped models on arbitrary bytes: the input is the original, written to a file in a folder
// of this process's own. Checks that no input crashes the archive code or overruns it; that an
// archive opened is rewritten into a new archive, and its one model unpacked, or refused with
// a status a run can report; and that every new archive opens again with the same number of
// models. The rewriter is wrapped to work in small blocks, as in the driver's target.
#include "archive/archive.h"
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

bool reportable(int status) {
    return status == REWRITE_DONE || status == REWRITE_READ_FAILED ||
           status == REWRITE_NUMBER_UNUSABLE || status == REWRITE_MEMBER_DAMAGED;
}

std::FILE *open_archive_file(const char *name, std::size_t *models) {
    std::FILE *archive = std::fopen(name, "rb");
    check(archive != nullptr);
    *models = 0;
    if (model_kind(archive) == MODEL_IS_ARCHIVE && open_archive(archive, name) == ARCHIVE_OPENED) {
        *models = archive_models();
    }
    return archive;
}

} // namespace

extern "C" {
// rewrite_model(std::FILE *, std::FILE *, RewriteSettings), by its linker name.
int __real__Z13rewrite_modelP8_IO_FILES0_15RewriteSettings(std::FILE *input, std::FILE *output,
                                                           RewriteSettings settings);

int __wrap__Z13rewrite_modelP8_IO_FILES0_15RewriteSettings(std::FILE *input, std::FILE *output,
                                                           RewriteSettings) {
    return __real__Z13rewrite_modelP8_IO_FILES0_15RewriteSettings(input, output,
                                                                  {4096, 16384, 1, 0, false});
}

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
    std::FILE *archive = open_archive_file("chair.zip", &models);
    if (models > 0) {
        std::FILE *out = std::fopen("big.zip", "wb");
        check(out != nullptr);
        int status = rewrite_archive(archive, out, "big.zip");
        check(reportable(status) && std::fclose(out) == 0);
        if (status == REWRITE_DONE) {
            std::size_t again = 0;
            std::fclose(open_archive_file("big.zip", &again));
            check(again == models);
        }
        // The directory read anew, as a run opens it once.
        std::rewind(archive);
        check(open_archive(archive, "chair.zip") == ARCHIVE_OPENED);
        if (models == 1) {
            std::FILE *model = std::fopen("big.rwx", "wb");
            check(model != nullptr);
            check(reportable(unpack_model(archive, model, MODEL_SETTINGS)));
            std::fclose(model);
        }
    }
    std::fclose(archive);
    change_folder(started_in);
    return 0;
}
}
