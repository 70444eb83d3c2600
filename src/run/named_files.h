// Files opened by their names as users type them. On Windows a name's bytes are UTF-8 when
// they are valid UTF-8 and otherwise in the ANSI code page (names read from the console are
// kept in UTF-8), and files are opened by their wide-character names, in the \\?\ form when
// they are long, so names in any language and of any length work. Elsewhere names are bytes.
#pragma once

#include <cstddef>
#include <cstdio>

// Opens the file name leads to, as std::fopen would.
std::FILE *open_named_file(const char *name, const char *mode);

// Writes name in UTF-8 into out, a buffer of capacity bytes, cut to fit: the run log's form.
void name_in_utf8(const char *name, char *out, std::size_t capacity);

#ifdef _WIN32
// Room for the longest path Windows takes, in wide characters, with its terminator.
constexpr std::size_t WIDE_PATH_CAPACITY = 32768;

// Decodes name into wide, a buffer of WIDE_PATH_CAPACITY; false when it cannot be decoded.
bool wide_name(const char *name, wchar_t *wide);

// Like wide_name, but the whole path in the \\?\ form when it is too long for the plain one,
// ready for the Windows file functions.
bool wide_path(const char *name, wchar_t *wide);
#endif
