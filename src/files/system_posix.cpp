#include "files/system.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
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

FileStamp file_stamp(std::FILE *stream) {
    struct stat status;
    if (fstat(fileno(stream), &status) != 0 || !S_ISREG(status.st_mode)) {
        return {};
    }
    constexpr std::int64_t NANOSECONDS = 1000000000;
    return {true, static_cast<std::uint64_t>(status.st_size),
            status.st_mtim.tv_sec * NANOSECONDS + status.st_mtim.tv_nsec,
            status.st_ctim.tv_sec * NANOSECONDS + status.st_ctim.tv_nsec,
            static_cast<std::uint64_t>(status.st_nlink)};
}

bool is_directory(std::FILE *stream) {
    struct stat status;
    return fstat(fileno(stream), &status) == 0 && S_ISDIR(status.st_mode);
}

bool seek_stream(std::FILE *stream, std::uint64_t offset) {
    return fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool read_at(std::FILE *stream, std::uint64_t offset, char *buffer, std::size_t length,
             std::size_t *got) {
    *got = 0;
    // pread may return less than asked: 60 of 100 bytes from offset 50 leaves 40 to read from
    // offset 110. Reaching the end of the file still returns true, with *got short.
    while (*got < length) {
        ssize_t read =
            pread(fileno(stream), buffer + *got, length - *got, static_cast<off_t>(offset + *got));
        if (read < 0 && errno == EINTR) {
            continue;
        }
        if (read < 0) {
            return false;
        }
        if (read == 0) {
            break;
        }
        *got += static_cast<std::size_t>(read);
    }
    return true;
}

char *page_block(std::size_t length) {
    void *block = nullptr;
    return posix_memalign(&block, FILE_PAGE, length) == 0 ? static_cast<char *>(block) : nullptr;
}

void free_page_block(char *block) {
    std::free(block);
}

namespace {

// Data this many bytes or fewer before its place in the file's pages, but not at it, is copied
// into the file several times slower than data at its place or further off.
constexpr std::size_t SLOW_SHIFT = 31;

// Such data is copied into the placed block and written this much at a time: a whole number of
// pages, so that each step after the first starts at the block's placed start again.
constexpr std::size_t PLACED_STEP = 128 * 1024;

// Each thread's own block placed like the file, for the writes that are slow where their data
// sits.
alignas(FILE_PAGE) thread_local char placed_copy[FILE_PAGE + PLACED_STEP];

// Writes length bytes of data to file in as many write() calls as it takes; false when any
// byte fails, its cause noted.
bool write_whole(int file, const char *data, std::size_t length) {
    while (length > 0) {
        ssize_t written = write(file, data, length);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            note_failure_cause();
            return false;
        }
        data += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

// Copies length bytes of source to destination from the last 64 to the first: a destination a
// few bytes past the source's place in a page then never makes a load wait on a store that only
// seems to overlap it, which slows a forward copy, memcpy's too, four times over.
void copy_from_end(char *destination, const char *source, std::size_t length) {
    constexpr std::size_t PIECE = 64;
    std::size_t first = length % PIECE;
    for (std::size_t at = length; at > first;) {
        at -= PIECE;
        char piece[PIECE];
        std::memcpy(piece, source + at, PIECE);
        std::memcpy(destination + at, piece, PIECE);
    }
    std::memcpy(destination, source, first);
}

} // namespace

bool write_past_buffer(std::FILE *stream, const char *data, std::size_t length) {
    int file = fileno(stream);
    if (file < 0) {
        return std::fwrite(data, 1, length, stream) == length && !std::ferror(stream);
    }
    // A pipe, or a write too short to matter, is written as it is.
    off_t position = length >= FILE_PAGE ? lseek(file, 0, SEEK_CUR) : -1;
    std::size_t shift =
        position < 0
            ? 0
            : (static_cast<std::uintptr_t>(position) - reinterpret_cast<std::uintptr_t>(data)) %
                  FILE_PAGE;
    if (shift == 0 || shift > SLOW_SHIFT) {
        return write_whole(file, data, length);
    }
    char *placed = placed_copy + static_cast<std::size_t>(position) % FILE_PAGE;
    while (length > 0) {
        std::size_t step = length < PLACED_STEP ? length : PLACED_STEP;
        copy_from_end(placed, data, step);
        if (!write_whole(file, placed, step)) {
            return false;
        }
        data += step;
        length -= step;
    }
    return true;
}

bool take_room(std::FILE *stream, std::uint64_t length) {
#ifdef __linux__
    int file = fileno(stream);
    struct stat status;
    off_t end = file >= 0 ? lseek(file, 0, SEEK_CUR) : -1;
    // If the file went on past the offset, give_back_room would later cut off real content.
    if (end < 0 || fstat(file, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size != end) {
        return false;
    }
    // Past the limit on file sizes the system would end the program.
    struct rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        auto room =
            static_cast<std::uint64_t>(limit.rlim_cur) > static_cast<std::uint64_t>(end)
                ? static_cast<std::uint64_t>(limit.rlim_cur) - static_cast<std::uint64_t>(end)
                : 0;
        // With a limit of 1000 and the file ending at 900, a length of 300 becomes 100. At the
        // limit it becomes 0, and no room is taken.
        length = length < room ? length : room;
    }
    // A file system that cannot do it, or has not the room, leaves the file as it was, or
    // longer by what it took: given back all the same.
    return length > 0 && fallocate(file, 0, end, static_cast<off_t>(length)) == 0;
#else
    (void)stream;
    (void)length;
    return false;
#endif
}

bool give_back_room(std::FILE *stream) {
    int file = fileno(stream);
    // fallocate lengthens the file without moving the offset, so the offset still marks where
    // written data ends.
    off_t written = lseek(file, 0, SEEK_CUR);
    return written >= 0 && ftruncate(file, written) == 0;
}

std::tm local_time_now() {
    std::time_t now = std::time(nullptr);
    std::tm local = {};
    localtime_r(&now, &local);
    return local;
}

void start_writing_out(std::FILE *stream) {
#ifdef __linux__
    // The system can only write out what it has been given, so the stream's buffer goes first.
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
    // hardware_concurrency returns 0 when it cannot tell.
    return reported > 0 ? reported : 1;
}

void note_failure_cause() {
    note_cause(cause_of_errno(errno));
}

std::uint64_t stream_position(std::FILE *stream) {
    off_t position = ftello(stream);
    return position > 0 ? static_cast<std::uint64_t>(position) : 0;
}
