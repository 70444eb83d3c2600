// The new model appears whole or not at all. It is written into a hidden temporary file that
// this run creates in the folder where the model will live, and that file takes the model's
// own name by one rename only once it is complete and closed; until then any file of that
// name stays exactly as it was. A run that fails, or is ended by Ctrl-C or a closed console,
// removes the temporary file. A name that leads to a device or a FIFO is written directly:
// there is no file there to keep, and no folder to put a temporary file in.
#pragma once

#include <cstdio>

// Opens the new model for writing, as std::fopen would refuse it: a folder that is missing or
// cannot be written, a directory, or an existing file that cannot be written. A symbolic link
// stays a link, its target replaced; a replaced file keeps its permission bits. Returns
// nullptr when it cannot be opened.
std::FILE *open_new_model(const char *name);

// Whether the new model opened will replace an existing file when it takes its name.
bool new_model_replaces_a_file();

constexpr int NEW_MODEL_KEPT = 0;
constexpr int NEW_MODEL_FAILED = 1;

// Flushes and closes the stream open_new_model gave, then gives the new model its name.
// Returns NEW_MODEL_FAILED, the temporary file removed, when any of that fails.
int keep_new_model(std::FILE *stream);

// Opens a file of the run's own, for reading and writing, in the new model's folder (or the
// working folder when the new model is written directly). It has no name once open, so it is
// gone when it is closed or the program ends, however it ends. Returns nullptr when it cannot.
std::FILE *open_scratch_file();

// Closes and removes an unfinished new model; does nothing once it is kept, or when none was
// opened. Any failure that ends the run calls it before the run ends.
void discard_new_model();
