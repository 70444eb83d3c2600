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

// Names entry after the new file: the stem of new_name, in UTF-8, in place of its own stem,
// its folder and the spelling of its extension kept (".rwx", when it has no name yet). A name
// that is not ASCII is marked as UTF-8, and a Unicode path field, which gave the old name,
// gives the new one. A name too long for the record stays as it was.
void name_after(const char *new_name, ZipEntry *entry);
