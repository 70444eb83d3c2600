#include "files/console_names.h"

#include "files/wide_names.h"

#include <cstdio>
#include <cwchar>
#include <windows.h>

namespace {

// The console behind a standard handle, or nullptr when the handle is a pipe or a file.
HANDLE console_of(DWORD standard) {
    HANDLE handle = GetStdHandle(standard);
    DWORD mode;
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) ? handle : nullptr;
}

} // namespace

bool read_console_name(char *name, std::size_t capacity, std::size_t *length_out) {
    HANDLE console = console_of(STD_INPUT_HANDLE);
    if (console == nullptr) {
        return false;
    }
    std::fflush(stdout);
    // A line comes in pieces when it is longer than the buffer; what is past the name's
    // capacity is counted, not kept, so a name too long is seen to be.
    static wchar_t typed[WIDE_PATH_CAPACITY];
    std::size_t kept = 0;
    std::size_t length = 0;
    bool ended = false;
    while (!ended) {
        wchar_t piece[1024];
        DWORD read = 0;
        if (!ReadConsoleW(console, piece, 1024, &read, nullptr) || read == 0) {
            break;
        }
        for (DWORD i = 0; i < read && !ended; i++) {
            if (piece[i] == L'\n') {
                ended = true;
            } else if (kept + 1 < WIDE_PATH_CAPACITY) {
                typed[kept++] = piece[i];
            } else {
                length++;
            }
        }
    }
    if (kept > 0 && typed[kept - 1] == L'\r') {
        kept--;
    }
    typed[kept] = L'\0';
    int written = WideCharToMultiByte(CP_UTF8, 0, typed, -1, name, static_cast<int>(capacity),
                                      nullptr, nullptr);
    if (written == 0) {
        // Longer in UTF-8 than the name may be: the length says so.
        name[0] = '\0';
        *length_out = capacity + length;
        return true;
    }
    *length_out = static_cast<std::size_t>(written - 1) + length;
    return true;
}

bool write_console_name(const char *name) {
    static wchar_t wide[WIDE_PATH_CAPACITY];
    HANDLE console = console_of(STD_OUTPUT_HANDLE);
    if (console == nullptr || !wide_name(name, wide)) {
        return false;
    }
    std::fflush(stdout);
    DWORD written;
    WriteConsoleW(console, wide, static_cast<DWORD>(std::wcslen(wide)), &written, nullptr);
    return true;
}
