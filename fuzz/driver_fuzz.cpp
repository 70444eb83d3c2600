// The whole run, dialogs and driver, on arbitrary standard input, in a folder of its own
// that holds a model and a symbolic and a hard link to it. Checks that no input crashes the
// run, that it ends with exit status 0 or 1, that the model is never changed when it is
// the run's original or when the run opened nothing, and that no run leaves a temporary new
// model behind. (Named as the new model beside another original, it is the user's to
// replace, and is then put back for the next input.)
//
// The run ends through exit() on every failure; the harness is linked with exit and fopen
// wrapped, so such an end returns here and the streams it left open are closed. The harness
// links its own model_settings, in the place of the program's, so that the rewriter works in
// small blocks: its megabytes of buffers would cost each input far more than the dialogs and
// files this target is for, and it has a target of its own.
// Inputs holding a "/" are skipped, so every name stays inside the folder. The run alone works
// in that folder: between runs the fuzzer is back where it started, so relative corpus folders
// load, and the folder is removed when the fuzzer ends.
#include "run/driver.h"
#include "run/rewrite_model.h"
#include "run/run_state.h"

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string MODEL = "ModelBegin\nVertex 1 2 3 UV 0 1\r\nQuad 1 2 3 4\nModelEnd";
const char *const KEPT[] = {"model.rwx", "link.rwx", "hard.rwx"};

bool running = false;
std::jmp_buf run_ended;
std::vector<std::FILE *> opened;
fs::path folder;
fs::path started_in;

std::string read_model() {
    std::ifstream in(folder / "model.rwx", std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void write_model() {
    std::ofstream(folder / "model.rwx", std::ios::binary) << MODEL;
}

// True when name, in the run's folder, leads to the model under any of its names.
bool is_model(const char *name) {
    struct stat named;
    struct stat model;
    return stat((folder / name).c_str(), &named) == 0 &&
           stat((folder / "model.rwx").c_str(), &model) == 0 && named.st_dev == model.st_dev &&
           named.st_ino == model.st_ino;
}

void remove_folder() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

void make_folder() {
    started_in = fs::current_path();
    folder = fs::temp_directory_path() / ("quendivar-fuzz-" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::atexit(remove_folder);
    write_model();
    fs::create_symlink("model.rwx", folder / "link.rwx");
    fs::create_hard_link(folder / "model.rwx", folder / "hard.rwx");
    if (std::freopen("/dev/null", "w", stdout) == nullptr) {
        std::abort();
    }
}

void change_folder(const fs::path &to) {
    if (chdir(to.c_str()) != 0) {
        std::abort();
    }
}

// Removes what the last run created, keeping the model and its links. A hidden file other
// than the new model itself is a temporary new model that the run failed to remove or rename.
void clear_folder() {
    for (const fs::directory_entry &entry : fs::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        if (name[0] == '.' && name != run_state.output_name) {
            std::abort();
        }
        if (name != KEPT[0] && name != KEPT[1] && name != KEPT[2]) {
            fs::remove_all(entry.path());
        }
    }
}

} // namespace

// Every way a run rewrites a model takes these settings, at the run's factors.
RewriteSettings model_settings() {
    return {4096, 16384, 1, 0, false};
}

extern "C" {
[[noreturn]] void __real_exit(int status);
std::FILE *__real_fopen(const char *name, const char *mode);
[[noreturn]] void __wrap_exit(int status) {
    if (!running) {
        __real_exit(status);
    }
    std::longjmp(run_ended, status + 1);
}

std::FILE *__wrap_fopen(const char *name, const char *mode) {
    std::FILE *stream = __real_fopen(name, mode);
    if (running && stream != nullptr) {
        opened.push_back(stream);
    }
    return stream;
}

int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string answers(reinterpret_cast<const char *>(data), size);
    if (answers.find('/') != std::string::npos) {
        return -1;
    }
    if (folder.empty()) {
        make_folder();
    }
    std::ofstream(folder / ".answers", std::ios::binary) << answers;
    if (std::freopen((folder / ".answers").c_str(), "r", stdin) == nullptr) {
        std::abort();
    }
    fs::remove(folder / ".answers");

    opened.clear();
    change_folder(folder);
    running = true;
    int status;
    int ended = setjmp(run_ended);
    if (ended == 0) {
        status = run_steps();
    } else {
        status = ended - 1;
    }
    running = false;
    change_folder(started_in);
    // A completed run closed its streams; one ended by a failure left them to exit().
    if (ended != 0) {
        for (std::FILE *stream : opened) {
            std::fclose(stream);
        }
    }

    if (status != 0 && status != 1) {
        std::abort();
    }
    if (read_model() != MODEL) {
        if (opened.empty() || is_model(run_state.input_name)) {
            std::abort();
        }
        write_model();
    }
    clear_folder();
    return 0;
}
}
