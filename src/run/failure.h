// The failure reports that end a run: each explains what went wrong, then waits for Enter so
// the explanation stays readable in a console window that closes when the program ends.
#pragma once

// The program's own texts, byte for byte: answer files and batch scripts match them.
constexpr char MODEL_FILE_HINT[] =
    "Check the file name, it's extension, spelling and case and retry\n";
constexpr char RUN_LOG_HINT[] = "Is the file open some place?\n";

// Reports that the named file cannot be opened, with the hint, and ends with exit status 1.
[[noreturn]] void fail_open(const char *name, const char *hint);

// Reports a failed action ("Unable to read ", "Unable to write ") on the named file, with the
// hint, and ends with exit status 1.
[[noreturn]] void fail_file(const char *action, const char *name, const char *hint);

// Reports that the named new model cannot be opened as its folder takes no new file (and no
// file of that name in it can be written), naming the folder, and ends with exit status 1.
[[noreturn]] void fail_folder(const char *name, const char *folder);

// Reports that no pair of file names was accepted, before any file was opened, and ends with
// exit status 1.
[[noreturn]] void fail_names();
