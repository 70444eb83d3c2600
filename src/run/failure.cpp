#include "run/failure.h"

#include "dialogs/console.h"
#include "files/new_model.h"

#include <cstdlib>

// Waits for Enter and ends the run as failed. An unfinished new model is gone before the wait,
// since the window may be closed then; the other streams still open are closed by the
// ordinary end of the program.
[[noreturn]] static void end_failed_run() {
    discard_new_model();
    print_paragraph("Press Enter to exit\n");
    discard_line();
    std::exit(EXIT_FAILURE);
}

void fail_file(const char *action, const char *name, const char *hint) {
    print("\n");
    print(action);
    print_name(name);
    print_paragraph("\n");
    print_paragraph(hint);
    end_failed_run();
}

void fail_open(const char *name, const char *hint) {
    fail_file("Unable to open ", name, hint);
}

void fail_names() {
    print("\n");
    print_paragraph("No file names were accepted, so no file was opened or changed\n");
    end_failed_run();
}
