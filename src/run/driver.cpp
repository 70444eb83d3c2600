#include "run/driver.h"

#include "dialogs/console.h"
#include "dialogs/file_names.h"
#include "dialogs/scale_factors.h"
#include "rewrite/rewrite.h"
#include "run/failure.h"
#include "run/named_files.h"
#include "run/new_model.h"
#include "run/run_log.h"
#include "run/run_state.h"

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

constexpr char READ_HINT[] = "Check that it is a model file that can be read and retry\n";
constexpr char MEMORY_HINT[] =
    "There is not enough free memory to copy it; close other programs and retry\n";
constexpr char WRITE_HINT[] = "Check that the disk is not full and retry\n";
constexpr char UNUSABLE_NUMBER_HINT[] =
    "Line %zu of the original comes out as a number too large for a model; use smaller "
    "factors and retry\n";

// A directory opens for reading on some systems but can never be read as a model.
static bool is_directory(std::FILE *stream) {
    struct stat status;
    return fstat(fileno(stream), &status) == 0 && S_ISDIR(status.st_mode);
}

int run_steps() {
    if (ask_file_names() == NAMES_REJECTED) {
        print("Try once more\n");
        if (ask_file_names() == NAMES_REJECTED) {
            fail_names();
        }
    }

    // The new model is created last, so a run that cannot open the original or the run log
    // has emptied or replaced no file.
    // Models are read and written as bytes, so every byte is copied as it is, on Windows too.
    std::FILE *input = open_named_file(run_state.input_name, "rb");
    if (input == nullptr || is_directory(input)) {
        fail_open(run_state.input_name, MODEL_FILE_HINT);
    }
    if (open_run_log() == RUN_LOG_FAILED) {
        fail_open(RUN_LOG_NAME, RUN_LOG_HINT);
    }
    // Opened here so that a name that can never be written is refused before the factors are
    // asked; an existing file of that name is left as it is until the new model is whole.
    std::FILE *output = open_new_model(run_state.output_name);
    if (output == nullptr) {
        fail_open(run_state.output_name, MODEL_FILE_HINT);
    }

    ask_scale_factors();

    // Every failure from here on ends the run with any file of the new model's name as it was.
    int rewritten = rewrite_model(input, output);
    if (rewritten == REWRITE_READ_FAILED) {
        fail_file("Unable to read ", run_state.input_name, READ_HINT);
    }
    if (rewritten == REWRITE_OUT_OF_MEMORY) {
        fail_file("Unable to read ", run_state.input_name, MEMORY_HINT);
    }
    if (rewritten == REWRITE_NUMBER_UNUSABLE) {
        static char hint[sizeof UNUSABLE_NUMBER_HINT + 24];
        std::snprintf(hint, sizeof hint, UNUSABLE_NUMBER_HINT, run_state.unusable_line);
        fail_file("Unable to write ", run_state.output_name, hint);
    }
    // The new model must be whole and under its name before the run is recorded as done.
    if (rewritten == REWRITE_WRITE_FAILED || keep_new_model(output) == NEW_MODEL_FAILED) {
        fail_file("Unable to write ", run_state.output_name, WRITE_HINT);
    }
    if (append_run_log() == RUN_LOG_FAILED) {
        fail_file("Unable to write ", RUN_LOG_NAME, WRITE_HINT);
    }
    std::fclose(input);
    return EXIT_SUCCESS;
}
