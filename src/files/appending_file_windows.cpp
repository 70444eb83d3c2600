#include "files/appending_file.h"

#include "files/system.h"
#include "files/wide_names.h"

#include <windows.h>

namespace {

// The file open for appending and its name, which cutting a record back opens again, from
// open_appending_file to close_appending_file: the contract's one file at a time, which its
// callers name no handle of.
HANDLE appending = INVALID_HANDLE_VALUE;
wchar_t appending_path[WIDE_PATH_CAPACITY];

} // namespace

int open_appending_file(const char *name) {
    if (!wide_path(name, appending_path)) {
        note_cause(CAUSE_UNNAMED);
        return APPENDING_FAILED;
    }
    // Append access alone makes every write go to the end, whoever else is appending.
    appending = CreateFileW(appending_path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (appending == INVALID_HANDLE_VALUE) {
        note_failure_cause();
        DWORD attributes = GetFileAttributesW(appending_path);
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                   ? APPENDING_TO_FOLDER
                   : APPENDING_FAILED;
    }
    // A pipe keeps no record; a device such as NUL is written as a file is.
    if (GetFileType(appending) == FILE_TYPE_PIPE) {
        CloseHandle(appending);
        appending = INVALID_HANDLE_VALUE;
        return APPENDING_TO_PIPE;
    }
    return APPENDING_OPENED;
}

namespace {

// Cuts the file back by the part of a record that went out; a handle that may set the end of
// the file is needed for that.
void take_back(DWORD written) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(appending, &size)) {
        return;
    }
    HANDLE cutting = CreateFileW(appending_path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (cutting == INVALID_HANDLE_VALUE) {
        return;
    }
    size.QuadPart -= written;
    if (SetFilePointerEx(cutting, size, nullptr, FILE_BEGIN)) {
        SetEndOfFile(cutting);
    }
    CloseHandle(cutting);
}

} // namespace

bool append_whole(const char *data, std::size_t length) {
    DWORD written = 0;
    bool whole = WriteFile(appending, data, static_cast<DWORD>(length), &written, nullptr) &&
                 written == length;
    if (!whole && written > 0) {
        take_back(written);
    }
    return whole;
}

bool close_appending_file() {
    bool closed = CloseHandle(appending) != 0;
    appending = INVALID_HANDLE_VALUE;
    return closed;
}
