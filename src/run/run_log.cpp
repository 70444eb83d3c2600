#include "run/run_log.h"

#include "run/run_state.h"

int append_run_log(std::FILE *log) {
    std::fprintf(log, "Read From File\n");
    std::fprintf(log, "  %s\n", run_state.input_name);
    std::fprintf(log, "Write To File\n");
    std::fprintf(log, "  %s\n", run_state.output_name);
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
