#include "files/new_model_platform.h"

#include "files/system.h"
#include "files/wide_names.h"

#include <csignal>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace {

// Read by the handler of console events, which may come at any moment.
volatile std::sig_atomic_t has_temporary;
wchar_t temporary_path[WIDE_PATH_CAPACITY];
wchar_t final_path[WIDE_PATH_CAPACITY];

// The file to replace, open for writing until the temporary file is made, and its size: found
// by find_final_path, kept for the steps new_model.cpp takes after it on the run's one new
// model, up to remove_temporary.
HANDLE existing = INVALID_HANDLE_VALUE;
std::uint64_t existing_size;

// Every console event (Ctrl-C, Ctrl-Break, a closed console window, logoff, shutdown) ends the
// program once this returns. The temporary file was opened to allow this, and goes when the
// program's handle to it closes.
BOOL WINAPI remove_on_console_event(DWORD) {
    if (has_temporary) {
        DeleteFileW(temporary_path);
    }
    return FALSE;
}

// How much of path is its folder, up to its last separator.
std::size_t folder_length_of(const wchar_t *path) {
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
HANDLE create_unique(wchar_t *path, std::size_t length, DWORD access, DWORD sharing,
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

// Creates a file beside the final one, under a name no other file has, with the attributes
// and flags given.
HANDLE create_temporary(DWORD attributes) {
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
                         FILE_SHARE_READ | FILE_SHARE_DELETE, attributes);
}

// Whether a failure to create a file says that its folder takes no new file.
bool folder_refused(DWORD error) {
    return error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT;
}

// Tells apart, for a file that cannot be written, a folder that takes no new file either: a
// file made to go as soon as it is closed tries it.
int unwritable_file() {
    HANDLE tried = create_temporary(FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE);
    if (tried == INVALID_HANDLE_VALUE) {
        return folder_refused(GetLastError()) ? PLACE_FOLDER_REFUSES : PLACE_UNWRITABLE;
    }
    CloseHandle(tried);
    return PLACE_UNWRITABLE;
}

} // namespace

// Where the new model's bytes end up: the target of a symbolic link, so the link stays a link,
// or the name itself.
int find_final_path(const char *name, NewModelPlace *place) {
    remove_temporary();
    note_cause(CAUSE_UNNAMED);
    existing_size = 0;
    if (!wide_path(name, final_path)) {
        return PLACE_UNWRITABLE;
    }
    DWORD attributes = GetFileAttributesW(final_path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        note_failure_cause();
        return GetLastError() == ERROR_FILE_NOT_FOUND ? PLACE_OPENED : PLACE_UNWRITABLE;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return PLACE_UNWRITABLE;
    }
    existing = CreateFileW(final_path, GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (existing == INVALID_HANDLE_VALUE) {
        note_failure_cause();
        return folder_refused(GetLastError()) ? unwritable_file() : PLACE_UNWRITABLE;
    }
    place->replaces_a_file = GetFileType(existing) == FILE_TYPE_DISK;
    LARGE_INTEGER size;
    if (place->replaces_a_file && GetFileSizeEx(existing, &size)) {
        existing_size = static_cast<std::uint64_t>(size.QuadPart);
    }
    if (!place->replaces_a_file) {
        place->written_directly = true;
        CloseHandle(existing);
        existing = INVALID_HANDLE_VALUE;
        return PLACE_OPENED;
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        static wchar_t target[WIDE_PATH_CAPACITY];
        DWORD length =
            GetFinalPathNameByHandleW(existing, target, WIDE_PATH_CAPACITY, FILE_NAME_NORMALIZED);
        if (length == 0 || length >= WIDE_PATH_CAPACITY) {
            return PLACE_UNWRITABLE;
        }
        std::wcscpy(final_path, target);
    }
    return PLACE_OPENED;
}

int open_temporary(std::FILE **stream) {
    *stream = nullptr;
    SetConsoleCtrlHandler(remove_on_console_event, TRUE);
    HANDLE file = create_temporary(FILE_ATTRIBUTE_NORMAL);
    if (file == INVALID_HANDLE_VALUE) {
        note_failure_cause();
        return folder_refused(GetLastError()) ? PLACE_FOLDER_REFUSES : PLACE_UNWRITABLE;
    }
    has_temporary = 1;
    int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(file), 0);
    *stream = descriptor < 0 ? nullptr : _fdopen(descriptor, "wb");
    if (*stream == nullptr) {
        if (descriptor < 0) {
            CloseHandle(file);
        } else {
            _close(descriptor);
        }
        return PLACE_UNWRITABLE;
    }
    if (existing != INVALID_HANDLE_VALUE) {
        CloseHandle(existing);
        existing = INVALID_HANDLE_VALUE;
    }
    return PLACE_OPENED;
}

std::FILE *open_in_place() {
    int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(existing), 0);
    std::FILE *stream = descriptor < 0 ? nullptr : _fdopen(descriptor, "wb");
    if (stream != nullptr) {
        existing = INVALID_HANDLE_VALUE;
    } else if (descriptor >= 0) {
        _close(descriptor);
        existing = INVALID_HANDLE_VALUE;
    }
    return stream;
}

bool finish_writing(std::FILE *stream, const NewModelPlace &place) {
    // Flushed, the stream's handle stands where the new model ends. A temporary file takes
    // what it keeps of the replaced file when it replaces it.
    return !place.in_place ||
           SetEndOfFile(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)))) != 0;
}

namespace {

// What a refused rename or replacement means for the report.
int rename_failure(DWORD error) {
    note_failure_cause();
    return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL ? NEW_MODEL_FAILED
                                                                       : NEW_MODEL_NAME_TAKEN;
}

} // namespace

// An existing file is replaced by ReplaceFileW, which keeps its access rights, creation time,
// compression, encryption and alternate streams; a rename would drop them. A rename is left for
// a name with no file, or whose file went meanwhile, or was removed by a replacement that could
// then not finish.
int rename_temporary(const NewModelPlace &place) {
    static wchar_t full_final[WIDE_PATH_CAPACITY];
    static wchar_t full_temporary[WIDE_PATH_CAPACITY];
    // Given in full, as Wine refuses names relative to the working folder there.
    DWORD final_length = GetFullPathNameW(final_path, WIDE_PATH_CAPACITY, full_final, nullptr);
    DWORD temporary_length =
        GetFullPathNameW(temporary_path, WIDE_PATH_CAPACITY, full_temporary, nullptr);
    bool full = final_length > 0 && final_length < WIDE_PATH_CAPACITY && temporary_length > 0 &&
                temporary_length < WIDE_PATH_CAPACITY;
    if (place.replaces_a_file) {
        if (ReplaceFileW(full ? full_final : final_path, full ? full_temporary : temporary_path,
                         nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS,
                         nullptr, nullptr) != 0) {
            has_temporary = 0;
            return NEW_MODEL_KEPT;
        }
        DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_UNABLE_TO_MOVE_REPLACEMENT) {
            return rename_failure(error);
        }
    }
    if (MoveFileExW(temporary_path, final_path, MOVEFILE_REPLACE_EXISTING) == 0) {
        return rename_failure(GetLastError());
    }
    has_temporary = 0;
    return NEW_MODEL_KEPT;
}

std::uint64_t room_beside(std::FILE *) {
    static wchar_t folder[WIDE_PATH_CAPACITY];
    std::size_t length = folder_length_of(temporary_path);
    std::wmemcpy(folder, temporary_path, length);
    folder[length] = L'\0';
    ULARGE_INTEGER free_to_user;
    if (GetDiskFreeSpaceExW(length > 0 ? folder : nullptr, &free_to_user, nullptr, nullptr) == 0) {
        return UINT64_MAX;
    }
    return static_cast<std::uint64_t>(free_to_user.QuadPart) + existing_size;
}

const char *final_folder_name() {
    static wchar_t folder[WIDE_PATH_CAPACITY];
    static char name[3 * WIDE_PATH_CAPACITY];
    std::size_t length = folder_length_of(final_path);
    // The long form's prefix is not part of the name as the user knows it: \\?\UNC\ stands
    // for \\, and \\?\ for nothing.
    std::size_t skipped = 0;
    std::size_t kept = 0;
    if (std::wcsncmp(final_path, L"\\\\?\\UNC\\", 8) == 0) {
        std::wmemcpy(folder, L"\\\\", 2);
        kept = 2;
        skipped = 8;
    } else if (std::wcsncmp(final_path, L"\\\\?\\", 4) == 0) {
        skipped = 4;
    }
    std::wmemcpy(folder + kept, final_path + skipped, length - skipped);
    folder[kept + length - skipped] = L'\0';
    if (length == 0 && GetCurrentDirectoryW(WIDE_PATH_CAPACITY, folder) == 0) {
        std::wcscpy(folder, L".");
    }
    length = std::wcslen(folder);
    // "models\" is shown as "models", and "C:\" as it is.
    if (length > 1 && (folder[length - 1] == L'\\' || folder[length - 1] == L'/') &&
        folder[length - 2] != L':') {
        folder[length - 1] = L'\0';
    }
    if (WideCharToMultiByte(CP_UTF8, 0, folder, -1, name, sizeof name, nullptr, nullptr) == 0) {
        std::strcpy(name, ".");
    }
    return name;
}

void remove_temporary() {
    if (has_temporary) {
        DeleteFileW(temporary_path);
        has_temporary = 0;
    }
    if (existing != INVALID_HANDLE_VALUE) {
        CloseHandle(existing);
        existing = INVALID_HANDLE_VALUE;
    }
}
