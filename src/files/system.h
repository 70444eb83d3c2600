// The small calls that differ between systems, one function each, so that no file above this
// floor asks which system it runs on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

// A text file's line end: CR LF on Windows, LF elsewhere.
extern const char TEXT_LINE_END[];

// The size of the plain file stream reads, in *size; false (and 0) for a pipe, a device or
// anything else whose size says nothing of its content.
bool plain_file_size(std::FILE *stream, std::uint64_t *size);

// What a file is at one moment, so that the end of reading can tell whether it changed
// meanwhile: its size, the times its content and its status last changed, and its links.
struct FileStamp {
    bool plain; // a plain file; a pipe or a device has no stamp that says anything
    std::uint64_t size;
    std::int64_t modified; // in the system's own units, as finely as it keeps them
    std::int64_t changed;
    std::uint64_t links;
};

// The stamp of the file under stream as the system has it now (fstat; on Windows the file's
// basic and standard information); plain is false when it cannot be told.
FileStamp file_stamp(std::FILE *stream);

// Whether stream reads a directory, which opens for reading on some systems but holds no
// model.
bool is_directory(std::FILE *stream);

// Moves stream to offset from its start, past 4 GiB too; false when that fails.
bool seek_stream(std::FILE *stream, std::uint64_t offset);

// Reads up to length bytes of the plain file under stream, from offset, into buffer, whatever
// the stream's own position and buffer hold (pread; ReadFile at an offset on Windows), so that
// threads can read one file side by side. Sets *got to the bytes read, fewer than length only
// where the file ends; false when reading fails.
bool read_at(std::FILE *stream, std::uint64_t offset, char *buffer, std::size_t length,
             std::size_t *got);

// The span within which the system places a file's bytes in memory, and within which a copy
// runs fast only when its source and destination sit at the same place: a read into memory
// whose address matches the file offset modulo this span, or a write from such memory, is
// copied several times faster than one a few bytes off.
constexpr std::size_t FILE_PAGE = 4096;

// A block of length bytes that starts where a file page does, for reads and writes placed like
// the file; nullptr when memory is lacking. Given back with free_page_block.
char *page_block(std::size_t length);

// Gives back a block from page_block; nullptr does nothing.
void free_page_block(char *block);

// Writes length bytes of data straight to the file under stream, in plain write() calls
// (WriteFile on Windows) of any size, past the stream's own buffer, which must hold nothing
// unwritten. The stream's own writes and its position then go on from where these leave the
// file, as the C library asks the file for them once its buffer is empty. A stream with no
// file under it (one a program makes of functions of its own) is written through its buffer
// instead. Data that sits a few bytes before its place in the file's pages is copied first
// into a block placed like the file, as the system copies such data slowly (POSIX systems;
// Windows writes it as it is). False when any byte fails.
bool write_past_buffer(std::FILE *stream, const char *data, std::size_t length);

// Takes room on the disk for the next length bytes of the plain file under stream, when the
// file ends where the stream is, so that writing them finds it taken already, which is faster
// than finding it page by page (Linux; elsewhere nothing is done). The file is that much longer
// meanwhile, as far as the system's limit on file sizes allows; give_back_room cuts it back.
// False, with nothing changed, when the room was not taken.
bool take_room(std::FILE *stream, std::uint64_t length);

// After take_room: cuts the file under stream back to where the writes past its buffer have
// got to, giving back the room they did not fill. False when that fails, the file left longer.
bool give_back_room(std::FILE *stream);

// The local date and time now.
std::tm local_time_now();

// Starts the disk writing out what has been written to stream, without waiting for it
// (Linux; elsewhere nothing is done). A stream that cannot be flushed is left for its next
// write to report.
void start_writing_out(std::FILE *stream);

// The processors this program may run on, at least 1.
unsigned usable_processors();

// Where the system tells why an open or a write of a file failed, the cause a user can act
// on; every other failure is CAUSE_UNNAMED. The file layer notes the cause where a failure
// that ends the run happens, so the one read right after such a failure is its own.
constexpr int CAUSE_UNNAMED = 0;
constexpr int CAUSE_OWN_FILES = 1;    // this program has as many files open as it may
constexpr int CAUSE_SYSTEM_FILES = 2; // the system has as many files open as it can
constexpr int CAUSE_DISK_FULL = 3;    // no room, or no file, is left on the disk
constexpr int CAUSE_QUOTA = 4;        // the user's disk quota is used up
constexpr int CAUSE_OWNER_ONLY = 5;   // a sticky folder lets only the file's owner replace it
constexpr int CAUSE_SHARED_LINK = 6;  // a link another user made in a folder open to everyone

// Notes the cause of the failure that has just happened, as the system's own code for it
// (errno; on Windows the last error, or errno after a C library call) tells it.
void note_failure_cause();

// The cause a C library error code names, or CAUSE_UNNAMED.
int cause_of_errno(int error);

// Notes a cause the file layer found itself.
void note_cause(int cause);

// The cause noted last.
int failure_cause();

// Where stream stands, past 4 GiB too: what has been written to a file written from its
// start; 0 when that cannot be told.
std::uint64_t stream_position(std::FILE *stream);
