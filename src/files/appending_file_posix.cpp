#include "files/appending_file.h"

#include "files/system.h"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

static int appending = -1;

bool open_appending_file(const char *name) {
    appending = open(name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (appending < 0) {
        note_failure_cause();
    }
    return appending >= 0;
}

// Cuts the file back by the part of a record that went out: an appending write leaves the
// offset at the end of what it wrote.
static void take_back(ssize_t written) {
    off_t end = lseek(appending, 0, SEEK_CUR);
    if (end >= written) {
        // A file that cannot be cut keeps the piece; the record is reported as failed either way.
        int cut = ftruncate(appending, end - written);
        static_cast<void>(cut);
    }
}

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
