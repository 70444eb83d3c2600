#include "dialogs/console.h"

#include <cstdio>
#include <cwchar>
#ifdef _WIN32
#include "run/named_files.h"

#include <windows.h>
#endif

void print(const char *text) {
    std::fputs(text, stdout);
}

void print_paragraph(const char *text) {
    print(text);
    print("\n");
}

std::size_t read_line(char *text, std::size_t capacity) {
    std::fflush(stdout);
    std::size_t length = 0;
    int last = EOF;
    int c;
    while ((c = std::getchar()) != EOF && c != '\n') {
        if (length + 1 < capacity) {
            text[length] = static_cast<char>(c);
        }
        length++;
        last = c;
    }
    // Answers typed or piped with CR LF line ends mean the same as with LF alone.
    if (last == '\r') {
        length--;
    }
    text[length < capacity ? length : capacity - 1] = '\0';
    return length;
}

void discard_line() {
    std::fflush(stdout);
    int c;
    while ((c = std::getchar()) != EOF && c != '\n') {
    }
}

#ifdef _WIN32
// The console behind a standard handle, or nullptr when the handle is a pipe or a file.
static HANDLE console_of(DWORD standard) {
    HANDLE handle = GetStdHandle(standard);
    DWORD mode;
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) ? handle : nullptr;
}

std::size_t read_name_line(char *name, std::size_t capacity) {
    HANDLE console = console_of(STD_INPUT_HANDLE);
    if (console == nullptr) {
        return read_line(name, capacity);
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
        return capacity + length;
    }
    return static_cast<std::size_t>(written - 1) + length;
}

void print_name(const char *name) {
    static wchar_t wide[WIDE_PATH_CAPACITY];
    HANDLE console = console_of(STD_OUTPUT_HANDLE);
    if (console == nullptr || !wide_name(name, wide)) {
        print(name);
        return;
    }
    std::fflush(stdout);
    DWORD written;
    WriteConsoleW(console, wide, static_cast<DWORD>(std::wcslen(wide)), &written, nullptr);
}
#else
std::size_t read_name_line(char *name, std::size_t capacity) {
    return read_line(name, capacity);
}

void print_name(const char *name) {
    print(name);
}
#endif
