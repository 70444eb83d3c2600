#include "run/failure.h"

#include "dialogs/console.h"

#include <cstdlib>

// Waits for Enter and ends the run as failed; the streams still open are flushed and closed
// by the ordinary end of the program.
[[noreturn]] static void end_failed_run() {
    print("Press Enter to exit\n");
    print("\n");
    discard_line();
    std::exit(EXIT_FAILURE);
}

void fail_file(const char *action, const char *name, const char *hint) {
    print("\n");
    print(action);
    print(name);
    print("\n");
    print("\n");
    print(hint);
    print("\n");
    end_failed_run();
}

void fail_open(const char *name, const char *hint) {
    fail_file("Unable to open ", name, hint);
}

void fail_names() {
    print("\n");
    print("No file names were accepted, so no file was opened or changed\n");
    print("\n");
    end_failed_run();
}
