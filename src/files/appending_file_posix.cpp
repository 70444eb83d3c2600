#include "files/appending_file.h"

#include "files/system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// The file open for appending, from open_appending_file to close_appending_file: the contract's
// one file at a time, which its callers name no handle of.
int appending = -1;

// What keeps a file of this kind from taking records, or APPENDING_OPENED when nothing does.
int refusal_of(mode_t mode) {
    if (S_ISDIR(mode)) {
        return APPENDING_TO_FOLDER;
    }
    return S_ISFIFO(mode) || S_ISSOCK(mode) ? APPENDING_TO_PIPE : APPENDING_OPENED;
}

} // namespace

int open_appending_file(const char *name) {
    // Not blocking: a FIFO with no reader refuses the open rather than wait for one.
    appending = open(name, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    struct stat status;
    if (appending < 0) {
        note_failure_cause();
        int refused = stat(name, &status) == 0 ? refusal_of(status.st_mode) : APPENDING_OPENED;
        return refused == APPENDING_OPENED ? APPENDING_FAILED : refused;
    }
    int refused = fstat(appending, &status) == 0 ? refusal_of(status.st_mode) : APPENDING_FAILED;
    // A device such as a terminal is then written as any file is, waiting when it must.
    int flags = fcntl(appending, F_GETFL);
    if (refused == APPENDING_OPENED &&
        (flags < 0 || fcntl(appending, F_SETFL, flags & ~O_NONBLOCK) != 0)) {
        refused = APPENDING_FAILED;
    }
    if (refused != APPENDING_OPENED) {
        close(appending);
        appending = -1;
    }
    return refused;
}

namespace {

// Cuts the file back by the part of a record that went out: an appending write leaves the
// offset at the end of what it wrote.
void take_back(ssize_t written) {
    off_t end = lseek(appending, 0, SEEK_CUR);
    if (end >= written) {
        // A file that cannot be cut keeps the piece; the record is reported as failed either way.
        int cut = ftruncate(appending, end - written);
        static_cast<void>(cut);
    }
}

} // namespace

bool append_whole(const char *data, std::size_t length) {
    ssize_t written = write(appending, data, length);
    bool whole = written == static_cast<ssize_t>(length);
    if (!whole && written > 0) {
        take_back(written);
    }
    return whole;
}

bool close_appending_file() {
    bool closed = close(appending) == 0;
    appending = -1;
    return closed;
}
