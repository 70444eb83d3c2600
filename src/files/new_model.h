// The new model appears whole or not at all. It is written into a hidden temporary file that
// this run creates in the folder where the model will live, and that file takes the model's
// own name by one rename only once it is complete and closed; until then any file of that
// name stays exactly as it was. A run that fails, or is ended by Ctrl-C, a closed console or
// any other request to end, removes the temporary file. A name that leads to a device or a
// FIFO is written directly: there is no file there to keep, and no folder to put a temporary
// file in. A file in a folder that takes no new file is written over in place, as the only
// way left to write it: that alone is not whole or nothing.
#pragma once

#include <cstdint>
#include <cstdio>

// Opens the new model for writing, as std::fopen would refuse it: a folder that is missing, a
// directory, or an existing file that cannot be written. A symbolic link stays a link, its
// target replaced, or created when it is missing; a replaced file keeps its permission bits,
// and its owner, group and extended attributes as far as the system lets them be kept.
// Returns nullptr when it cannot be opened; *refusing_folder is then the name of the folder
// when what stops it is that the folder takes no new file (and no file of that name in it can
// be written), or nullptr, and failure_cause (files/system.h) says why where it can: among
// others a file a sticky folder lets only its owner replace, and a link another user made in
// a sticky folder open to everyone, which is not followed.
std::FILE *open_new_model(const char *name, const char **refusing_folder);

// Whether the new model opened will replace an existing file when it takes its name, so that
// both are on the disk until then.
bool new_model_replaces_a_file();

// Whether the new model, that failed to be written beside the file it replaces, would have had
// room alone: what it had written when it failed and rest bytes more (what the original still
// held unread), against the room free at the open and the replaced file's size.
bool new_model_fits_alone(std::uint64_t rest);

constexpr int NEW_MODEL_KEPT = 0;
constexpr int NEW_MODEL_FAILED = 1;     // a write or the close failed, or no room was left
constexpr int NEW_MODEL_NAME_TAKEN = 2; // the name no longer leads to a file it can replace

// Flushes and closes the stream open_new_model gave, then gives the new model its name.
// Returns NEW_MODEL_FAILED or NEW_MODEL_NAME_TAKEN, the temporary file removed, when any of
// that fails.
int keep_new_model(std::FILE *stream);

// Closes and removes an unfinished new model; does nothing once it is kept, or when none was
// opened. Any failure that ends the run calls it before the run ends.
void discard_new_model();
