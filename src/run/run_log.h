// The run log: one thirteen-line record per completed run, appended to a file in the
// working directory and never read back.
#pragma once

#include <cstdio>

constexpr char RUN_LOG_NAME[] = "QuendivarLog.txt";

constexpr int RUN_LOG_WRITTEN = 0;
constexpr int RUN_LOG_FAILED = 1;

// Appends the record of this run (both names and the three factor answers as typed) to log,
// a stream open for appending. Returns RUN_LOG_FAILED when the stream reports a write error.
int append_run_log(std::FILE *log);
