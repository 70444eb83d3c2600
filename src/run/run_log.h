// The run log: one thirteen-line record per completed run, appended to a file in the working
// directory and never read back. Records are appended whole (see files/appending_file.h): the
// log only ever holds whole records, whatever runs side by side or a full disk do.
#pragma once

constexpr int RUN_LOG_DONE = 0;
constexpr int RUN_LOG_FAILED = 1;
constexpr int RUN_LOG_IS_ORIGINAL = 2;  // it leads to the original: a record would change it
constexpr int RUN_LOG_IS_NEW_MODEL = 3; // it leads to the new model, which would take its place
constexpr int RUN_LOG_IS_FOLDER = 4;
constexpr int RUN_LOG_IS_PIPE = 5; // a named pipe, which keeps no record

// Opens the run log for appending, creating it when it is missing, once its name, its links
// followed (a missing target included), is known to lead to neither the original nor the new
// model: nothing is created when it does. A pipe or a folder is refused without waiting for a
// reader. Returns RUN_LOG_DONE, or what keeps it from being opened so.
int open_run_log();

// The hint of the report of a run log that open_run_log refused for what it leads to or is.
const char *run_log_hint(int opened);

// Appends the record of this run (both names and the three factor answers as typed) and
// closes the log. Returns RUN_LOG_DONE, or RUN_LOG_FAILED when the record could not be written
// whole (what went out of it is taken back) or the log could not be closed.
int append_run_log();
