#include "run/driver.h"

#include "dialogs/console.h"
#include "dialogs/file_names.h"
#include "dialogs/scale_factors.h"
#include "rewrite/rewrite.h"
#include "run/failure.h"
#include "run/named_files.h"
#include "run/run_log.h"
#include "run/run_state.h"

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

constexpr char READ_HINT[] = "Check that it is a model file that can be read and retry\n";
constexpr char MEMORY_HINT[] =
    "There is not enough free memory to copy it; close other programs and retry\n";
constexpr char WRITE_HINT[] = "Check that the disk is not full and retry\n";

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
    std::FILE *log = std::fopen(RUN_LOG_NAME, "a");
    if (log == nullptr) {
        fail_open(RUN_LOG_NAME, RUN_LOG_HINT);
    }
    std::FILE *output = open_named_file(run_state.output_name, "w+b");
    if (output == nullptr) {
        fail_open(run_state.output_name, MODEL_FILE_HINT);
    }

    ask_scale_factors();

    int rewritten = rewrite_model(input, output);
    if (rewritten == REWRITE_READ_FAILED) {
        fail_file("Unable to read ", run_state.input_name, READ_HINT);
    }
    if (rewritten == REWRITE_OUT_OF_MEMORY) {
        fail_file("Unable to read ", run_state.input_name, MEMORY_HINT);
    }
    // The new model must be safely written and closed before the run is recorded as done.
    if (rewritten == REWRITE_WRITE_FAILED || std::fflush(output) != 0 || std::fclose(output) != 0) {
        fail_file("Unable to write ", run_state.output_name, WRITE_HINT);
    }
    if (append_run_log(log) == RUN_LOG_FAILED || std::fclose(log) != 0) {
        fail_file("Unable to write ", RUN_LOG_NAME, WRITE_HINT);
    }
    std::fclose(input);
    return EXIT_SUCCESS;
}
