// Files opened by their names as users type them, and what the system makes of such names. On
// Windows a name's bytes are UTF-8 when they are valid UTF-8 and otherwise in the ANSI code
// page (names read from the console are kept in UTF-8), and files are opened by their
// wide-character names, in the \\?\ form when they are long, so names in any language and of
// any length work. Elsewhere names are bytes.
#pragma once

#include <cstddef>
#include <cstdio>

// A file name may be this long; a longer one is refused rather than cut, since a cut name
// could name, and so empty, an unrelated file.
constexpr std::size_t NAME_CAPACITY = 4095;

// Opens the file name leads to, as std::fopen would.
std::FILE *open_named_file(const char *name, const char *mode);

// Writes name in UTF-8 into out, a buffer of capacity bytes, cut to fit: the run log's form.
void name_in_utf8(const char *name, char *out, std::size_t capacity);

// True when both names lead to one existing file, through any spelling, case or link.
bool same_existing_file(const char *first, const char *second);

// Room for a name with its symbolic links followed: a link's target may be a whole path, and on
// Windows the name is kept in UTF-8, where one character of the ANSI code page takes up to three
// bytes.
constexpr std::size_t FOLLOWED_NAME_CAPACITY = 16384;

// Writes into followed, a buffer of capacity bytes, the name that name leads to once each
// symbolic link at its end is followed, a missing target included (the name itself when it is no
// link): the name of the file that opening it would read, write or create. On Windows the name is
// written in UTF-8. False when the links loop or the name does not fit.
bool follow_links(const char *name, char *followed, std::size_t capacity);

// True when both names are one place for a file: one existing file through any spelling, case or
// link, or, where neither file is there, one name in one folder, so that creating either would
// create the other.
bool same_place(const char *first, const char *second);

// Where the last part of name[0, length) starts: past its last folder separator ('/'; on
// Windows '\' and a drive's ':' too).
std::size_t base_name_start(const char *name, std::size_t length);

// Whether two names of files in one folder name the same file as the system compares names:
// in any case on Windows, byte for byte elsewhere.
bool same_name_in_folder(const char *first, const char *second);

// Whether name leads to one of the devices Windows keeps in every folder (NUL, CON, COM1, ...),
// whatever its folder, case or extension: reading one gives an empty model, and writing one
// loses the new model. Always false elsewhere, where devices have their own folder.
bool names_device(const char *name);

// Undoes what pasting a name adds: on Windows, "Copy as path" and a file dragged onto the
// console give the name in double quotes, which no Windows name can hold, so one pair around
// the whole name is dropped. Elsewhere a quote is part of a name, and the name stays.
void take_pasted_name(char *name);
