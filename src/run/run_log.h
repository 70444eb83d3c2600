// The run log: one thirteen-line record per completed run, appended to a file in the
// working directory and never read back. A record goes out in one write to the log opened for
// appending, so the records of runs side by side never mix, and a record that cannot be
// written whole is taken back: the log only ever holds whole records.
#pragma once

constexpr char RUN_LOG_NAME[] = "QuendivarLog.txt";

constexpr int RUN_LOG_DONE = 0;
constexpr int RUN_LOG_FAILED = 1;

// Opens the run log for appending, creating it when it is missing. Returns RUN_LOG_DONE, or
// RUN_LOG_FAILED when it cannot be opened so.
int open_run_log();

// Appends the record of this run (both names and the three factor answers as typed) and closes
// the log. Returns RUN_LOG_DONE, or RUN_LOG_FAILED when the record could not be written whole, the
// log then cut back to where the record began.
int append_run_log();
