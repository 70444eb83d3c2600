// The names of models in archives: which members are models, and a member named after the new
// file, as object paths find a model by its archive's name.
#pragma once

#include "archive/zip_format.h"

#include <cstddef>

// Whether name ends in the extension given in lower case, in any case.
bool has_extension(const char *name, const char *extension);

// Whether a member is a model: its name ends in .rwx, in any case.
bool is_model(const ZipEntry &entry);

// Whether the stem of a member's name (its last part without the extension, after the last
// '/' or backslash) is the stem of archive_name (by the system's rule for file names), in any
// case.
bool named_after(const ZipEntry &entry, const char *archive_name);

// The name a member named after the new file takes: the stem of new_name, in UTF-8, in place of
// its own stem, its folder and the spelling of its extension kept (".rwx", when it has no name
// yet), written into renamed, ZIP_FIELD_CAPACITY + 1 bytes, its length as *length. False when
// it would be too long for the record, where the member keeps its name.
bool new_member_name(const char *new_name, const ZipEntry &entry, char *renamed,
                     std::size_t *length);

// Gives a header's entry the name decided for it, length bytes: a name that is not ASCII is
// marked as UTF-8, and a Unicode path field, which gave the old name, gives the new one.
void give_member_name(const char *name, std::size_t length, ZipEntry *entry);
