// The halves of the new model's file handling that differ between systems, one file each;
// new_model.cpp holds what they share. For the file layer alone.
#pragma once

#include <cstddef>
#include <cstdio>

// A temporary name holds the new model's own, cut to this many characters so that it stays
// within the length a folder entry may have.
constexpr std::size_t TEMPORARY_BASE_LENGTH = 200;

// What the new model's name leads to.
struct NewModelPlace {
    bool written_directly; // a device or a FIFO: no temporary file, nothing to rename
    bool replaces_a_file;  // a file of the new model's name is there
};

// Finds where the new model's bytes end up (the target of a symbolic link, so the link stays
// a link, or the name itself) and what is there. False when the name can never be written: a
// directory, an existing file that cannot be written, a name that cannot be decoded.
bool find_final_path(const char *name, NewModelPlace *place);

// Creates the temporary file beside the final path, under a name no other file has, with the
// permission bits the final file is to have. From before it exists until it is renamed or
// removed, Ctrl-C, a closed console and the like remove it before the program ends. Returns
// nullptr when it cannot be made.
std::FILE *open_temporary();

// Gives the closed temporary file the final name; false when that fails.
bool rename_temporary();

// Removes the temporary file; nothing happens when there is none.
void remove_temporary();

// Opens a nameless file of the run's own for reading and writing, in the final path's folder,
// or in the working folder for a model written directly.
std::FILE *open_scratch_beside(const NewModelPlace &place);
