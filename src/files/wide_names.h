// Names as the Windows file functions take them: wide characters, in the \\?\ form when long.
// For the Windows halves of the file layer alone.
#pragma once

#include <cstddef>

// Room for the longest path Windows takes, in wide characters, with its terminator.
constexpr std::size_t WIDE_PATH_CAPACITY = 32768;

// Decodes name into wide, a buffer of WIDE_PATH_CAPACITY; false when it cannot be decoded.
bool wide_name(const char *name, wchar_t *wide);

// Like wide_name, but the whole path in the \\?\ form when it is too long for the plain one,
// ready for the Windows file functions.
bool wide_path(const char *name, wchar_t *wide);
