#include "files/system.h"

#include <sys/stat.h>
#include <thread>
#ifdef __linux__
#include <fcntl.h>
#include <sched.h>
#endif

const char TEXT_LINE_END[] = "\n";

bool plain_file_size(std::FILE *stream, std::uint64_t *size) {
    struct stat status;
    bool plain = fstat(fileno(stream), &status) == 0 && S_ISREG(status.st_mode);
    *size = plain ? static_cast<std::uint64_t>(status.st_size) : 0;
    return plain;
}

bool is_directory(std::FILE *stream) {
    struct stat status;
    return fstat(fileno(stream), &status) == 0 && S_ISDIR(status.st_mode);
}

bool seek_stream(std::FILE *stream, std::uint64_t offset) {
    return fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0;
}

std::tm local_time_now() {
    std::time_t now = std::time(nullptr);
    std::tm local = {};
    localtime_r(&now, &local);
    return local;
}

void start_writing_out(std::FILE *stream) {
#ifdef __linux__
    if (std::fflush(stream) == 0) {
        sync_file_range(fileno(stream), 0, 0, SYNC_FILE_RANGE_WRITE);
    }
#else
    (void)stream;
#endif
}

unsigned usable_processors() {
#ifdef __linux__
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        return static_cast<unsigned>(CPU_COUNT(&allowed));
    }
#endif
    unsigned reported = std::thread::hardware_concurrency();
    return reported > 0 ? reported : 1;
}
