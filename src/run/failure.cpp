#include "run/failure.h"

#include "dialogs/console.h"
#include "files/new_model.h"

#include <cstdlib>

namespace {

// Waits for Enter and ends the run as failed. An unfinished new model is gone before the wait,
// since the window may be closed then; the other streams still open are closed by the
// ordinary end of the program.
[[noreturn]] void end_failed_run() {
    discard_new_model();
    // The program's own text, byte for byte: answer files and batch scripts match it.
    print_paragraph("Press Enter to exit\n");
    discard_line();
    std::exit(EXIT_FAILURE);
}

// The report's first line: what could not be done, to which file.
void report_failure(const char *action, const char *name) {
    print("\n");
    print(action);
    print_name(name);
    print_paragraph("\n");
}

} // namespace

void fail_file(const char *action, const char *name, const char *hint) {
    report_failure(action, name);
    print_paragraph(hint);
    end_failed_run();
}

void fail_open(const char *name, const char *hint) {
    // The program's own text, byte for byte: answer files and batch scripts match it.
    fail_file("Unable to open ", name, hint);
}

void fail_folder(const char *name, const char *folder) {
    report_failure("Unable to open ", name);
    print("No new file can be made in the folder ");
    print_name(folder);
    print_paragraph("; choose a folder you may write in and retry\n");
    end_failed_run();
}

void fail_names() {
    print("\n");
    print_paragraph("No file names were accepted, so no file was opened or changed\n");
    end_failed_run();
}
