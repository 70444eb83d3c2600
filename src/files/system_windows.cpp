#include "files/system.h"

#include <sys/stat.h>
#include <thread>

const char TEXT_LINE_END[] = "\r\n";

bool plain_file_size(std::FILE *stream, std::uint64_t *size) {
    struct _stat64 status;
    bool plain = _fstat64(_fileno(stream), &status) == 0 && (status.st_mode & _S_IFREG) != 0;
    *size = plain ? static_cast<std::uint64_t>(status.st_size) : 0;
    return plain;
}

bool is_directory(std::FILE *stream) {
    struct _stat64 status;
    return _fstat64(_fileno(stream), &status) == 0 && (status.st_mode & _S_IFDIR) != 0;
}

bool seek_stream(std::FILE *stream, std::uint64_t offset) {
    return _fseeki64(stream, static_cast<__int64>(offset), SEEK_SET) == 0;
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
    return reported > 0 ? reported : 1;
}
