#include "files/new_model_platform.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Read by the signal handlers, which may come at any moment.
static volatile std::sig_atomic_t has_temporary;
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
bool find_final_path(const char *name, NewModelPlace *place) {
    struct stat status;
    if (stat(name, &status) != 0) {
        if (errno != ENOENT) {
            return false;
        }
        struct stat link;
        if (lstat(name, &link) == 0) {
            // A link leading nowhere is written through, creating its target, as fopen does.
            place->written_directly = true;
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
        place->written_directly = true;
        return true;
    }
    // Refused as opening it for writing would refuse it, without emptying it.
    int writable = open(name, O_WRONLY | O_CLOEXEC);
    if (writable < 0) {
        return false;
    }
    close(writable);
    place->replaces_a_file = true;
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

std::FILE *open_temporary() {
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

bool rename_temporary() {
    if (std::rename(temporary_path, final_path) != 0) {
        return false;
    }
    has_temporary = 0;
    return true;
}

std::FILE *open_scratch_beside(const NewModelPlace &place) {
    static char scratch_path[sizeof temporary_path];
    const char *slash = place.written_directly ? nullptr : std::strrchr(final_path, '/');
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

void remove_temporary() {
    if (has_temporary) {
        unlink(temporary_path);
        has_temporary = 0;
    }
}
