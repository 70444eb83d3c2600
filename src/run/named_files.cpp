/*
 * Turns typed names into what the system opens. On Windows a name is decoded to wide characters,
 * made a full path when long, then passed to _wfopen; elsewhere its bytes go to fopen unchanged.
 * The Windows functions work in static buffers, so two threads must not call them at once.
 */
#include "run/named_files.h"

#include <cstring>
#include <cwchar>
#ifdef _WIN32
#include <windows.h>
#endif

#ifdef _WIN32
bool wide_name(const char *name, wchar_t *wide) {
    int capacity = static_cast<int>(WIDE_PATH_CAPACITY);
    // The flag makes invalid UTF-8 fail instead of being patched, which lets the ANSI code page
    // have its turn.
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, wide, capacity) > 0) {
        return true;
    }
    return MultiByteToWideChar(CP_ACP, 0, name, -1, wide, capacity) > 0;
}

bool wide_path(const char *name, wchar_t *wide) {
    static wchar_t typed[WIDE_PATH_CAPACITY];
    if (!wide_name(name, typed)) {
        return false;
    }
    std::size_t length = std::wcslen(typed);
    if (length < MAX_PATH - 12) {
        std::wcscpy(wide, typed);
        return true;
    }
    // Past MAX_PATH, only the \\?\ form of the full path reaches every file, whatever the
    // system's long-path setting; GetFullPathNameW first does what the plain form would.
    constexpr wchar_t LONG_FORM[] = L"\\\\?\\";
    constexpr wchar_t LONG_UNC_FORM[] = L"\\\\?\\UNC";
    static wchar_t full[WIDE_PATH_CAPACITY];
    DWORD full_length = GetFullPathNameW(typed, WIDE_PATH_CAPACITY, full, nullptr);
    // A buffer too small returns the size needed, so this catches that too; the 8 leaves room for
    // the prefix.
    if (full_length == 0 || full_length >= WIDE_PATH_CAPACITY - 8) {
        return false;
    }
    if (std::wcsncmp(full, L"\\\\", 2) == 0) {
        std::wcscpy(wide, LONG_UNC_FORM);
        // Skipping one backslash turns \\server\share into \\?\UNC\server\share.
        std::wcscat(wide, full + 1);
    } else {
        std::wcscpy(wide, LONG_FORM);
        std::wcscat(wide, full);
    }
    return true;
}

std::FILE *open_named_file(const char *name, const char *mode) {
    static wchar_t path[WIDE_PATH_CAPACITY];
    wchar_t wide_mode[8];
    if (!wide_path(name, path) || MultiByteToWideChar(CP_ACP, 0, mode, -1, wide_mode,
                                                      sizeof wide_mode / sizeof *wide_mode) == 0) {
        return nullptr;
    }
    return _wfopen(path, wide_mode);
}

void name_in_utf8(const char *name, char *out, std::size_t capacity) {
    static wchar_t wide[WIDE_PATH_CAPACITY];
    out[0] = '\0';
    if (wide_name(name, wide) &&
        WideCharToMultiByte(CP_UTF8, 0, wide, -1, out, static_cast<int>(capacity), nullptr,
                            nullptr) == 0) {
        // A failed conversion may leave text without a terminator.
        out[0] = '\0';
    }
}
#else
std::FILE *open_named_file(const char *name, const char *mode) {
    return std::fopen(name, mode);
}

void name_in_utf8(const char *name, char *out, std::size_t capacity) {
    std::strncpy(out, name, capacity - 1);
    // strncpy adds no terminator when name fills the space; capacity must be at least 1.
    out[capacity - 1] = '\0';
}
#endif
