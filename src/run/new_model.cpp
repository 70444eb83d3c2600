#include "run/new_model.h"

#include "run/named_files.h"
#include "run/run_state.h"

#include <csignal>
#include <cstring>
#ifdef _WIN32
#include <cwchar>
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

// A temporary name holds the new model's own, cut to this many characters so that it stays
// within the length a folder entry may have.
constexpr std::size_t TEMPORARY_BASE_LENGTH = 200;

/* ---- The run's new model ---- */

static std::FILE *unfinished; // the stream open_new_model gave, until it is kept or discarded
static bool written_directly; // a device or a FIFO: no temporary file, nothing to rename
static bool replaces_a_file;  // a file of the new model's name is there
// Read by the handlers of Ctrl-C and a closed console, which may come at any moment.
static volatile std::sig_atomic_t has_temporary;

#ifdef _WIN32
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
static bool find_final_path(const char *name) {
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
    replaces_a_file = GetFileType(existing) == FILE_TYPE_DISK;
    if (!replaces_a_file) {
        written_directly = true;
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

static std::FILE *open_temporary() {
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

static bool rename_temporary() {
    return MoveFileExW(temporary_path, final_path, MOVEFILE_REPLACE_EXISTING) != 0;
}

std::FILE *open_scratch_file() {
    static wchar_t scratch_path[WIDE_PATH_CAPACITY];
    constexpr wchar_t SCRATCH_NAME[] = L".quendivar";
    std::size_t folder_length = written_directly ? 0 : folder_length_of(final_path);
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

static void remove_temporary() {
    DeleteFileW(temporary_path);
}
#else
static char temporary_path[PATH_MAX + TEMPORARY_BASE_LENGTH + 16];
static char final_path[PATH_MAX];
static mode_t final_mode;

// Ctrl-C, a closed terminal and a request to end remove the temporary file, then end the
// program as the signal would have.
static void remove_on_signal(int signal) {
    if (has_temporary) {
        unlink(temporary_path);
    }
    raise(signal);
}

static void remove_on_signals() {
    struct sigaction action = {};
    action.sa_handler = remove_on_signal;
    // The handler is reset to the default on entry, so the signal raised again ends the run.
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// Where the new model's bytes end up, and the permission bits they get: the target of a
// symbolic link, so the link stays a link, or the name itself. False when an existing file
// there cannot be written, or is a directory.
static bool find_final_path(const char *name) {
    struct stat status;
    if (stat(name, &status) != 0) {
        if (errno != ENOENT) {
            return false;
        }
        struct stat link;
        if (lstat(name, &link) == 0) {
            // A link leading nowhere is written through, creating its target, as fopen does.
            written_directly = true;
            return true;
        }
        if (std::strlen(name) >= sizeof final_path) {
            return false;
        }
        std::strcpy(final_path, name);
        // A new file gets the bits any file this user creates would get.
        mode_t mask = umask(0);
        umask(mask);
        final_mode = 0666 & ~mask;
        return true;
    }
    if (S_ISDIR(status.st_mode)) {
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        written_directly = true;
        return true;
    }
    // Refused as opening it for writing would refuse it, without emptying it.
    int writable = open(name, O_WRONLY | O_CLOEXEC);
    if (writable < 0) {
        return false;
    }
    close(writable);
    replaces_a_file = true;
    final_mode = status.st_mode & 07777;
    struct stat link;
    if (lstat(name, &link) == 0 && S_ISLNK(link.st_mode)) {
        return realpath(name, final_path) != nullptr;
    }
    if (std::strlen(name) >= sizeof final_path) {
        return false;
    }
    std::strcpy(final_path, name);
    return true;
}

static std::FILE *open_temporary() {
    const char *slash = std::strrchr(final_path, '/');
    const char *base = slash != nullptr ? slash + 1 : final_path;
    std::size_t folder_length = static_cast<std::size_t>(base - final_path);
    std::size_t base_length = std::strlen(base);
    if (base_length == 0) {
        return nullptr;
    }
    if (base_length > TEMPORARY_BASE_LENGTH) {
        base_length = TEMPORARY_BASE_LENGTH;
    }
    char *p = temporary_path;
    std::memcpy(p, final_path, folder_length);
    p += folder_length;
    *p++ = '.';
    std::memcpy(p, base, base_length);
    std::strcpy(p + base_length, ".XXXXXX");
    // The signals are caught first, so that no moment passes with the file there unwatched.
    remove_on_signals();
    int descriptor = mkostemp(temporary_path, O_CLOEXEC);
    if (descriptor < 0) {
        return nullptr;
    }
    has_temporary = 1;
    std::FILE *stream = nullptr;
    if (fchmod(descriptor, final_mode) == 0) {
        stream = fdopen(descriptor, "wb");
    }
    if (stream == nullptr) {
        close(descriptor);
        unlink(temporary_path);
        has_temporary = 0;
    }
    return stream;
}

static bool rename_temporary() {
    return std::rename(temporary_path, final_path) == 0;
}

std::FILE *open_scratch_file() {
    static char scratch_path[sizeof temporary_path];
    const char *slash = written_directly ? nullptr : std::strrchr(final_path, '/');
    std::size_t folder_length =
        slash != nullptr ? static_cast<std::size_t>(slash + 1 - final_path) : 0;
    std::memcpy(scratch_path, final_path, folder_length);
    std::strcpy(scratch_path + folder_length, ".quendivar-XXXXXX");
    int descriptor = mkostemp(scratch_path, O_CLOEXEC);
    if (descriptor < 0) {
        return nullptr;
    }
    unlink(scratch_path);
    std::FILE *stream = fdopen(descriptor, "w+b");
    if (stream == nullptr) {
        close(descriptor);
    }
    return stream;
}

static void remove_temporary() {
    unlink(temporary_path);
}
#endif

bool new_model_replaces_a_file() {
    return replaces_a_file;
}

std::FILE *open_new_model(const char *name) {
    written_directly = false;
    replaces_a_file = false;
    if (!find_final_path(name)) {
        return nullptr;
    }
    unfinished = written_directly ? open_named_file(name, "wb") : open_temporary();
    return unfinished;
}

int keep_new_model(std::FILE *stream) {
    bool written = std::fflush(stream) == 0 && !std::ferror(stream);
    bool closed = std::fclose(stream) == 0;
    unfinished = nullptr;
    if (written_directly) {
        return written && closed ? NEW_MODEL_KEPT : NEW_MODEL_FAILED;
    }
    if (!written || !closed || !rename_temporary()) {
        remove_temporary();
        has_temporary = 0;
        return NEW_MODEL_FAILED;
    }
    has_temporary = 0;
    return NEW_MODEL_KEPT;
}

void discard_new_model() {
    if (unfinished != nullptr) {
        std::fclose(unfinished);
        unfinished = nullptr;
    }
    if (has_temporary) {
        remove_temporary();
        has_temporary = 0;
    }
}
