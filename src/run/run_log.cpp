#include "run/run_log.h"

#include "run/named_files.h"
#include "run/run_state.h"

// Room for a name in UTF-8: a character of the ANSI code page takes up to three bytes there.
constexpr std::size_t LOGGED_NAME_CAPACITY = 3 * NAME_CAPACITY + 1;

int append_run_log(std::FILE *log) {
    // Names are logged in UTF-8, whatever they were typed in.
    static char name[LOGGED_NAME_CAPACITY];
    std::fprintf(log, "Read From File\n");
    name_in_utf8(run_state.input_name, name, sizeof name);
    std::fprintf(log, "  %s\n", name);
    std::fprintf(log, "Write To File\n");
    name_in_utf8(run_state.output_name, name, sizeof name);
    std::fprintf(log, "  %s\n", name);
    std::fprintf(log, "X Changes\n");
    std::fprintf(log, "  %s\n", run_state.x_text);
    std::fprintf(log, "Y Changes\n");
    std::fprintf(log, "  %s\n", run_state.y_text);
    std::fprintf(log, "Z Changes\n");
    std::fprintf(log, "  %s\n", run_state.z_text);
    // Three empty lines set one record apart from the next.
    std::fprintf(log, "\n");
    std::fprintf(log, "\n");
    std::fprintf(log, "\n");
    return std::fflush(log) == 0 && !std::ferror(log) ? RUN_LOG_WRITTEN : RUN_LOG_FAILED;
}
