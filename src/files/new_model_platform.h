// The halves of the new model's file handling that differ between systems, one file each;
// new_model.cpp holds what they share. For the file layer alone.
#pragma once

#include "files/new_model.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

// A temporary name holds the new model's own, cut to this many characters so that it stays
// within the length a folder entry may have.
constexpr std::size_t TEMPORARY_BASE_LENGTH = 200;

// What the new model's name leads to.
struct NewModelPlace {
    bool written_directly; // no temporary file, nothing to rename: a device or a FIFO, or a
                           // file written in place
    bool in_place;         // an existing file written over from its start, cut where the new
                           // model ends
    bool replaces_a_file;  // a file of the new model's name is there, for the rename to replace
};

constexpr int PLACE_OPENED = 0;
constexpr int PLACE_UNWRITABLE = 1;
constexpr int PLACE_FOLDER_REFUSES = 2; // the folder takes no new file: no right to write in
                                        // it, or a disk that is read-only

// Finds where the new model's bytes end up (the target of a symbolic link, followed to its
// end even when that is missing, so the link stays a link, or the name itself) and what is
// there. From here on, a file-size limit makes a write fail rather than end the program.
// Returns PLACE_UNWRITABLE when the name can never be written (a directory, a missing folder,
// an existing file that cannot be written, a name that cannot be decoded; on POSIX systems also
// another owner's file that a sticky folder keeps this user from replacing, and a link another
// user made in a sticky folder open to everyone, which is not followed), and
// PLACE_FOLDER_REFUSES for an existing file that cannot be written in a folder that takes no
// new file either. Notes the cause of a failure (see failure_cause).
int find_final_path(const char *name, NewModelPlace *place);

// Creates the temporary file beside the final path, under a name no other file has, with as
// much of the owner, group and extended attributes of a file it replaces as the system lets it
// take; finish_writing gives it its permission bits. From before it exists until it is renamed
// or removed, Ctrl-C, a closed console and every other request to end remove it before the
// program ends. Sets *stream; returns PLACE_OPENED, PLACE_FOLDER_REFUSES or PLACE_UNWRITABLE.
int open_temporary(std::FILE **stream);

// Opens the existing file find_final_path found for writing over from its start, as the file
// is: nothing is cut until finish_writing. Returns nullptr when it cannot.
std::FILE *open_in_place();

// Settles the flushed stream before it is closed: a file written in place is cut where the new
// model ends, a temporary file gets the permission bits the final file is to have (set now, as
// writing would clear set-user-ID and set-group-ID; those only when its owner and group are
// the replaced file's), and a device or a FIFO needs nothing. False when that fails.
bool finish_writing(std::FILE *stream, const NewModelPlace &place);

// Gives the closed temporary file the final name, replacing the file there in a way that
// keeps what the system keeps of a replaced file. Returns NEW_MODEL_KEPT, NEW_MODEL_FAILED
// when the disk has no room for it, or NEW_MODEL_NAME_TAKEN when the name no longer leads to
// a file it can replace.
int rename_temporary(const NewModelPlace &place);

// The room the new model has on its disk once the file it replaces is gone: the room free now,
// beside the temporary file stream writes, and that file's size. UINT64_MAX when the disk does
// not tell.
std::uint64_t room_beside(std::FILE *stream);

// The name of the final path's folder as the user knows it, for a report: as the name (or the
// link followed) gave it, or the working folder's full name when it gave none.
const char *final_folder_name();

// Removes the temporary file if it is still there and lets go of what find_final_path holds;
// nothing happens when there is neither.
void remove_temporary();
