#include "files/new_model_platform.h"

#include "files/wide_names.h"

#include <csignal>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

// Read by the handler of console events, which may come at any moment.
static volatile std::sig_atomic_t has_temporary;
static wchar_t temporary_path[WIDE_PATH_CAPACITY];
static wchar_t final_path[WIDE_PATH_CAPACITY];

// Ctrl-C, Ctrl-Break and a closed console window end the program once this returns. The
// temporary file was opened to allow this, and goes when the program's handle to it closes.
static BOOL WINAPI remove_on_console_event(DWORD) {
    if (has_temporary) {
        DeleteFileW(temporary_path);
    }
    return FALSE;
}

// Where the new model's bytes end up: the target of a symbolic link, so the link stays a link,
// or the name itself. False when an existing file there cannot be written.
bool find_final_path(const char *name, NewModelPlace *place) {
    if (!wide_path(name, final_path)) {
        return false;
    }
    DWORD attributes = GetFileAttributesW(final_path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return GetLastError() == ERROR_FILE_NOT_FOUND;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return false;
    }
    HANDLE existing = CreateFileW(final_path, GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (existing == INVALID_HANDLE_VALUE) {
        return false;
    }
    bool found = true;
    place->replaces_a_file = GetFileType(existing) == FILE_TYPE_DISK;
    if (!place->replaces_a_file) {
        place->written_directly = true;
    } else if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        static wchar_t target[WIDE_PATH_CAPACITY];
        DWORD length =
            GetFinalPathNameByHandleW(existing, target, WIDE_PATH_CAPACITY, FILE_NAME_NORMALIZED);
        found = length > 0 && length < WIDE_PATH_CAPACITY;
        if (found) {
            std::wcscpy(final_path, target);
        }
    }
    CloseHandle(existing);
    return found;
}

// How much of path is its folder, up to its last separator.
static std::size_t folder_length_of(const wchar_t *path) {
    std::size_t length = 0;
    for (std::size_t i = 0; path[i] != L'\0'; i++) {
        if (path[i] == L'\\' || path[i] == L'/' || path[i] == L':') {
            length = i + 1;
        }
    }
    return length;
}

// Creates a file whose name is path[0, length) and six characters no other file's name has
// there.
static HANDLE create_unique(wchar_t *path, std::size_t length, DWORD access, DWORD sharing,
                            DWORD attributes) {
    unsigned long long unique = GetTickCount64() ^ (GetCurrentProcessId() * 0x9E3779B97F4A7C15ULL);
    for (int attempt = 0; attempt < 100; attempt++) {
        std::swprintf(path + length, 24, L".%06llx", (unique + attempt * 7919ULL) & 0xFFFFFF);
        HANDLE file = CreateFileW(path, access, sharing, nullptr, CREATE_NEW, attributes, nullptr);
        if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) {
            return file;
        }
    }
    return INVALID_HANDLE_VALUE;
}

// Creates the temporary file beside the final one, under a name no other file has.
static HANDLE create_temporary() {
    std::size_t folder_length = folder_length_of(final_path);
    const wchar_t *base = final_path + folder_length;
    std::size_t base_length = std::wcslen(base);
    if (base_length == 0) {
        return INVALID_HANDLE_VALUE;
    }
    if (base_length > TEMPORARY_BASE_LENGTH) {
        base_length = TEMPORARY_BASE_LENGTH;
    }
    if (folder_length + base_length + 32 >= WIDE_PATH_CAPACITY) {
        return INVALID_HANDLE_VALUE;
    }
    std::wmemcpy(temporary_path, final_path, folder_length);
    temporary_path[folder_length] = L'.';
    std::wmemcpy(temporary_path + folder_length + 1, base, base_length);
    // Deleting must be allowed while the file is open, for the console event.
    return create_unique(temporary_path, folder_length + 1 + base_length, GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_DELETE, FILE_ATTRIBUTE_NORMAL);
}

std::FILE *open_temporary() {
    HANDLE file = create_temporary();
    if (file == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    has_temporary = 1;
    SetConsoleCtrlHandler(remove_on_console_event, TRUE);
    int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(file), 0);
    std::FILE *stream = descriptor < 0 ? nullptr : _fdopen(descriptor, "wb");
    if (stream == nullptr) {
        if (descriptor < 0) {
            CloseHandle(file);
        } else {
            _close(descriptor);
        }
        DeleteFileW(temporary_path);
        has_temporary = 0;
    }
    return stream;
}

bool rename_temporary() {
    if (MoveFileExW(temporary_path, final_path, MOVEFILE_REPLACE_EXISTING) == 0) {
        return false;
    }
    has_temporary = 0;
    return true;
}

std::FILE *open_scratch_beside(const NewModelPlace &place) {
    static wchar_t scratch_path[WIDE_PATH_CAPACITY];
    constexpr wchar_t SCRATCH_NAME[] = L".quendivar";
    std::size_t folder_length = place.written_directly ? 0 : folder_length_of(final_path);
    std::wmemcpy(scratch_path, final_path, folder_length);
    std::wcscpy(scratch_path + folder_length, SCRATCH_NAME);
    HANDLE file =
        create_unique(scratch_path, std::wcslen(scratch_path), GENERIC_READ | GENERIC_WRITE, 0,
                      FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE);
    if (file == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(file), 0);
    if (descriptor < 0) {
        CloseHandle(file);
        return nullptr;
    }
    std::FILE *stream = _fdopen(descriptor, "w+b");
    if (stream == nullptr) {
        _close(descriptor);
    }
    return stream;
}

void remove_temporary() {
    if (has_temporary) {
        DeleteFileW(temporary_path);
        has_temporary = 0;
    }
}
