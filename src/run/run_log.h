// The run log: one thirteen-line record per completed run, appended to a file in the working
// directory and never read back. Records are appended whole (see files/appending_file.h): the
// log only ever holds whole records, whatever runs side by side or a full disk do.
#pragma once

constexpr int RUN_LOG_DONE = 0;
constexpr int RUN_LOG_FAILED = 1;

// Opens the run log for appending, creating it when it is missing. Returns RUN_LOG_DONE, or
// RUN_LOG_FAILED when it cannot be opened so.
int open_run_log();

// Appends the record of this run (both names and the three factor answers as typed) and
// closes the log. Returns RUN_LOG_DONE, or RUN_LOG_FAILED when the record could not be written
// whole (what went out of it is taken back) or the log could not be closed.
int append_run_log();
