#include "files/system.h"

#include <cerrno>
#include <io.h>
#include <malloc.h>
#include <sys/stat.h>
#include <thread>
#include <windows.h>

const char TEXT_LINE_END[] = "\r\n";

// Zero in *size is ambiguous, an empty file or no regular file at all: the return value tells them
// apart.
bool plain_file_size(std::FILE *stream, std::uint64_t *size) {
    struct _stat64 status;
    bool plain = _fstat64(_fileno(stream), &status) == 0 && (status.st_mode & _S_IFREG) != 0;
    *size = plain ? static_cast<std::uint64_t>(status.st_size) : 0;
    return plain;
}

FileStamp file_stamp(std::FILE *stream) {
    HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    FILE_BASIC_INFO times = {};
    FILE_STANDARD_INFO standard = {};
    if (GetFileType(file) != FILE_TYPE_DISK ||
        !GetFileInformationByHandleEx(file, FileBasicInfo, &times, sizeof times) ||
        !GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard) ||
        standard.Directory) {
        return {};
    }
    return {true, static_cast<std::uint64_t>(standard.EndOfFile.QuadPart),
            times.LastWriteTime.QuadPart, times.ChangeTime.QuadPart, standard.NumberOfLinks};
}

bool is_directory(std::FILE *stream) {
    struct _stat64 status;
    return _fstat64(_fileno(stream), &status) == 0 && (status.st_mode & _S_IFDIR) != 0;
}

bool seek_stream(std::FILE *stream, std::uint64_t offset) {
    return _fseeki64(stream, static_cast<__int64>(offset), SEEK_SET) == 0;
}

namespace {

// ReadFile and WriteFile count bytes in a DWORD: longer runs go in pieces of this size.
constexpr std::size_t LARGEST_PIECE = std::size_t{1} << 30;

// The system's handle of the file under a C library stream, which ReadFile and WriteFile take.
HANDLE handle_of(std::FILE *stream) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

} // namespace

bool read_at(std::FILE *stream, std::uint64_t offset, char *buffer, std::size_t length,
             std::size_t *got) {
    *got = 0;
    HANDLE file = handle_of(stream);
    while (*got < length) {
        std::size_t piece = length - *got < LARGEST_PIECE ? length - *got : LARGEST_PIECE;
        std::uint64_t at = offset + *got;
        OVERLAPPED place = {};
        // The 64-bit offset goes in as two halves: 0x100000005 gives Offset 5 and OffsetHigh 1.
        place.Offset = static_cast<DWORD>(at);
        place.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD read = 0;
        if (!ReadFile(file, buffer + *got, static_cast<DWORD>(piece), &read, &place)) {
            // With an OVERLAPPED, a read starting at the end fails with this error; it counts as
            // success, *got telling how much came.
            return GetLastError() == ERROR_HANDLE_EOF;
        }
        if (read == 0) {
            break;
        }
        *got += read;
    }
    return true;
}

char *page_block(std::size_t length) {
    return static_cast<char *>(_aligned_malloc(length, FILE_PAGE));
}

void free_page_block(char *block) {
    _aligned_free(block);
}

bool write_past_buffer(std::FILE *stream, const char *data, std::size_t length) {
    HANDLE file = handle_of(stream);
    while (length > 0) {
        std::size_t piece = length < LARGEST_PIECE ? length : LARGEST_PIECE;
        DWORD written = 0;
        if (!WriteFile(file, data, static_cast<DWORD>(piece), &written, nullptr) || written == 0) {
            note_failure_cause();
            return false;
        }
        data += written;
        length -= written;
    }
    return true;
}

// NTFS takes a file's room as it grows fast enough: nothing is taken beforehand.
bool take_room(std::FILE *, std::uint64_t) {
    return false;
}

bool give_back_room(std::FILE *) {
    return true;
}

std::tm local_time_now() {
    std::time_t now = std::time(nullptr);
    std::tm local = {};
    localtime_s(&local, &now);
    return local;
}

// Windows writes a replaced file out at its own pace: nothing stalls a rename there.
void start_writing_out(std::FILE *) {}

unsigned usable_processors() {
    unsigned reported = std::thread::hardware_concurrency();
    // The library may report 0 when it cannot tell.
    return reported > 0 ? reported : 1;
}

namespace {

// The cause a Windows error code names, or CAUSE_UNNAMED.
int cause_of_error(DWORD error) {
    switch (error) {
    case ERROR_TOO_MANY_OPEN_FILES:
        return CAUSE_OWN_FILES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return CAUSE_DISK_FULL;
    case ERROR_NOT_ENOUGH_QUOTA:
        return CAUSE_QUOTA;
    default:
        return CAUSE_UNNAMED;
    }
}

} // namespace

// The C library keeps a table of open files of its own, which fills apart from the system's
// handles, so its error code names a cause where the system's does not.
void note_failure_cause() {
    int cause = cause_of_error(GetLastError());
    note_cause(cause != CAUSE_UNNAMED ? cause : cause_of_errno(errno));
}

std::uint64_t stream_position(std::FILE *stream) {
    __int64 position = _ftelli64(stream);
    return position > 0 ? static_cast<std::uint64_t>(position) : 0;
}
